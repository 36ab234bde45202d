#pragma once
// A recording opened for an annotation edit by a qebplay command: opened as
// the player opens a local file (a read-write handle beside the reading
// one), refused when it cannot be written, and saved at once with force.
// Every failure is printed to the error stream with the command's name.
//
// Main thread; one object per command run.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "Engine/KSFFileMac.h"
#include "KSFCore/DataSourceFile.h"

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

  // A recording without a "mark" chunk leaves its notes model without the
  // audio format, so bookmarks added to it would be saved at position 0;
  // this gives the empty model the recording's format.
  static void GiveNotesTheFormat(KSFFile& file);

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
