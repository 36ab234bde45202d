#pragma once
// The settings record: every user setting of the player in one
// self-described record, stored as its text (omit-empty) under the user
// defaults key "QAVSett". Loaded once at start (Load), changed in place by
// the windows, the document and the tools, saved when preferences are
// applied and at the end (Save). Windows that edit settings work on copies
// (CopyFrom, SameAs).
//
// An item without a value counts as off, 0 or the empty text. Items, in
// record order (D items marked "bool" hold 0/1):
//   Vers H, BMScroll D, PrefsTab D, UseThisFold bool, ThisFoldName H,
//   LastFoldName H, RetainFilePos bool, LoadLastFile bool, LastFile H,
//   PlayDev H (output device name, empty: the default device),
//   BMTitlesFromFile bool, RetainSpeed bool, StepSpeedLess G, StepSpeedMore G,
//   LastUbnormSpeed G (last speed other than normal, an absolute factor),
//   UseHotkeys bool, UseAGC bool, UseVADforAGC bool, UseNoise bool,
//   NoiseLevel G (0...1), UseTone bool, ToneDB G (dB), UseLimiter bool,
//   VolTotal G (0...1), CurrStep G (seconds), ShowChannels bool,
//   MixChannels bool, UseChannelMask D (bit i: channel i; -1 all),
//   ChannelLevels array of F (32 gains), HotKeys array of I (19 entries, each
//   the text of a HotKeyDefaults::EntryDecl record), FilePosisions array of
//   { FileName H, RetainedPos G (seconds) }, UseFootPedal bool,
//   FootPedalName H, FootOpt array of { Action D, StepBackSec G,
//   PlayStepBackSec G, StepForwardSec G, ForwardSpeed G, ForwardWithBackSec G
//   } (3 pedal buttons), FindExactStr bool, FindStr array of H, URL array of
//   H, VEXURL H, VEXUsr H, VEXPsw H, UseBmColor bool, BmColor D (0xRRGGBB),
//   ExpTxtFlags D, TempoQuality D (0: the specified tempo engine, 1: the
//   refined one; readers that do not know it skip it), CAFile H (a PEM file
//   of certificate authorities a site trusts for its HTTPS servers besides
//   the system's; empty: the system's only), VEXTimeout D (seconds the
//   search server may take to answer, 1 to 3600; absent: 60).
//
// The server password is never part of the text: it lives in the password
// store (SecretStore, the keyring) under VEXURL and VEXUsr, and VEXPsw
// holds only an empty marker. A non-empty VEXPsw (from an older settings
// text, or just set) is moved to the store by Load (which then saves the
// text without it at once) and by Save; ServerPassword reads it back.
//
// Typed access by key (Int, Double, Text, ...) is for the record's own
// top-level items; another key, or the accessor of another type, is a
// programming error (std::out_of_range, std::logic_error). Lists are
// reached through Record().
//
// Threads: the global instance belongs to the main thread; copies to
// whoever made them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/SoundSettings.h"
#include "document/HKCombo.h"
#include "search/CAutoDescrStru.h"

class COneErrInfo;
class SecretStore;
class UserDefaults;

class Sett {
 public:
  static constexpr const char* kDefaultsKey = "QAVSett";
  static constexpr const char* kPasswordKey = "VEXPsw";
  static constexpr std::size_t kChannelLevels = 32;
  static constexpr std::size_t kFootButtons = 3;
  // SetRetainedPos keeps at most this many positions.
  static constexpr std::size_t kMaxRetainedPos = 21;
  static constexpr std::int32_t kTempoSpecified = 0;
  static constexpr std::int32_t kTempoRefined = 1;
  // The speed steps' ranges and defaults ("StepSpeedLess", "StepSpeedMore").
  static constexpr double kStepLessMin = 0.01;
  static constexpr double kStepLessMax = 0.5;
  static constexpr double kStepLessDefault = 0.1;
  static constexpr double kStepMoreMin = 0.01;
  static constexpr double kStepMoreMax = 1.0;
  static constexpr double kStepMoreDefault = 0.5;

  Sett();
  Sett(const Sett&) = default;
  Sett& operator=(const Sett&) = default;
  virtual ~Sett();

  // The process-wide settings.
  static Sett& Global();

  static const AdsDecl& Decl();
  static const AdsDecl& FilePosDecl();
  static const AdsDecl& FootOptDecl();

  AdsRecordRef Record() { return rec_.Record(); }
  AdsConstRecordRef Record() const { return rec_.Record(); }

  bool Has(std::string_view key) const;
  // A D item that is present and 1.
  bool IsOn(std::string_view key) const;
  std::int32_t Int(std::string_view key) const;  // D
  double Double(std::string_view key) const;     // G
  std::string Text(std::string_view key) const;  // H
  void SetInt(std::string_view key, std::int32_t value);
  void SetDouble(std::string_view key, double value);
  // A present text, also when empty.
  void SetText(std::string_view key, std::string_view value);
  void Clear(std::string_view key);

  // Reads the text stored under "QAVSett" (when present and not empty) into
  // a cleared record, then ApplyDefaults. An unreadable text keeps the items
  // read before the error (and logs a line).
  void Load(UserDefaults& defaults);
  // Stores the record's text (omit-empty) under "QAVSett" and flushes the
  // defaults at once (a password in VEXPsw first moves to the store).
  bool Save(UserDefaults& defaults, COneErrInfo* err);
  // Moves a non-empty VEXPsw to the store under VEXURL and VEXUsr and
  // leaves the empty marker (also when the store failed: the text never
  // keeps the password; the log says why). False when there was none.
  bool MovePasswordToStore(SecretStore& store);
  // The password for VEXURL and VEXUsr: a VEXPsw not yet moved, else the
  // store's; empty when there is none (*why, when given, then says why
  // when the store could not be asked).
  std::string ServerPassword(SecretStore& store, std::string* why) const;
  // Whether the record differs from what the last Load or Save left.
  bool HasUnsavedChanges() const;

  // Fills absent and out-of-range items with their defaults, in the order
  // the checks depend on (StepSpeedMore before LastUbnormSpeed).
  void ApplyDefaults();
  // This record := the other's text, then ApplyDefaults.
  void CopyFrom(const Sett& other);
  // Both texts (omit-empty) are equal.
  bool SameAs(const Sett& other) const;
  std::string ToText(bool omitEmpty) const { return rec_.Text(omitEmpty); }

  // Entry index (0...18) of HotKeys; nothing for another index or an entry
  // that cannot be read. An absent code or modifier counts as 0.
  std::optional<HKCombo> GetHotKey(std::size_t index) const;
  // Writes entry index (0...18) with its identifier; other indexes are
  // ignored.
  void SetHotKey(const HKCombo& combo, std::size_t index);

  // Remembers the play position (seconds) of a file: an entry of the same
  // name (ASCII letter case ignored) is replaced and the new one appended;
  // the oldest go so that at most kMaxRetainedPos remain. An empty name is
  // ignored.
  void SetRetainedPos(std::string_view fileName, double seconds);
  // The retained position of the first entry of that name (0 when it has
  // none), or -1.0 when there is no entry or the name is empty.
  double GetRetainedPos(std::string_view fileName) const;

  // The level of channel index i (0...31) from `ChannelLevels`, or none
  // when that element has no value.
  std::optional<float> ChannelLevel(std::size_t i) const;
  // Sets element i (0...31) of `ChannelLevels` (made 32 long when it is
  // not); other indexes are ignored.
  void SetChannelLevel(std::size_t i, float level);

  // The speech-enhancement switches and levels for the decoder: each switch
  // on only when present and 1, levels 0 when absent; the tempo core of
  // `TempoQuality`.
  SoundSettings GetSpeechParams() const;

  // What ApplyDefaults accepts for an item it checks ("0.01 to 0.5"), for
  // messages; null for items that only get a default when absent.
  static const char* AllowedRange(std::string_view key);

 private:
  CAutoDescrStruItem& Item(std::string_view key) { return rec_.Field(key); }
  const CAutoDescrStruItem& Item(std::string_view key) const { return rec_.Field(key); }
  void SetIfAbsent(std::string_view key, std::int32_t value);
  void DefaultHotKeys();
  void DefaultFootOpt();

  CAutoDescrStru rec_;
  std::string storedText_;  // the text of the last Load or Save
};
