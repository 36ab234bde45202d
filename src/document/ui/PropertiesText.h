#pragma once
// The text of the file properties window: runs of headings, labels and
// values ("General", file name, location, size, duration, the dates;
// "Audio" with channels and format; "Video" with one line per stream; then
// the recording sessions, the signatures and whether the recording is
// protected). The window draws headings bold 14 pt, labels bold 13 pt,
// values regular 13 pt.
//
// Pure functions; the recording's thread (the main thread).

#include <cstdint>
#include <string>
#include <vector>

class KSFFile;

class PropertiesText {
 public:
  enum class Style { kHeading, kLabel, kValue };
  struct Run {
    Style style;
    std::string text;
  };

  // What the text shows; the dates come from the file system (or the
  // server), already in the user's date format ("?" when not known).
  struct Facts {
    std::string fileName;  // the whole address for a remote recording
    std::string location;  // the folder; empty for a remote recording
    std::uint64_t size = 0;
    double duration = 0;
    std::string created;
    std::string modified;
    int channels = 0;
    std::string format;
    struct Stream {
      std::uint32_t number = 0;
      std::uint32_t fourCC = 0;
      int width = 0, height = 0, fps = 0, bits = 0;
    };
    std::vector<Stream> streams;
    std::vector<std::string> sessions;    // "start - stop" per session
    std::vector<std::string> signatures;  // the signer per signature
    bool passwordProtected = false;
  };

  // Everything but the names and dates, from an open recording.
  static Facts FromRecording(const KSFFile& file);
  static std::vector<Run> Build(const Facts& facts);
  // All runs' texts joined.
  static std::string Plain(const std::vector<Run>& runs);
  // "%s.%02i MB (%s bytes)", digits grouped by threes with spaces.
  static std::string SizeText(std::uint64_t bytes);
};
