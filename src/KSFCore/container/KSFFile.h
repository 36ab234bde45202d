#pragma once
// One open recording: analyses the file through a byte source, keeps what
// the player needs from it, and reads the audio payload frame by frame.
//
// The audio payload ("data") holds, in recording order, audio frames (one
// block of the format's block alignment per channel present, no header)
// and, between them, video frame records ("cadr#bgn"), attachment records
// ("attx#bgn"), markers ("audi#mrk", "audi#crp", 8 bytes) and
// remote-conference start/stop records ("ptch#str", "ptch#stp"). Time is
// counted in audio frames; the frame index maps times to data offsets.
//
// Ownership: the input source belongs to the decoder that opened the file;
// the write source (a second, read-write handle on the same path) and the
// video frame stores belong to this object. A KSFFile without a write
// source is read-only.
//
// Threads: the analysis and the frame reader run on one thread at a time
// (the decoder thread while playing). The time look-ups move the input's
// read position and restore it; callers on other threads must hold the
// decoder's lock. SetEnabledStreams may be called from any thread. Saves
// run on the main thread and never touch what the frame reader reads (the
// payload bounds, the index, the streams, the reader's plan): a merge
// replaces the annotation state and the main-thread plan only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KSFCore/annotations/AppIdentity.h"
#include "KSFCore/annotations/DockNotaTextFormatter.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/areas/PlaybackPlan.h"
#include "KSFCore/conference/ParticipantList.h"
#include "KSFCore/container/KSFContainer.h"
#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/formats/SpeexInfo.h"
#include "KSFCore/frames/VideoData.h"
#include "KSFCore/frames/VideoFrameHeader.h"
#include "WinCommon/FileTime.h"
#include "WinCommon/TimedMutex.h"

class COneErrInfo;
class CReleaseModeDebug;
class DataSource;

class KSFFile {
 public:
  // User texts of a failed analysis.
  static constexpr const char* kTextInvalid = "The file is not a valid or supported KSF file.";
  static constexpr const char* kTextUnsupportedVersion =
      "Unsupported version of the KSF file (%d.%d).";
  static constexpr const char* kTextBadFormat =
      "Audio format of the file is invalid or unrecognized.";
  static constexpr const char* kTextNotSpeex =
      "Only KSF files with audio in Speex format are supported.";
  static constexpr const char* kTextChannels = "Unsupported number of channels (%d).";
  // User texts of a save that was not made (%s: the recording's file name).
  // The first say what happened; the suggestions what becomes of the
  // user's changes.
  static constexpr const char* kTextSaveBusy = "%s is being saved by another program.";
  static constexpr const char* kTextSaveBusySuggestion =
      "Your changes are kept and saved the next time.";
  static constexpr const char* kTextSaveConflict =
      "Another program changed bookmark %u of %s at the same time.";
  static constexpr const char* kTextSaveConflictNotes =
      "Another program changed the case notes of %s at the same time.";
  static constexpr const char* kTextSaveNoNumbers =
      "Another program added bookmarks to %s and no bookmark numbers are left for yours.";
  static constexpr const char* kTextSaveReplaced = "%s was replaced by another recording.";
  static constexpr const char* kTextSaveConflictSuggestion =
      "Your changes are kept but not saved; reload the recording to see the other program's "
      "changes.";
  // Opening while another program saves the recording (and keeps at it).
  static constexpr const char* kTextOpenBusy =
      "%s is being saved by another program; try again in a moment.";
  // How long a save (or an opening) waits for another program's save.
  static constexpr std::uint32_t kSaveLockWaitMs = 5000;
  static constexpr int kMinVersion = KSFVersion::kOldest;
  static constexpr int kMaxVersion = KSFVersion::kNewest;
  static constexpr int kMaxVideoStreams = 8;
  // The longest recording: its time counted in FileTime ticks (100 ns, the
  // finest unit the player counts time in, so also in samples and
  // milliseconds) must fit a signed 64-bit count, about 29,000 years. A
  // longer duration, or an audio length past the 64-bit byte positions, is
  // a damaged file.
  static constexpr double kMaxDurationSeconds =
      static_cast<double>(static_cast<FileTime>(INT64_MAX) / filetime::kTicksPerSecond);

  // Modes of ReadNextFrame.
  static constexpr int kReadAudio = 0;    // video records skipped
  static constexpr int kReadHeaders = 1;  // video record headers read, pictures not delivered
  static constexpr int kReadPlaying = 2;  // pictures of enabled streams delivered

  explicit KSFFile(CReleaseModeDebug* logger = nullptr, AppIdentity identity = {});
  virtual ~KSFFile();
  KSFFile(const KSFFile&) = delete;
  KSFFile& operator=(const KSFFile&) = delete;

  // Analyses a recording. With a new input it first resets and tries to
  // open a write source; with null it analyses the current input again.
  // On failure the record's text is what to tell the user.
  bool AnalyzeSource(DataSource* input, COneErrInfo* err);

  // Closes both sources and clears all state.
  virtual void ResetFile();
  // Seeks the input to the audio frame that holds sample position s (a
  // video key frame before it when the file has video); *reached gets the
  // sample position reading resumes at.
  virtual bool SeekFrame(std::int64_t s, std::int64_t* reached);
  // Creates the frame store of a listed stream.
  virtual void CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height);
  // Opens the write source; a failure leaves the file read-only.
  virtual void OpenWriteSource();

  // Writes the annotations back when something changed (or with force).
  // Read-only and remote recordings save nothing and keep their flags.
  // *wrote tells whether the file was written. On failure the record, when
  // given, gets the reason (its text is for the user, see the kTextSave...
  // texts and LastSaveProblem); without one nothing is thrown.
  //
  // One writer per recording: the save holds an exclusive lock on the file
  // (CFileLock) from reading the part it rewrites until its journal is
  // gone, waiting up to SaveLockWait() for another program's save (then it
  // fails, kBusy). When another program saved since this object last read
  // or wrote the file, the save merges (AnnotationMerge): the annotations
  // now on disk with this program's changes on top, the other program's
  // edit-history records kept before this one's; the notes model then holds
  // the merged list (LastSaveMerged). Edits of the same bookmark, or of the
  // case notes, on both sides fail the save (kConflict) and change nothing.
  // A failed save keeps the edits and the change flags, so a later save
  // tries again.
  bool SaveChanges(bool* wrote, bool force, COneErrInfo* err = nullptr);
  enum class SaveProblem { kNone, kBusy, kConflict, kFailed };
  SaveProblem LastSaveProblem() const { return lastSaveProblem_; }
  // The last save merged another program's changes: the notes model was
  // rebuilt (visible rows and the main-thread plan changed; the frame
  // reader's plan wants a new snapshot).
  bool LastSaveMerged() const { return lastSaveMerged_; }
  // The id a bookmark added here has after the last save: a merge gives a
  // new number to an added bookmark whose id the other program used too.
  std::uint32_t SavedId(std::uint32_t id) const;
  void SetSaveLockWait(std::uint32_t ms) { saveLockWaitMs_ = ms; }
  std::uint32_t SaveLockWait() const { return saveLockWaitMs_; }
  // Copies the in-memory annotation state into the container.
  void PrepareSave();
  // Change flags, set by annotation edits, cleared by a successful save.
  void SetCaseInfoChanged() { caseInfoChanged_ = true; }
  void SetBookmarksChanged() { bookmarksChanged_ = true; }
  bool NeedsSave() const {
    return caseInfoChanged_ || bookmarksChanged_ || notes_.bookmarksModified() ||
           notes_.sealRowsModified() || container_.HistoryNeedsSave();
  }

  // The bookmarks and notes the user sees and edits (main thread).
  NotesModel& Notes() { return notes_; }
  const NotesModel& Notes() const { return notes_; }

  // The next unit of the audio payload. buffer holds `capacity` bytes (at
  // least the channel count with remote-conference channels times the block
  // alignment). True with *activeMask != 0 for an audio frame (its channel
  // blocks in buffer), true with *videoFlag for a video record (mask 0),
  // false at the end of the data or at a damaged unit.
  bool ReadNextFrame(std::uint8_t* buffer, std::size_t capacity, int mode,
                     std::uint32_t* activeMask, bool* videoFlag);
  // Seconds of a data offset.
  double TimeOfDataPos(std::uint64_t offset);
  // Data offset of the audio frame boundary at or before t; *exact gets its time.
  std::uint64_t GetAtomBoundPos(double t, double* exact);
  // Data offset to start playing from for t: a video key frame boundary
  // when the file has video. *seconds gets its time.
  std::uint64_t GetBytePos(double t, double* seconds);

  // Area look-ups of the decoder at the reader's position (data offset r).
  // A seal area holding r: the reader moves to its end; true with r and
  // its time, the end offset and its time.
  bool SkipSealArea(std::uint64_t* r, double* rTime, std::uint64_t* end, double* endTime);
  // A redaction area to skip (play mode Skip) holding r: true with the same
  // four values; the reader does not move.
  bool RedactionAt(std::uint64_t* r, double* rTime, std::uint64_t* end, double* endTime);
  // Moves the reader to a data offset.
  bool SeekData(std::uint64_t offset);
  // Whether the reader stands at (or past) the end of the audio payload.
  bool ReaderAtDataEnd() const { return DataPos() >= container_.DataSize(); }
  // Data offset of the unit ReadNextFrame last returned.
  std::uint64_t LastUnitStart() const { return lastUnitStart_; }
  // Puts the audio frame ReadNextFrame last returned back unread: the
  // reader moves to its start and the samples it counted are taken back.
  bool PutBackLastFrame();
  // Whether a data offset lies in a seal area or a redaction area to skip:
  // audio there must never be decoded (the reader's plan).
  bool InProtectedArea(std::uint64_t offset) const {
    return readerPlan_->SealAreaAt(offset).has_value() ||
           readerPlan_->SkipAreaAt(offset).has_value();
  }

  // Areas and participants. Two copies, so that annotation edits on the
  // main thread never touch what the decoder thread reads:
  // - Plan(): as the notes model has them now. Main thread: RefreshPlan
  //   after edits of bookmarks, seal markers or redaction play modes.
  // - ReaderPlan(): what the frame reader obeys. Replaced only by
  //   AdoptReaderPlan on the reader's thread (the decoder thread while
  //   playing), with a PlanSnapshot taken on the main thread and handed
  //   over under the decoder's lock. Without a player both run on one
  //   thread: RefreshPlan, then AdoptReaderPlan(PlanSnapshot()).
  const PlaybackPlan& Plan() const { return plan_; }
  void RefreshPlan();
  std::shared_ptr<const PlaybackPlan> PlanSnapshot() const;
  const PlaybackPlan& ReaderPlan() const { return *readerPlan_; }
  void AdoptReaderPlan(std::shared_ptr<const PlaybackPlan> plan);
  const ParticipantList& Participants() const { return participants_; }

  // Rounds seconds to the millisecond; a value exactly halfway goes down.
  static double RoundMs(double seconds);

  const KSFContainer& Container() const { return container_; }
  KSFContainer& Container() { return container_; }
  DataSource* Input() const { return input_; }
  DataSource* WriteSource() const { return writeSource_.get(); }
  bool IsReadOnly() const { return writeSource_ == nullptr; }
  int Version() const { return container_.Version(); }
  CReleaseModeDebug* Logger() const { return logger_; }
  const AppIdentity& Identity() const { return identity_; }

  const AudioFormatInfo::LoadedFormat& LoadedFormat() const { return format_; }
  const AudioFormatInfo::WaveFields& Fields() const { return format_.fields; }
  SpeexInfo& Speex() { return speex_; }
  const SpeexInfo& Speex() const { return speex_; }
  std::uint64_t AudioLength() const { return audioLength_; }
  double Duration() const { return duration_; }
  std::uint32_t ChannelMask() const { return channelMask_; }
  int ChannelCount() const;
  // Channels that can be played: the file's mask extended by the
  // remote-conference channels, bits 0..15, ascending.
  std::uint32_t PlayableMask() const { return playableMask_; }
  const std::vector<int>& PlayableChannels() const { return playableChannels_; }
  // Bytes one audio frame may take: every playable channel's block.
  std::size_t MaxFrameBytes() const;

  std::int64_t SampleCounter() const { return sampleCounter_; }
  // After the reader was moved over an area (SeekData) to the audio frame
  // that starts at sample position s: what is read from there on, pictures
  // included, counts from s, as the position heard does, and the video
  // streams resume at their next key frame.
  void ResumeAfterArea(std::int64_t s);
  std::int64_t SeekTarget() const { return seekTarget_; }
  // The header of the last video record the reader met.
  const VideoFrameHeader& LastVideoHeader() const { return lastHeader_; }
  VideoData* Video(int stream) const;
  bool HasVideo() const;
  // Which streams are shown (bit per stream number); takes effect at the
  // next seek.
  void SetEnabledStreams(std::uint8_t streams);
  std::uint8_t EnabledStreams() const;

 protected:
  std::unique_ptr<DataSource> writeSource_;
  std::array<std::unique_ptr<VideoData>, kMaxVideoStreams> video_;

 private:
  bool Analyze(COneErrInfo& rec);
  // The save under the recording's lock; rec gets the reason of a failure.
  bool SaveLocked(COneErrInfo& rec);
  // Reads the recording anew and merges this program's changes into it
  // (see SaveChanges); false with rec filled on a conflict or failure.
  bool MergeWithDisk(COneErrInfo& rec);
  // The recording's file name (the last part of a path), for the user texts.
  std::string FileName() const;
  static std::string NameOf(const std::string& path);
  bool LoadAudioFormat(COneErrInfo& rec);
  void LoadVideoStreams();
  // The remote-conference channels active at a data offset.
  std::uint32_t ParticipantMaskAt(std::uint64_t offset) const;
  // Where the reader is, relative to the payload start.
  std::uint64_t DataPos() const;
  void LoadParticipants();
  // Reads the rest of a video record whose first `have` bytes are in buffer.
  bool ReadVideoRecord(std::uint64_t start, const std::uint8_t* head, std::size_t have, int mode,
                       bool* videoFlag);
  bool SkipTo(std::uint64_t dataOffset);
  // Reads audio frames (mode 0) from `from` as long as they end at or
  // before `limit`; returns (counted bytes of one channel, end offset).
  std::pair<std::uint64_t, std::uint64_t> CountFrames(std::uint64_t from, std::uint64_t limit);
  // Milliseconds one audio frame lasts, rounded.
  std::int64_t FrameMs() const;

  // Saves and restores the reader around a time look-up.
  class ReaderMark {
   public:
    explicit ReaderMark(KSFFile& file);
    ~ReaderMark();
    ReaderMark(const ReaderMark&) = delete;
    ReaderMark& operator=(const ReaderMark&) = delete;

   private:
    KSFFile& file_;
    std::int64_t position_;
    std::int64_t sampleCounter_;
  };

  CReleaseModeDebug* logger_;
  AppIdentity identity_;
  DataSource* input_ = nullptr;
  KSFContainer container_;
  SpeexInfo speex_;
  AudioFormatInfo::LoadedFormat format_;
  std::uint64_t audioLength_ = 0;
  double duration_ = 0;
  std::uint32_t channelMask_ = 0;
  std::uint32_t playableMask_ = 0;
  std::vector<int> playableChannels_;
  int videoH1_ = 0;
  int videoH2_ = 0;

  void LoadBookmarks();

  NotesModel notes_;
  ParticipantList participants_;
  PlaybackPlan plan_;                               // main thread
  std::shared_ptr<const PlaybackPlan> readerPlan_;  // the frame reader's thread
  DockNota docketTemplate_;                         // the formatter refers to it
  std::unique_ptr<DockNotaTextFormatter> docketFormatter_;
  bool caseInfoChanged_ = false;
  bool bookmarksChanged_ = false;
  // What the recording held when this object last read or saved it (the
  // base of a merge): the bookmarks as the notes model gives them back and
  // the case notes.
  BookmarkList baseBookmarks_;
  CaseNotes baseNotes_;
  std::uint32_t saveLockWaitMs_ = kSaveLockWaitMs;
  SaveProblem lastSaveProblem_ = SaveProblem::kNone;
  bool lastSaveMerged_ = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> renumbered_;

  std::uint64_t lastUnitStart_ = 0;
  std::int64_t sampleCounter_ = 0;
  std::int64_t seekTarget_ = 0;
  mutable TimedMutex streamLock_;
  // No stream is shown until a window asks for it.
  std::uint8_t requestedStreams_ = 0;
  std::uint8_t activeStreams_ = 0;
  VideoFrameHeader lastHeader_;
  std::vector<std::uint8_t> picture_;
  std::vector<std::uint8_t> scratch_;  // frame buffer of the time look-ups
};
