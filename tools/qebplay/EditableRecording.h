#pragma once
// A recording opened for an annotation edit by a qebplay command: opened as
// the player opens a local file (a read-write handle beside the reading
// one), refused when it cannot be written, and saved at once with force.
// Every failure is printed to the error stream with the command's name.
//
// Main thread; one object per command run.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "Engine/KSFFileMac.h"
#include "KSFCore/io/DataSourceFile.h"

class EditableRecording {
 public:
  // command: the words shown before messages ("bookmark", "casenote").
  explicit EditableRecording(std::string command);

  // Opens and analyses the recording at path. False (after printing why)
  // when it cannot be opened or analysed, or cannot be written.
  bool Open(const std::string& path, std::ostream& err);

  KSFFileMac& File() { return *file_; }

  // Writes the annotations back (forced save). False, after printing, when
  // the save failed (the recording then keeps its previous annotations).
  bool Save(std::ostream& err);

  // The bookmark position of the frame that holds `seconds`: trunc(seconds
  // * B + 0.499999) bytes, aligned down to the block alignment.
  static std::int64_t PositionAt(const KSFFile& file, double seconds);

  // A text from the command line that can be stored as it is: valid UTF-8
  // without control characters other than tab, CR and LF (the payload
  // trees would drop those).
  static bool StorableText(std::string_view text);

 private:
  std::string command_;
  std::string path_;
  // The input outlives the recording file, which only borrows it.
  std::unique_ptr<DataSourceFile> input_;
  std::unique_ptr<KSFFileMac> file_;
};
