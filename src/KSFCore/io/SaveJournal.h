#pragma once
// The rollback journal that makes a save all-or-nothing. Before a save
// touches the recording it copies the part it will rewrite (everything
// after the audio data chunk) into "<recording>.qebsave" beside it and
// makes that copy durable; only then is the recording rewritten, synced,
// and the journal removed. A journal found when the recording is opened
// means a save was interrupted: its copy is written back, so the recording
// holds the annotations of before that save, whole. A journal that is not
// complete (cut short, or its checksum wrong) was never acted on: the
// recording was not touched yet, and the journal is simply removed.
//
// Journal layout (little-endian): "QEBSAVE2", the recording's length
// before the save (64-bit), the offset of the copied part (64-bit), the
// FNV-1a of the recording's first bytes before that part (at most 64 KiB:
// header, leading chunks, start of the audio, which saves never write; it
// tells whether the file is still the recording the journal was made for),
// the copied part's length (64-bit), the bytes, and a 64-bit FNV-1a
// checksum of all that comes before it. A journal made for another file
// than the one now at the path is removed, never applied.
//
// Used on the thread that saves or opens the recording.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class COneErrInfo;
class IMPfFile;

class SaveJournal {
 public:
  static constexpr const char* kSuffix = ".qebsave";
  static constexpr const char* kTextCannotRecover =
      "The recording was being saved when the program stopped and cannot be repaired, because "
      "the file cannot be written. Make it writable and open it again.";
  static constexpr const char* kTextRecoverFailed =
      "The recording was being saved when the program stopped and could not be repaired.";
  static constexpr const char* kTextSaveUndone =
      "An earlier save that did not finish was undone; the changes are saved the next time.";

  // Test hook: called before every write, flush, truncation and sync of the
  // journal and of the recording with the operation's name; throwing from it
  // stands for a failure (or a crash) at that point.
  using FaultHook = std::function<void(const char* operation)>;
  static void SetFaultHook(FaultHook hook);

  static std::string PathFor(const std::string& recordingPath);

  // Rewrites the recording from `start` to its end with `tail` (the file is
  // cut or extended to start + tail size), safe against interruption at any
  // point. file is the recording opened for writing. Throws the byte
  // source's errors; returns false with err filled for journal failures.
  // A journal already there (a failed save whose old part could not be put
  // back) is acted on first and this save fails (kTextSaveUndone): the
  // caller's copy of the old part came from a file that was not whole.
  static bool Rewrite(IMPfFile& file, const std::string& path, std::uint64_t start,
                      const std::vector<std::uint8_t>& tail, COneErrInfo& err);

  // At opening: puts back what an interrupted save changed. file is the
  // recording opened for writing, or null when it cannot be written (then
  // a journal that needs acting on fails the open with kTextCannotRecover).
  // True when nothing was needed or the recording was repaired (*repaired
  // then tells that its length may have changed: sources that took the
  // length when they opened must open again).
  static bool Recover(IMPfFile* file, const std::string& path, COneErrInfo& err,
                      bool* repaired = nullptr);
  // Whether a journal lies beside the recording.
  static bool Exists(const std::string& path);

 private:
  static void Fault(const char* operation);
};
