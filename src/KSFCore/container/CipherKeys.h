#pragma once
// The pass phrases of the field cipher, kept in this one place: a value
// enciphered under one of them reads back only under the same one.
//   DefaultPassPhrase  32 characters, used for an empty pass phrase
//   RecordKey          61 characters, the bookmark edit-history records and
//                      the conference-log records
//   PropertyKey        65 characters, the registered-user property "USERREG"
// Each is made of upper-case letters and digits.
//
// Because they are built-in keys, each can be replaced at run time by an
// optional setting of the same name ("DefaultPassPhrase", "RecordKey",
// "PropertyKey") whose default is the built-in value: the settings record
// calls Set when it loads or changes; an empty value restores the built-in
// one. Until then the constants below serve.
//
// Any thread may call Get and Set (a lock guards the current values).

#include <string>
#include <string_view>

class CipherKeys {
 public:
  enum class Key { DefaultPassPhrase, RecordKey, PropertyKey };

  static constexpr std::string_view kDefaultPassPhrase = "QZEBBG1UC8RVRTPPIHSKV2CAXM1800MT";
  static constexpr std::string_view kRecordKey =
      "7ZSF1MIDNZ7A5LN3OJLZPULWZ01PJAUSFOJK8Z7B1K5EEI2L2W5CR87RQRBAE";
  static constexpr std::string_view kPropertyKey =
      "6FIZ6ZXDE35B6UIP93GQK7WUSR0DMNNHYZUWZTNKR5GV7QSLNDNSESTDTW1TOV0D2";

  // The pass phrase in use for `key`.
  static std::string Get(Key key);

  // Replaces the pass phrase of `key`. An empty value restores the built-in
  // one. A value of another length, or with characters other than upper-case
  // letters and digits, is refused (false) and the current value stays.
  static bool Set(Key key, std::string_view value);
  // The same by setting name; false for an unknown name.
  static bool Set(std::string_view name, std::string_view value);

  // Setting name of a key, and the key of a setting name.
  static std::string_view Name(Key key);
  static bool FromName(std::string_view name, Key* key);

  static std::string_view BuiltIn(Key key);
  static bool IsWellFormed(Key key, std::string_view value);

  // Restores all three built-in values.
  static void ResetAll();
};
