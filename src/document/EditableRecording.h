#pragma once
// A recording opened for an annotation edit without playing it (the
// command-line edits, imports): opened as the player opens a local file (a
// read-write handle beside the reading one), refused when it cannot be
// written, and saved at once with force. Failures fill an error record
// whose text is for the user (and whose extended text has the detail).
//
// Main thread; one object per edit.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Engine/KSFFileMac.h"
#include "KSFCore/io/DataSourceFile.h"

class COneErrInfo;

class EditableRecording {
 public:
  static constexpr const char* kTextReadOnly =
      "%s cannot be written (read-only file or folder); nothing was changed";
  static constexpr const char* kTextNotSaved =
      "%s could not be saved; the recording is unchanged (the log has the details)";
  // After the reason another program's save gave (KSFFile::kTextSaveBusy ...).
  static constexpr const char* kTextNothingSaved = "Nothing was saved; try the edit again.";

  EditableRecording();
  ~EditableRecording();
  EditableRecording(const EditableRecording&) = delete;
  EditableRecording& operator=(const EditableRecording&) = delete;

  // Opens and analyses the recording at path, as the running program
  // (ProgramIdentity). False when it cannot be opened or analysed, or
  // cannot be written.
  bool Open(const std::string& path, COneErrInfo* err);

  KSFFileMac& File() { return *file_; }

  // Writes the annotations back (forced save). False when the save failed
  // (the recording then keeps its previous annotations, or another
  // program's; the text then says so).
  bool Save(COneErrInfo* err);

  // The bookmark position of the frame that holds `seconds`: trunc(seconds
  // * B + 0.499999) bytes, aligned down to the block alignment.
  static std::int64_t PositionAt(const KSFFile& file, double seconds);

  // A text from the command line that can be stored as it is: valid UTF-8
  // without control characters other than tab, CR and LF (the payload
  // trees would drop those).
  static bool StorableText(std::string_view text);

 private:
  std::string path_;
  // The input outlives the recording file, which only borrows it.
  std::unique_ptr<DataSourceFile> input_;
  std::unique_ptr<KSFFileMac> file_;
};
