/*
 * Reads and writes the FIXNOTA element of an ItemTree. Read builds a local FixNota and copies it
 * into out only after every check passes; each failing check goes through Fail with its own
 * location tag and the missing item in ext. Write adds the element and its children, returning
 * false at the first item the tree refuses.
 */
#include "KSFCore/annotations/FixNota.h"

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagElement = "FNOTELEMENT0001";
constexpr const char* kTagVersion = "FNOTVERSIONVJ02";
constexpr const char* kTagCin = "FNOTLWCINREQ003";

bool Fail(COneErrInfo* err, const char* tag, const std::string& ext) {
  return COneErrInfo::Fail(err, tag, "The fixed notes definition of the file is damaged.", ext, kErrDamagedFile);
}

}  // namespace

bool FixNota::Read(const ItemTree& tree, ItemTree::Element fixNota, bool requireVersion,
                   FixNota& out, COneErrInfo* err) {
  if (!fixNota) return Fail(err, kTagElement, "item=FIXNOTA");
  FixNota read;
  read.version = tree.GetInt(fixNota, "VJ");
  // VJ is optional unless requireVersion is set; otherwise a missing VJ just leaves version empty.
  if (requireVersion && !read.version) return Fail(err, kTagVersion, "item=VJ");
  if (const ItemTree::Element lw = tree.FindElement(fixNota, "LW")) {
    read.cin = tree.GetInt(lw, "CIN");
    // A missing LW leaves cin empty, but an LW present without CIN fails.
    if (!read.cin) return Fail(err, kTagCin, "item=LW/CIN");
  }
  const ItemTree::Element list = tree.FindElement(fixNota, "FNF");
  for (ItemTree::Element e = tree.FirstItem(list); e; e = tree.NextItem(list, e)) {
    read.fields.push_back({tree.GetString(e, "TL").value_or(std::string()),
                           tree.GetString(e, "DF").value_or(std::string())});
  }
  // Assigned only here, so out stays unchanged when any check fails.
  out = std::move(read);
  return true;
}

bool FixNota::Write(ItemTree& tree, ItemTree::Element parent) const {
  const ItemTree::Element fix = tree.AddElement(parent, kElement);
  if (!fix) return false;
  if (version && !tree.SetInt(fix, "VJ", *version)) return false;
  if (cin && !tree.SetInt(tree.AddElement(fix, "LW"), "CIN", *cin)) return false;
  // With no fields, no FNF is written, and Read then gives an empty list.
  if (fields.empty()) return true;
  const ItemTree::Element list = tree.AddElement(fix, "FNF");
  for (const Field& f : fields) {
    const ItemTree::Element e = tree.AddElement(list, "ITEM");
    if (!tree.SetString(e, "TL", f.title) || !tree.SetString(e, "DF", f.defaultValue)) {
      return false;
    }
  }
  return true;
}
