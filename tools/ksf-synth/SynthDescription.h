#pragma once
// Reads a recording description (JSON, the keys are listed in
// tools/ksf-synth/README.md and at the top of main.cpp) into a
// RecordingWriter. Every key is checked: an unknown key, a value of the
// wrong type or range, or a payload given in two forms is an error, so a
// mistyped description never silently writes a different file.
// One thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class RecordingWriter;

class SynthDescription {
 public:
  // Applies the description to writer. On failure fills *error (when
  // given) with the key at fault and returns false; the writer may then be
  // partly set up and should be dropped. Relative input paths (the WAV
  // files of the channels) are taken from inputFolder (empty: the current
  // folder). The inputs are read and coded here; the payload itself is
  // written when the writer writes the file.
  static bool Apply(std::string_view json, RecordingWriter& writer, std::string* error,
                    const std::string& inputFolder = {});
  // The same with the description read from a file; inputs are relative to
  // the file's folder.
  static bool ApplyFile(const std::string& path, RecordingWriter& writer, std::string* error);

  // The bytes of a bookmark file ("qbk") from its description
  // {"version": 2..27, "caseNotes": {...}, "bookmarks": [...]}, the last two
  // as in a recording's description. Such a file carries the layout of a
  // 2.00 recording, so what that version cannot hold (seal and redaction
  // markers, attachments ...) is refused; positions are taken at 50 frames
  // a second (they mean nothing to the importer, which places bookmarks by
  // their clock times). False, with *error, as Apply.
  static bool BookmarkFile(std::string_view json, std::vector<std::uint8_t>& bytes,
                           std::string* error);
  static bool BookmarkFileFromPath(const std::string& path, std::vector<std::uint8_t>& bytes,
                                   std::string* error);

  // The demo hearing (tools/ksf-synth/demo/demo.json, built in): its
  // inputs, WAV files named after the speakers, are taken from
  // inputFolder; with an empty folder every microphone is silent.
  static bool ApplyDemo(RecordingWriter& writer, const std::string& inputFolder,
                        std::string* error);
};
