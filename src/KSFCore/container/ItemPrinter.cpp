/*
 * Collects an element's pieces as text and joins them only in Print. Attributes are kept as
 * name/value pairs in the order first set, and child items as already printed text in the order
 * added. A refused setter sets a flag that lasts until Reset, so a record with one bad item prints
 * nothing rather than a partial element.
 */
#include "KSFCore/container/ItemPrinter.h"

#include <algorithm>
#include <cstdio>

#include "KSFCore/container/ItemText.h"
#include "KSFCore/container/ItemTree.h"

namespace {

// An attribute value as ItemTree writes it ("%i").
std::string IntText(std::int32_t value) {
  // 16 bytes hold the longest int32 text, "-2147483648", which is 11 characters plus the
  // terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%i", value);
  return text;
}

}  // namespace

void ItemPrinter::Reset(const char* name) {
  name_ = name;
  attributes_.clear();
  childNames_.clear();
  children_.clear();
  refused_ = false;
}

bool ItemPrinter::SetInt(const char* name, std::int32_t value) {
  if (!ItemText::IsValidName(name)) {
    refused_ = true;
    return false;
  }
  auto it = std::find_if(attributes_.begin(), attributes_.end(),
                         [name](const auto& a) { return a.first == name; });
  // Setting a name again replaces its value where it stands, so the attribute order stays that of
  // the first set.
  if (it != attributes_.end()) {
    it->second = IntText(value);
  } else {
    attributes_.emplace_back(name, IntText(value));
  }
  return true;
}

bool ItemPrinter::AddChild(const char* name, std::string printed) {
  // An empty printed child is refused as well. Child names are checked only against other child
  // names, so one name may serve as both an attribute and a child.
  if (!ItemText::IsValidName(name) || printed.empty() ||
      std::find(childNames_.begin(), childNames_.end(), name) != childNames_.end()) {
    refused_ = true;
    return false;
  }
  childNames_.emplace_back(name);
  children_ += printed;
  return true;
}

bool ItemPrinter::SetHalves(const char* name, const char* low, const char* high,
                            std::uint64_t value) {
  if (!ItemText::IsValidName(name)) {
    refused_ = true;
    return false;
  }
  // Splits the 64-bit value into signed 32-bit halves: 0x1FFFFFFFF gives a low half of -1 and a
  // high half of 1.
  const auto lowHalf = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  const auto highHalf = static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32));
  std::string printed;
  printed.append("<").append(name).append(" ").append(low).append("=\"");
  printed.append(IntText(lowHalf)).append("\" ").append(high).append("=\"");
  printed.append(IntText(highHalf)).append("\" />");
  return AddChild(name, std::move(printed));
}

bool ItemPrinter::SetInt64(const char* name, std::int64_t value) {
  return SetHalves(name, "N64Low", "N64High", static_cast<std::uint64_t>(value));
}

bool ItemPrinter::SetFileTime(const char* name, FileTime value) {
  return SetHalves(name, "FTLow", "FTHigh", value);
}

bool ItemPrinter::SetString(const char* name, std::string_view text) {
  return AddChild(name, ItemTree::TextItemText(name, text));
}

bool ItemPrinter::Print(std::string& out) const {
  if (refused_ || !ItemText::IsValidName(name_.c_str())) return false;
  out.append("<").append(name_);
  for (const auto& [name, value] : attributes_) {
    out.append(" ").append(name).append("=\"").append(value).append("\"");
  }
  // With no children the element closes itself.
  if (children_.empty()) {
    out.append(" />");
  } else {
    out.append(">").append(children_).append("</").append(name_).append(">");
  }
  return true;
}
