#pragma once
// Reads a recording description (JSON, the keys are listed in
// tools/ksf-synth/README.md and at the top of main.cpp) into a
// RecordingWriter. Every key is checked: an unknown key, a value of the
// wrong type or range, or a payload given in two forms is an error, so a
// mistyped description never silently writes a different file.
// One thread at a time.

#include <string>
#include <string_view>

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
};
