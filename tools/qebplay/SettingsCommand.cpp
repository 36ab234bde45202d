// qebplay settings [show | get KEY | set KEY VALUE]: reads and changes the
// player's stored settings (the same store the application uses).
//
//   show            every item, one "KEY=VALUE" a line, in record order (an
//                   item without a value shows nothing after "="; lists in
//                   their text form; the search-server password masked)
//   get KEY         the item's value alone
//   set KEY VALUE   VALUE read by the item's type (integer, number or text);
//                   an empty VALUE removes the value, so the item takes its
//                   default. The record's checks then run: a value they
//                   would replace is refused with the allowed range and
//                   nothing is saved. Lists cannot be set here. VALUE is
//                   taken as it is, also when it starts with "-". The
//                   search server's password (VEXPsw) is not set here: it
//                   lives in the keyring (qebplay search --save-password).
//
// Exit status 0, 1 for an unknown key, a refused value or a store that
// cannot be written, 2 for wrong arguments. Main thread.

#include <cfloat>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "document/Sett.h"
#include "platform/FileUserDefaults.h"
#include "search/AdsTextWriter.h"

namespace {

constexpr const char* kUsage = "settings [show | get KEY | set KEY VALUE]";
constexpr const char* kSecretKey = "VEXPsw";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered =
    CommandTable::Register({"settings", kUsage, "show or change the player's settings", &Run});

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay settings: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

int Failure(std::ostream& err, const std::string& why) {
  err << "qebplay settings: " << CommandTable::TerminalLines(why) << '\n';
  return CommandTable::kExitFailure;
}

// Texts come from the user or a hand-edited store: no control bytes reach
// the terminal.
std::string Printable(std::string s) {
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return s;
}

// The value as `get` prints it: texts as they are, numbers as the store
// writes them, lists and records in their text form.
std::string ValueText(const Sett& sett, std::size_t index) {
  const AdsConstRecordRef rec = sett.Record();
  const CAutoDescrStruItem& item = rec.At(index);
  if (!rec.FieldHasValue(index)) return std::string();
  if (item.IsType(kAdsText)) return Printable(item.Text());
  return Printable(rec.FieldText(index, false));
}

template <class T>
bool ParseInteger(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, *value);
  return r.ec == std::errc() && r.ptr == end;
}

// Puts VALUE into the item by its type; false with *why when it is not a
// value of that type.
bool Assign(CAutoDescrStruItem& item, const std::string& value, std::string* why) {
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double number = 0;
  switch (item.m_btAdsiType) {
    case kAdsInt:
      *why = "an integer";
      if (!ParseInteger(value, &i32)) return false;
      item.SetInt(i32);
      return true;
    case kAdsInt64:
      *why = "an integer";
      if (!ParseInteger(value, &i64)) return false;
      item.SetInt64(i64);
      return true;
    case kAdsFloat:
      *why = "a number";
      if (!ParseNumber(value, &number) || std::fabs(number) > FLT_MAX) return false;
      item.SetFloat(static_cast<float>(number));
      return true;
    case kAdsDouble:
      *why = "a number";
      if (!ParseNumber(value, &number)) return false;
      item.SetDouble(number);
      return true;
    case kAdsText:
      item.SetTextValue(value);
      return true;
    default:
      *why = "a list, which cannot be set here";
      return false;
  }
}

int Show(const Sett& sett, std::ostream& out) {
  const AdsConstRecordRef rec = sett.Record();
  for (const std::size_t index : rec.Fields()) {
    const char* name = rec.At(index).m_tszAdsiName;
    std::string value = ValueText(sett, index);
    if (name == std::string_view(kSecretKey) && rec.FieldHasValue(index)) value = "********";
    out << name << '=' << value << '\n';
  }
  return CommandTable::kExitOk;
}

int Set(Sett& sett, FileUserDefaults& store, const std::string& key, const std::string& value,
        std::ostream& err) {
  const AdsRecordRef rec = sett.Record();
  const std::size_t index = rec.Find(key);
  CAutoDescrStruItem& item = rec.At(index);
  if (item.IsType(kAdsArray) || item.IsType(kAdsRecord)) {
    return Failure(err, key + " is a list, which cannot be set here");
  }
  if (key == kSecretKey && !value.empty()) {
    // A password in the arguments is seen by every user of the machine,
    // and the settings text never keeps it.
    return Failure(err, std::string(kSecretKey) +
                            " is not set here: the server password is kept in the keyring; "
                            "qebplay search URL --user NAME --save-password asks for it");
  }
  if (value.empty()) {
    sett.Clear(key);  // the item takes its default
    sett.ApplyDefaults();
  } else {
    std::string expected;
    if (!Assign(item, value, &expected)) {
      return Failure(err, "\"" + Printable(value) + "\" is not a valid value for " + key +
                              ": it must be " + expected);
    }
    const std::string given = rec.FieldText(index, false);
    sett.ApplyDefaults();
    if (rec.FieldText(index, false) != given) {
      const char* range = Sett::AllowedRange(key);
      return Failure(err, key + " " + Printable(value) + " refused: the allowed range is " +
                              (range != nullptr ? range : "another"));
    }
  }
  RMDMac::Instance().Printf(0, "Act: settings set %s", key.c_str());
  COneErrInfo error;
  if (!sett.Save(store, &error)) {
    return Failure(err, error.GetText() + " " + error.GetExt() + ": " + error.sysText);
  }
  return CommandTable::kExitOk;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The words are taken as they are, so that a VALUE may start with "-".
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    out << "usage: qebplay " << kUsage << '\n';
    return CommandTable::kExitOk;
  }
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    return Usage(err, "unknown argument " + args[0]);
  }
  const std::vector<std::string>& words = args;
  const std::string action = words.empty() ? "show" : words[0];
  const std::size_t wanted = action == "show" ? 1 : action == "get" ? 2 : action == "set" ? 3 : 0;
  if (wanted == 0) return Usage(err, "unknown action " + Printable(action) + ": show, get or set");
  if (words.size() != wanted && !(action == "show" && words.empty())) {
    return Usage(err, action == "show"  ? "show takes nothing after it"
                      : action == "get" ? "get takes one KEY"
                                        : "set takes KEY and VALUE (an empty VALUE as \"\")");
  }

  const std::string path = FileUserDefaults::DefaultPath();
  if (path.empty()) return Failure(err, "no home folder is known for the settings");
  FileUserDefaults store(path);
  if (store.LoadState() == FileUserDefaults::State::kDamaged) {
    err << "qebplay settings: the settings in " << path << " cannot be read ("
        << store.DamageReason() << "); the defaults are used\n";
  }
  Sett sett;
  sett.Load(store);

  if (action == "show") return Show(sett, out);
  const std::string& key = words[1];
  if (sett.Record().Find(key) == AdsRecordRef::npos) {
    return Failure(err, "unknown setting " + Printable(key));
  }
  if (action == "get") {
    out << ValueText(sett, sett.Record().Find(key)) << '\n';
    return CommandTable::kExitOk;
  }
  return Set(sett, store, key, words[2], err);
}

}  // namespace
