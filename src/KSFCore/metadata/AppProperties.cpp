/*
 * Maps the application properties to and from the items of one metadata tree element through two
 * tables of member pointers, so reading and writing walk the same names in the same order.
 * ReadTree overwrites a field only when its item is present, and skips integer items whose
 * fromVersion lies above the file version. WriteTree skips empty texts and those same integers,
 * and stops at the first item the tree refuses. USERREG passes through EncipherUser and
 * DecipherUser, which run the field cipher in place under the PropertyKey pass phrase.
 */
#include "KSFCore/metadata/AppProperties.h"

#include <optional>

#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"

namespace {

struct TextSlot {
  const char* name;
  std::string AppProperties::*field;
};
// Text items, each tied to the std::string member it fills; a row added here is handled by both
// ReadTree and WriteTree.
constexpr TextSlot kTexts[] = {
    {"NAMEAPP", &AppProperties::appName}, {"USERLOG", &AppProperties::userLogin},
    {"FILEID", &AppProperties::fileId},   {"TIMECR", &AppProperties::creationTime},
    {"MACHINE", &AppProperties::machine},
};

struct IntSlot {
  const char* name;
  std::int32_t AppProperties::*field;
  int fromVersion;
};
// fromVersion 0 puts the item in every version. For a version below kSplitNumberVersion, SPLITNUM
// is neither read nor written, so splitNumber keeps its value.
constexpr IntSlot kInts[] = {
    {"VERAPP", &AppProperties::appVersion, 0},
    {"BUILDAPP", &AppProperties::appBuild, 0},
    {"CNTEXP", &AppProperties::exportCount, 0},
    {"SPLITNUM", &AppProperties::splitNumber, AppProperties::kSplitNumberVersion},
    {"TIMEZONE", &AppProperties::timeZone, AppProperties::kTimeZoneVersion},
};

constexpr const char* kUserReg = "USERREG";

}  // namespace

void AppProperties::ReadTree(const ItemTree& tree, ItemTree::Element element, int version) {
  for (const TextSlot& slot : kTexts) {
    if (std::optional<std::string> text = tree.GetString(element, slot.name)) {
      this->*slot.field = std::move(*text);
    }
  }
  for (const IntSlot& slot : kInts) {
    if (version < slot.fromVersion) continue;
    if (std::optional<std::int32_t> value = tree.GetInt(element, slot.name)) {
      this->*slot.field = *value;
    }
  }
  if (std::optional<std::vector<std::uint8_t>> stored = tree.GetBinary(element, kUserReg)) {
    registeredUser = DecipherUser(*stored);
  }
}

bool AppProperties::WriteTree(ItemTree& tree, ItemTree::Element element, int version) const {
  if (!element) return false;
  for (const TextSlot& slot : kTexts) {
    const std::string& text = this->*slot.field;
    // Empty texts are left out, so reading them back leaves the empty default in place.
    if (!text.empty() && !tree.SetString(element, slot.name, text)) return false;
  }
  for (const IntSlot& slot : kInts) {
    if (version >= slot.fromVersion && !tree.SetInt(element, slot.name, this->*slot.field)) {
      return false;
    }
  }
  if (!registeredUser.empty()) {
    const std::vector<std::uint8_t> stored = EncipherUser(registeredUser);
    if (!tree.SetBinary(element, kUserReg, stored.data(), stored.size())) return false;
  }
  return true;
}

std::vector<std::uint8_t> AppProperties::EncipherUser(std::string_view user) {
  std::vector<std::uint8_t> out(user.begin(), user.end());
  const std::string key = CipherKeys::Get(CipherKeys::Key::PropertyKey);
  FieldCipher::CryptWithKey(key, out.data(), out.data(), out.size());
  return out;
}

std::string AppProperties::DecipherUser(const std::vector<std::uint8_t>& stored) {
  std::string text(stored.begin(), stored.end());
  const std::string key = CipherKeys::Get(CipherKeys::Key::PropertyKey);
  // Same CryptWithKey call as EncipherUser, run in place over the stored bytes.
  FieldCipher::CryptWithKey(key, text.data(), text.data(), text.size());
  // Cuts at the first NUL so an enciphered terminator stays out of the name: "Ann" followed by a
  // NUL yields "Ann".
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}
