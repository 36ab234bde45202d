#pragma once
// Where loudness envelopes are kept between runs: one file per recording
// in the user's cache folder ($XDG_CACHE_HOME/Falderon/QEBPlayer/envelopes,
// ~/.cache/... when unset), named by the recording's identity. A file that
// cannot be read, is damaged or belongs to other stretches left out is
// ignored (and replaced by the next Store); a file is replaced whole
// (written beside its name and renamed), so a reader never sees half of
// one.
//
// Threads: any; each call stands alone (two writers of the same file leave
// one whole file).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/Envelope.h"

class EnvelopeCache {
 public:
  static constexpr const char* kSubFolder = "Falderon/QEBPlayer/envelopes";

  // folder: where the files go; empty means the user's cache folder.
  explicit EnvelopeCache(std::string folder = {});

  // The user's cache folder for envelopes; empty when no home is known.
  static std::string DefaultFolder();
  const std::string& Folder() const { return folder_; }
  // The file of a recording (identity: 32 bytes, shown in hexadecimal).
  std::string PathFor(std::string_view identity) const;

  // A file that is taken counts as just used (its time is set to now).
  std::optional<Envelope> Load(std::string_view identity, std::string_view areas) const;
  // False with *why when the folder cannot be made or the file written.
  // Then the least recently used files go while the folder holds more
  // than maxBytes of them.
  bool Store(std::string_view identity, std::string_view areas, const Envelope& envelope,
             std::string* why, std::uintmax_t maxBytes = kMaxBytes) const;

  // What the folder may hold: some hundred two-hour recordings.
  static constexpr std::uintmax_t kMaxBytes = 64u << 20;

 private:
  void Prune(std::uintmax_t maxBytes) const;

  std::string folder_;
};
