// Arbitrary bytes as a chunk payload tree: parse, walk every item with the
// typed reads, save and parse the saved text again. Then the same bytes as
// values written into a new tree: the printed tree must always parse again
// and give the values back (a writer never produces a payload its reader
// refuses).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KSFCore/container/ItemTree.h"

namespace {

void Walk(const ItemTree& tree, ItemTree::Element element, int depth) {
  static const char* const kNames[] = {"META", "AUDIO", "CRYPT", "FMTNAME", "FMTDATA", "N",
                                       "T",    "ITEM",  "LIST",  "USECHNL", "A"};
  for (const char* name : kNames) {
    (void)tree.GetString(element, name);
    (void)tree.GetBinary(element, name);
    (void)tree.GetInt(element, name);
    (void)tree.GetBool(element, name);
    (void)tree.GetInt64(element, name);
    (void)tree.GetFileTime(element, name);
  }
  if (depth > 64) return;  // the walk, not the parser, limits recursion
  (void)tree.CountItems(element);
  for (ItemTree::Element item = tree.FirstItem(element); item;
       item = tree.NextItem(element, item)) {
    Walk(tree, item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool windows1252 = size > 0 && (data[0] & 1) != 0;
  {
    ItemTree tree;
    if (tree.ParseDocument(data, size)) {
      Walk(tree, tree.Root(), 0);
      const auto saved = tree.SaveDocument(windows1252);
      if (!saved) std::abort();  // a parsed tree always prints
      ItemTree again;
      (void)again.ParseDocument(saved->data(), saved->size());
    }
  }

  ItemTree out;
  if (!out.NewDocument()) std::abort();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!out.SetString(out.Root(), "T", text) || !out.SetBinary(out.Root(), "B", data, size)) {
    std::abort();
  }
  const auto printed = out.SaveDocument(windows1252);
  if (!printed) std::abort();
  ItemTree in;
  if (!in.ParseDocument(printed->data(), printed->size())) std::abort();
  if (!in.GetString(in.Root(), "T")) std::abort();
  const auto bytes = in.GetBinary(in.Root(), "B");
  if (size > 0 && (!bytes || *bytes != std::vector<std::uint8_t>(data, data + size))) std::abort();
  return 0;
}
