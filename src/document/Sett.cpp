/*
 * Holds the program's settings as one record described by Decl(). Load reads the record from its
 * text in UserDefaults, then ApplyDefaults both fills absent items and repairs out-of-range ones,
 * and the resulting text is remembered for HasUnsavedChanges. A server password found in clear
 * text is moved to the SecretStore whenever the settings are loaded or saved. Save writes the text
 * and flushes it. The typed accessors, hot keys, retained positions and channel levels all read
 * and write the same record.
 */
#include "document/Sett.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "document/HotKeyDefaults.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"

namespace {

// The speeds the transport plays at.
constexpr double kSpeedMin = 0.3;
constexpr double kSpeedMax = 3.0;
constexpr double kNoiseLevelDefault = 0.8;
constexpr double kToneDbMax = 12.0;
constexpr std::int32_t kBmColorDefault = 14221272;  // 0xD8FFD8
constexpr std::int32_t kExpTxtFlagsDefault = 4129;  // 0x1021
constexpr std::int32_t kVEXTimeoutMax = 3600;

bool Within(double v, double lo, double hi) {
  return v >= lo && v <= hi;
}  // false for NaN

// Only ASCII A to Z are folded. Other bytes, including those of multi-byte characters, must match
// exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Clamps to the 32-bit range. For example, -1 (the clear combination) stays -1, and 5000000000
// becomes 2147483647.
std::int32_t Saturated(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// The text of one HotKeys entry.
std::string HotKeyEntry(const char* keyId, std::int64_t keyCode, std::int64_t modifiers) {
  // The entry is kept as raw text inside the HotKeys array. GetHotKey parses it back with the same
  // declaration.
  CAutoDescrStru entry(HotKeyDefaults::EntryDecl());
  entry.Field("KeyID").SetText(keyId);
  entry.Field("KeyCode").SetInt(Saturated(keyCode));
  entry.Field("KeyModifiers").SetInt(Saturated(modifiers));
  return entry.Text(false);
}

}  // namespace

// Every item starts without a value until Load or CopyFrom fills the record and applies the
// defaults.
Sett::Sett() : rec_(Decl()) {}

Sett::~Sett() = default;

Sett& Sett::Global() {
  static Sett global;
  return global;
}

const AdsDecl& Sett::FilePosDecl() {
  static const AdsDecl decl = AdsDecl("FilePosisions").Text("FileName").Double("RetainedPos");
  return decl;
}

const AdsDecl& Sett::FootOptDecl() {
  static const AdsDecl decl = AdsDecl("FootOpt")
                                  .Int("Action")
                                  .Double("StepBackSec")
                                  .Double("PlayStepBackSec")
                                  .Double("StepForwardSec")
                                  .Double("ForwardSpeed")
                                  .Double("ForwardWithBackSec");
  return decl;
}

// Every key the accessors name must be declared here. For example, Clear throws std::out_of_range
// for a key that is not.
const AdsDecl& Sett::Decl() {
  static const AdsDecl decl = AdsDecl("Sett")
                                  .Text("Vers")
                                  .Int("BMScroll")
                                  .Int("PrefsTab")
                                  .Int("UseThisFold")
                                  .Text("ThisFoldName")
                                  .Text("LastFoldName")
                                  .Int("RetainFilePos")
                                  .Int("LoadLastFile")
                                  .Text("LastFile")
                                  .Text("PlayDev")
                                  .Int("BMTitlesFromFile")
                                  .Int("RetainSpeed")
                                  .Double("StepSpeedLess")
                                  .Double("StepSpeedMore")
                                  .Double("LastUbnormSpeed")
                                  .Int("UseHotkeys")
                                  .Int("UseAGC")
                                  .Int("UseVADforAGC")
                                  .Int("UseNoise")
                                  .Double("NoiseLevel")
                                  .Int("UseTone")
                                  .Double("ToneDB")
                                  .Int("UseLimiter")
                                  .Double("VolTotal")
                                  .Double("CurrStep")
                                  .Int("ShowChannels")
                                  .Int("MixChannels")
                                  .Int("UseChannelMask")
                                  .Array("ChannelLevels", kAdsFloat)
                                  .Array("HotKeys", kAdsRaw)
                                  .Array("FilePosisions", FilePosDecl())
                                  .Int("UseFootPedal")
                                  .Text("FootPedalName")
                                  .Array("FootOpt", FootOptDecl())
                                  .Int("FindExactStr")
                                  .Array("FindStr", kAdsText)
                                  .Array("URL", kAdsText)
                                  .Text("VEXURL")
                                  .Text("VEXUsr")
                                  .Text("VEXPsw")
                                  .Int("UseBmColor")
                                  .Int("BmColor")
                                  .Int("ExpTxtFlags")
                                  .Int("TempoQuality")
                                  .Text("CAFile")
                                  .Int("VEXTimeout");
  return decl;
}

bool Sett::Has(std::string_view key) const {
  return rec_.Record().HasValue(key);
}

// Only the value 1 counts as on. An absent item, 0, -1 or 2 all read as off.
bool Sett::IsOn(std::string_view key) const {
  const CAutoDescrStruItem& item = Item(key);
  return item.HasValue() && item.Int() == 1;
}

std::int32_t Sett::Int(std::string_view key) const {
  return Item(key).Int();
}

double Sett::Double(std::string_view key) const {
  return Item(key).Double();
}

std::string Sett::Text(std::string_view key) const {
  return Item(key).Text();
}

void Sett::SetInt(std::string_view key, std::int32_t value) {
  Item(key).SetInt(value);
}

void Sett::SetDouble(std::string_view key, double value) {
  Item(key).SetDouble(value);
}

void Sett::SetText(std::string_view key, std::string_view value) {
  Item(key).SetTextValue(value);
}

void Sett::Clear(std::string_view key) {
  const AdsRecordRef rec = rec_.Record();
  const std::size_t index = rec.Find(key);
  if (index == AdsRecordRef::npos) {
    throw std::out_of_range("Sett has no item " + std::string(key));
  }
  rec.ClearField(index);
}

// A value that is present is kept whatever it is. Range repair is done separately in
// ApplyDefaults.
void Sett::SetIfAbsent(std::string_view key, std::int32_t value) {
  CAutoDescrStruItem& item = Item(key);
  if (!item.HasValue()) item.SetInt(value);
}

void Sett::Load(UserDefaults& defaults) {
  // Clearing first means no item from an earlier Load survives into this one.
  rec_.Clear();
  const std::optional<std::string> text = defaults.Get(kDefaultsKey);
  if (text && !text->empty() && rec_.FromText(*text) < 0) {
    // The items read before the error are kept; the defaults fill the rest.
    RMDMac::Instance().Printf(0, "!!!%s: unreadable settings text (%zu characters), defaults used",
                              kDefaultsKey, text->size());
  }
  ApplyDefaults();
  // The text is taken after the defaults are applied, so HasUnsavedChanges is false right after
  // Load even though the defaults have not been saved yet.
  storedText_ = rec_.Text(true);
  // An older settings text kept the server password in clear: it moves to
  // the password store and leaves the text at once.
  if (!Text(kPasswordKey).empty()) {
    MovePasswordToStore(SecretStore::Shared());
    COneErrInfo err;
    // Save calls MovePasswordToStore again, but by then the password item is empty, so that call
    // returns false at once.
    if (!Save(defaults, &err)) {
      RMDMac::Instance().Printf(0, "!!!%s: the settings without the password cannot be saved",
                                kDefaultsKey);
    }
  }
}

// The store key is (VEXURL, VEXUsr). The password is cleared from the record whether or not the
// store accepted it. The return value is true only when there was a password to move.
bool Sett::MovePasswordToStore(SecretStore& store) {
  const std::string password = Text(kPasswordKey);
  if (password.empty()) return false;
  std::string why;
  const SecretStore::Key key{Text("VEXURL"), Text("VEXUsr")};
  if (store.Store(key, password, &why) != SecretStore::Result::kOk) {
    RMDMac::Instance().Printf(0, "!!!%s: the server password cannot be stored (%s)", kDefaultsKey,
                              why.c_str());
  } else {
    RMDMac::Instance().Printf(0, "%s: the server password moved to the %s", kDefaultsKey,
                              store.Name().c_str());
  }
  if (!store.Notice().empty()) {
    RMDMac::Instance().Printf(0, "%s: %s", kDefaultsKey, store.Notice().c_str());
  }
  SetText(kPasswordKey, "");
  return true;
}

// A clear-text password in the record wins. A password that is not in the store gives an empty
// result and leaves *why untouched. Any other store failure also gives an empty result, with *why
// set.
std::string Sett::ServerPassword(SecretStore& store, std::string* why) const {
  const std::string clear = Text(kPasswordKey);
  if (!clear.empty()) return clear;
  std::string password, reason;
  const SecretStore::Result r =
      store.Lookup(SecretStore::Key{Text("VEXURL"), Text("VEXUsr")}, &password, &reason);
  if (r != SecretStore::Result::kOk && r != SecretStore::Result::kNotFound && why != nullptr) {
    *why = reason;
  }
  return password;
}

bool Sett::Save(UserDefaults& defaults, COneErrInfo* err) {
  // A password set in the record never reaches the text.
  MovePasswordToStore(SecretStore::Shared());
  const std::string text = rec_.ToText(true);
  defaults.Set(kDefaultsKey, text);
  if (!defaults.Flush(err)) return false;
  // storedText_ changes only after a successful flush, so a failed Save leaves HasUnsavedChanges
  // true.
  storedText_ = text;
  return true;
}

bool Sett::HasUnsavedChanges() const {
  return rec_.Text(true) != storedText_;
}

// Fills absent items and resets out-of-range ones in place. The ranges used here are the ones
// AllowedRange describes in words, so the two must be changed together.
void Sett::ApplyDefaults() {
  if (!Has("Vers")) SetText("Vers", "1.0");
  SetIfAbsent("UseThisFold", 0);

  for (const char* key : {"ThisFoldName", "LastFoldName"}) {
    // A folder that no longer exists is replaced by the Documents folder, just like a missing one.
    if (!Has(key) || !UserFolders::IsFolder(Text(key))) SetText(key, UserFolders::Documents());
  }

  SetIfAbsent("RetainFilePos", 1);
  SetIfAbsent("LoadLastFile", 0);
  SetIfAbsent("BMScroll", 0);
  if (!Has("PlayDev")) SetText("PlayDev", "");
  // The volume slider's range; a hand-edited value outside it (or NaN)
  // would otherwise reach the output as it is.
  if (!Has("VolTotal") || !Within(Double("VolTotal"), 0.0, 1.0)) SetDouble("VolTotal", 1.0);

  if (!Has("StepSpeedLess") || !Within(Double("StepSpeedLess"), kStepLessMin, kStepLessMax)) {
    SetDouble("StepSpeedLess", kStepLessDefault);
  }
  if (!Has("StepSpeedMore") || !Within(Double("StepSpeedMore"), kStepMoreMin, kStepMoreMax)) {
    SetDouble("StepSpeedMore", kStepMoreDefault);
  }
  // An absolute playing speed other than normal: kept when the transport can
  // play it.
  const double ubnorm = Double("LastUbnormSpeed");
  // StepSpeedMore is repaired before this line. With StepSpeedMore in 0.01 to 1.0, as AllowedRange
  // gives it, the replacement 1 + StepSpeedMore lies in 1.01 to 2.0. For example, a stored 1.0
  // with StepSpeedMore 0.25 becomes 1.25.
  if (!Has("LastUbnormSpeed") || !Within(ubnorm, kSpeedMin, kSpeedMax) || ubnorm == 1.0) {
    SetDouble("LastUbnormSpeed", 1.0 + Double("StepSpeedMore"));
  }

  SetIfAbsent("RetainSpeed", 1);
  SetIfAbsent("BMTitlesFromFile", 1);
  SetIfAbsent("UseAGC", 1);
  SetIfAbsent("UseVADforAGC", 1);
  SetIfAbsent("UseNoise", 1);
  if (!Has("NoiseLevel") || !Within(Double("NoiseLevel"), 0.0, 1.0)) {
    SetDouble("NoiseLevel", kNoiseLevelDefault);
  }
  SetIfAbsent("UseTone", 0);
  if (!Has("ToneDB") || !Within(Double("ToneDB"), -kToneDbMax, kToneDbMax))
    SetDouble("ToneDB", 0.0);
  SetIfAbsent("UseLimiter", 1);
  SetIfAbsent("MixChannels", 0);
  SetIfAbsent("UseChannelMask", -1);
  SetIfAbsent("FindExactStr", 1);

  const AdsArrayRef levels = rec_.Record().Array("ChannelLevels");
  // A list of any other length loses all its values, and every level becomes 1.0.
  if (levels.Count() != kChannelLevels) {
    levels.Clear();
    levels.SetCount(kChannelLevels);
    for (std::size_t i = 0; i < kChannelLevels; ++i) levels.At(i).SetFloat(1.0f);
  }

  // Existing entries are kept and missing ones are appended from the table with Command and Shift.
  // For example, with 17 present, only HKCh7 and HKCh8 get defaults. A longer list is cut to 19.
  DefaultHotKeys();

  SetIfAbsent("BmColor", kBmColorDefault);
  SetIfAbsent("ExpTxtFlags", kExpTxtFlagsDefault);

  const AdsArrayRef foot = rec_.Record().Array("FootOpt");
  // A wrong number of buttons replaces all three with the defaults, including any buttons that
  // were valid.
  if (foot.Count() != kFootButtons) DefaultFootOpt();

  // The search server's time-out in seconds; absent means the protocol's
  // own (60 s).
  if (Has("VEXTimeout") && !Within(Int("VEXTimeout"), 1, kVEXTimeoutMax)) Clear("VEXTimeout");

  if (!Has("TempoQuality") ||
      (Int("TempoQuality") != kTempoSpecified && Int("TempoQuality") != kTempoRefined)) {
    SetInt("TempoQuality", kTempoRefined);
  }
}

void Sett::DefaultHotKeys() {
  const AdsArrayRef keys = rec_.Record().Array("HotKeys");
  const std::size_t present = keys.Count();
  if (present == HotKeyDefaults::kCount) return;
  keys.SetCount(HotKeyDefaults::kCount);
  for (std::size_t i = present; i < HotKeyDefaults::kCount; ++i) {
    const HotKeyDefault& d = HotKeyDefaults::Table()[i];
    keys.At(i).SetRaw(HotKeyEntry(d.keyId, d.keyCode, HotKeyDefaults::kModifiers));
  }
}

void Sett::DefaultFootOpt() {
  // The defaults are: button 1 steps back, button 2 plays and steps back on release, and button 3
  // plays at ForwardSpeed 1.5, which lies inside PedalActions' range of 0.3 to 3.0.
  static constexpr std::int32_t kActions[kFootButtons] = {0, 2, 4};
  const AdsArrayRef foot = rec_.Record().Array("FootOpt");
  foot.Clear();
  foot.SetCount(kFootButtons);
  for (std::size_t k = 0; k < kFootButtons; ++k) {
    const AdsRecordRef button = foot.RecordAt(k);
    button.Field("Action").SetInt(kActions[k]);
    button.Field("StepBackSec").SetDouble(5.0);
    button.Field("PlayStepBackSec").SetDouble(2.0);
    button.Field("StepForwardSec").SetDouble(5.0);
    button.Field("ForwardSpeed").SetDouble(1.5);
    button.Field("ForwardWithBackSec").SetDouble(0.0);
  }
}

void Sett::CopyFrom(const Sett& other) {
  if (&other == this) return;
  // The copy goes through the text form, and the defaults are applied again afterwards.
  rec_.FromText(other.rec_.Text(true));
  ApplyDefaults();
}

bool Sett::SameAs(const Sett& other) const {
  return rec_.Text(true) == other.rec_.Text(true);
}

// Returns nullopt for an index past the table, a missing entry or text that cannot be parsed. A
// stored clear combination comes back as (-1, -1), not as nullopt.
std::optional<HKCombo> Sett::GetHotKey(std::size_t index) const {
  if (index >= HotKeyDefaults::kCount) return std::nullopt;
  const AdsConstArrayRef keys = rec_.Record().Array("HotKeys");
  if (index >= keys.Count()) return std::nullopt;
  CAutoDescrStru entry(HotKeyDefaults::EntryDecl());
  if (entry.FromText(keys.At(index).Text()) < 0) return std::nullopt;
  return HKCombo(entry.Field("KeyCode").Int(), entry.Field("KeyModifiers").Int());
}

void Sett::SetHotKey(const HKCombo& combo, std::size_t index) {
  if (index >= HotKeyDefaults::kCount) return;
  const AdsArrayRef keys = rec_.Record().Array("HotKeys");
  // A short list is grown so that the index exists. The KeyID always comes from the table at that
  // index, not from the combination.
  if (keys.Count() <= index) keys.SetCount(index + 1);
  keys.At(index).SetRaw(
      HotKeyEntry(HotKeyDefaults::Table()[index].keyId, combo.KeyCode(), combo.Modifiers()));
}

// Drops every entry whose name matches ignoring case, then drops the oldest from the front, then
// appends the new entry. The list therefore stays in order from oldest to newest. An empty name is
// ignored.
void Sett::SetRetainedPos(std::string_view fileName, double seconds) {
  if (fileName.empty()) return;
  const AdsArrayRef list = rec_.Record().Array("FilePosisions");
  for (std::size_t i = list.Count(); i-- > 0;) {
    if (SameNameIgnoringCase(list.RecordAt(i).Field("FileName").Text(), fileName)) list.Remove(i);
  }
  // The oldest go so that, with the new one, at most kMaxRetainedPos remain.
  while (list.Count() >= kMaxRetainedPos) list.Remove(0);
  const std::size_t at = list.Count();
  list.Insert(at);
  const AdsRecordRef entry = list.RecordAt(at);
  entry.Field("FileName").SetTextValue(fileName);
  entry.Field("RetainedPos").SetDouble(seconds);
}

double Sett::GetRetainedPos(std::string_view fileName) const {
  // -1 means that no position is kept for this name. The first matching entry is the one returned.
  if (fileName.empty()) return -1.0;
  const AdsConstArrayRef list = rec_.Record().Array("FilePosisions");
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const AdsConstRecordRef entry = list.RecordAt(i);
    if (SameNameIgnoringCase(entry.Field("FileName").Text(), fileName)) {
      return entry.Field("RetainedPos").Double();
    }
  }
  return -1.0;
}

std::optional<float> Sett::ChannelLevel(std::size_t i) const {
  const AdsConstRecordRef rec = rec_.Record();
  const auto levels = rec.Array("ChannelLevels");
  if (i >= levels.Count() || !levels.At(i).HasValue()) return std::nullopt;
  return levels.At(i).Float();
}

void Sett::SetChannelLevel(std::size_t i, float level) {
  if (i >= kChannelLevels) return;
  const AdsArrayRef levels = rec_.Record().Array("ChannelLevels");
  // The list is brought to its full length without clearing, so the existing levels are kept.
  if (levels.Count() != kChannelLevels) levels.SetCount(kChannelLevels);
  levels.At(i).SetFloat(level);
}

SoundSettings Sett::GetSpeechParams() const {
  SoundSettings s;
  s.UseAGC = IsOn("UseAGC");
  s.UseNoise = IsOn("UseNoise");
  s.UseVADforAGC = IsOn("UseVADforAGC");
  s.UseTone = IsOn("UseTone");
  s.NoiseLevel = Double("NoiseLevel");
  s.ToneDB = Double("ToneDB");
  s.UseLimiter = IsOn("UseLimiter");
  // The refined tempo core unless the specified one is chosen.
  s.TempoQuality = Has("TempoQuality") && Int("TempoQuality") == kTempoSpecified
                       ? SoundSettings::kTempoPlain
                       : SoundSettings::kTempoRefined;
  return s;
}

// Gives the human-readable range of the items that ApplyDefaults checks, or nullptr for an item
// that has no range check.
const char* Sett::AllowedRange(std::string_view key) {
  struct Range {
    std::string_view key;
    const char* text;
  };
  static constexpr Range kRanges[] = {
      {"ThisFoldName", "an existing folder"},
      {"LastFoldName", "an existing folder"},
      {"VolTotal", "0 to 1"},
      {"StepSpeedLess", "0.01 to 0.5"},
      {"StepSpeedMore", "0.01 to 1.0"},
      {"LastUbnormSpeed", "0.3 to 3.0, other than 1.0"},
      {"NoiseLevel", "0 to 1"},
      {"ToneDB", "-12 to 12"},
      {"ChannelLevels", "exactly 32 levels"},
      {"HotKeys", "exactly 19 entries"},
      {"FootOpt", "exactly 3 buttons"},
      {"TempoQuality", "0 or 1"},
      {"VEXTimeout", "1 to 3600"},
  };
  for (const Range& r : kRanges) {
    if (r.key == key) return r.text;
  }
  return nullptr;
}
