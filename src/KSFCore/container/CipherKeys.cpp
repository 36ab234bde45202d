/*
 * Keeps the current pass phrase of each key in one lock-guarded, process-wide array, indexed by
 * the enum's value and seeded from the built-in constants. Set checks a value against the built-in
 * length and alphabet before storing it. The by-name overload and ResetAll both go through it.
 */
#include "KSFCore/container/CipherKeys.h"

#include <array>
#include <mutex>

namespace {

// There is one slot per enumerator, and IndexOf relies on the enum values 0, 1 and 2 following the
// order of the initialisers below.
constexpr std::size_t kKeyCount = 3;

std::size_t IndexOf(CipherKeys::Key key) {
  return static_cast<std::size_t>(key);
}

struct Current {
  std::mutex lock;
  std::array<std::string, kKeyCount> values{std::string(CipherKeys::kDefaultPassPhrase),
                                            std::string(CipherKeys::kRecordKey),
                                            std::string(CipherKeys::kPropertyKey)};
};

// A function-local static, so the values are created on first use rather than at program start.
Current& State() {
  static Current state;
  return state;
}

}  // namespace

std::string_view CipherKeys::BuiltIn(Key key) {
  switch (key) {
    case Key::DefaultPassPhrase:
      return kDefaultPassPhrase;
    case Key::RecordKey:
      return kRecordKey;
    case Key::PropertyKey:
      return kPropertyKey;
  }
  // Reached only for a value outside the three enumerators; it gives an empty view.
  return {};
}

std::string_view CipherKeys::Name(Key key) {
  switch (key) {
    case Key::DefaultPassPhrase:
      return "DefaultPassPhrase";
    case Key::RecordKey:
      return "RecordKey";
    case Key::PropertyKey:
      return "PropertyKey";
  }
  return {};
}

bool CipherKeys::FromName(std::string_view name, Key* key) {
  for (Key k : {Key::DefaultPassPhrase, Key::RecordKey, Key::PropertyKey}) {
    if (Name(k) == name) {
      if (key != nullptr) *key = k;
      return true;
    }
  }
  return false;
}

bool CipherKeys::IsWellFormed(Key key, std::string_view value) {
  // The length must equal the built-in one: a 31-character value for DefaultPassPhrase is refused,
  // and so is a value with any lower-case letter.
  if (value.size() != BuiltIn(key).size()) return false;
  for (char c : value) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string CipherKeys::Get(Key key) {
  Current& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.values[IndexOf(key)];
}

bool CipherKeys::Set(Key key, std::string_view value) {
  // An empty value becomes the built-in value, which always passes the check below.
  if (value.empty()) value = BuiltIn(key);
  if (!IsWellFormed(key, value)) return false;
  Current& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.values[IndexOf(key)] = std::string(value);
  return true;
}

bool CipherKeys::Set(std::string_view name, std::string_view value) {
  Key key;
  return FromName(name, &key) && Set(key, value);
}

void CipherKeys::ResetAll() {
  for (Key k : {Key::DefaultPassPhrase, Key::RecordKey, Key::PropertyKey}) Set(k, {});
}
