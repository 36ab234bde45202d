#pragma once
// The user defaults in one file, shared by the application and the tools:
// $XDG_CONFIG_HOME/Falderon/QEBPlayer/settings.conf (by default
// ~/.config/Falderon/QEBPlayer/settings.conf).
//
// File format (UTF-8 or any bytes, lines ended by LF; a CR before the LF is
// ignored):
//   # comment lines and empty lines are ignored
//   KEY=VALUE
// KEY as UserDefaults allows; in VALUE "%" starts an escape of two hex
// digits, and the writer escapes exactly "%" (%25), LF (%0A), CR (%0D) and
// NUL (%00), so a settings text stays readable on one line. Keys are written
// in sorted order under a comment line.
//
// Loading happens in the constructor. A missing file is an empty store. A
// file that cannot be read, is not a regular file, is larger than
// kMaxFileBytes or breaks the format (a line without "=", a bad key, a bad
// escape, a key twice, a NUL byte) is damaged: a "!!!" line goes to the log,
// the store starts empty (so the defaults are used) and the file is left as
// it is. It is only replaced by a Flush after a Set changed a value.
//
// Writing replaces the file atomically: the text goes to a temporary file
// in the same folder (".settings.conf.XXXXXX"), which is synced, given mode
// 0600 and renamed over the file; then the folder is synced. A reader sees
// the old file or the new one, never a part. Missing folders are created
// with mode 0700. A settings file that is a symbolic link is written through
// (the linked file is replaced, the link stays). Failures leave the old file
// and remove the temporary one.
//
// Threads: one thread at a time. Processes: each write replaces the whole
// file; the last writer wins.

#include <cstddef>
#include <map>
#include <string>

#include "platform/UserDefaults.h"

class CReleaseModeDebug;

class FileUserDefaults : public UserDefaults {
 public:
  static constexpr const char* kFileName = "settings.conf";
  static constexpr unsigned kFileMode = 0600;
  static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

  enum class State {
    kMissing,  // no file yet
    kLoaded,   // read (or written by this object)
    kDamaged,  // unreadable or not in the format: started empty
  };

  // Reads the store at path. log receives the "!!!" line of a damaged store
  // (null: the process logger, RMDMac::Instance()).
  explicit FileUserDefaults(std::string path, CReleaseModeDebug* log = nullptr);

  // $XDG_CONFIG_HOME/Falderon/QEBPlayer, or ~/.config/Falderon/QEBPlayer;
  // empty when no home folder is known.
  static std::string DefaultFolder();
  // DefaultFolder() + "/" + kFileName (empty with DefaultFolder()).
  static std::string DefaultPath();

  std::optional<std::string> Get(const std::string& key) const override;
  void Set(const std::string& key, const std::string& text) override;
  bool Flush(COneErrInfo* err) override;

  State LoadState() const { return state_; }
  // Why the store counts as damaged (empty otherwise).
  const std::string& DamageReason() const { return damage_; }
  const std::string& Path() const { return path_; }

  // The file's text for the values, and the reverse; false for a text not
  // in the format (*why says what and where).
  static std::string Format(const std::map<std::string, std::string>& values);
  static bool Parse(const std::string& text, std::map<std::string, std::string>* values,
                    std::string* why);

 private:
  void Load();
  bool Write(const std::string& text, COneErrInfo* err) const;

  std::string path_;
  CReleaseModeDebug* log_;
  std::map<std::string, std::string> values_;
  State state_ = State::kMissing;
  std::string damage_;
  bool dirty_ = false;
};
