/*
 * Opens a recording held in a KSF container and checks its version and Speex audio format. It then
 * builds the bookmark, participant and video models and a playback plan, and serves frame-by-frame
 * reading and mapping between time and data offset for playback and seeking. Analysis runs under a
 * file lock: it first undoes an interrupted save through the journal, then reads the container,
 * through the write handle when there is one. Saving takes an exclusive lock and writes the
 * changed chunks. If another program saved in between, it merges bookmarks and case notes
 * three-way against the base kept at open or at the last save, and writes again. Time-mapping
 * methods scan ahead under a ReaderMark, which restores the input position and sample counter so
 * playback is not disturbed.
 */
#include "KSFCore/container/KSFFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>

#include "KSFCore/annotations/AnnotationMerge.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/conference/ParticipantChunk.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/DataSource.h"
#include "KSFCore/io/SaveJournal.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CFileLock.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

constexpr const char* kSrcPath = "KSFCore/KSFFile";
// Each tag marks the step where a failure was recorded (through SetErr, AddPoint or
// SetOrAddPoint), so a logged error names the step that failed.
constexpr const char* kTagContainer = "KFILCONTAINR001";
constexpr const char* kTagVersion = "KFILVERSION0002";
constexpr const char* kTagSeek = "KFILSEEKDATA003";
constexpr const char* kTagCaught = "KFILCAUGHTEX004";
constexpr const char* kTagFormat = "KFILAUDIOFMT005";
constexpr const char* kTagNotSpeex = "KFILNOTSPEEX006";
constexpr const char* kTagChannels = "KFILCHANNELS007";
constexpr const char* kTagSpeex = "KFILSPEEXSET008";
constexpr const char* kTagRecover = "KFILRECOVERY009";
constexpr const char* kTagSave = "KFILSAVECHNG010";
constexpr const char* kTagOpenLock = "KFILOPENLOCK011";
constexpr const char* kTagSaveLock = "KFILSAVELOCK012";
constexpr const char* kTagMerge = "KFILMERGEDSK013";
constexpr const char* kTagConflict = "KFILCONFLICT014";
constexpr const char* kTagDuration = "KFILDURATION015";

// Compressed pictures beyond this size come only from damaged records; they
// are skipped instead of being read into memory.
constexpr std::uint32_t kMaxPictureBytes = 64u << 20;

// Compares exactly 8 bytes, which is the full length of the record tags passed in; callers check
// that at least 8 bytes are available at p first.
bool Tag(const std::uint8_t* p, const char* tag) {
  return std::memcmp(p, tag, 8) == 0;
}

// Little-endian decode that gives the same result on any host byte order; for example, bytes 10 00
// 00 00 give 16.
std::uint32_t U32At(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Takes byte i of the code, with 0 being the lowest, so the log shows the four characters in file
// order; non-printable bytes become spaces to keep the log line readable.
char Printable(std::uint32_t fourcc, int i) {
  const auto c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  return c >= 32 && c <= 126 ? c : ' ';
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle and analysis

KSFFile::KSFFile(CReleaseModeDebug* logger, AppIdentity identity)
    : logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      identity_(std::move(identity)),
      container_(logger_),
      readerPlan_(std::make_shared<const PlaybackPlan>()) {}

KSFFile::~KSFFile() = default;

// Returns the object to its just-constructed state so AnalyzeSource can reuse it for another
// input. The reader plan becomes a fresh empty plan rather than null, so readers can always
// dereference it.
void KSFFile::ResetFile() {
  container_.Reset();
  if (writeSource_) {
    writeSource_->CloseQuietly();
    writeSource_.reset();
  }
  for (auto& v : video_) v.reset();
  speex_.Release();
  input_ = nullptr;
  format_ = {};
  audioLength_ = 0;
  duration_ = 0;
  channelMask_ = playableMask_ = 0;
  playableChannels_.clear();
  participants_.Clear();
  plan_.Clear();
  readerPlan_ = std::make_shared<const PlaybackPlan>();
  caseInfoChanged_ = bookmarksChanged_ = false;
  baseBookmarks_ = {};
  baseNotes_ = {};
  lastSaveProblem_ = SaveProblem::kNone;
  lastSaveMerged_ = false;
  renumbered_.clear();
  videoH1_ = videoH2_ = 0;
  sampleCounter_ = seekTarget_ = 0;
  lastHeader_ = {};
}

void KSFFile::OpenWriteSource() {}

// The caller keeps stream within [0, kMaxVideoStreams); any store already in that slot is
// replaced.
void KSFFile::CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height) {
  auto& slot = video_[static_cast<std::size_t>(stream)];
  slot = std::make_unique<VideoData>(stream, this);
  slot->SetUpStream(desc, width, height);
}

// Counts the set bits of the recording's own channel mask; for example, 0x5 gives 2.
int KSFFile::ChannelCount() const {
  return std::popcount(channelMask_);
}

// Size of the largest frame the reader can assemble: one block per channel of the recording's own
// and the participants' channels together. For example, (0x3 | 0x4) with blockAlign 20 gives 60
// bytes.
std::size_t KSFFile::MaxFrameBytes() const {
  return static_cast<std::size_t>(std::popcount(channelMask_ | playableMask_)) *
         format_.fields.blockAlign;
}

// Rounds to the nearest millisecond, and exact halves go toward zero. For example, 1.2345 s is
// 1234.5 ms, floor(1234.999999) gives 1234, so the result is 1.234 s; -1.2345 s likewise gives
// -1.234 s.
double KSFFile::RoundMs(double seconds) {
  const double ms = seconds * 1000.0;
  return (seconds >= 0 ? std::floor(ms + 0.499999) : std::ceil(ms - 0.499999)) / 1000.0;
}

bool KSFFile::LoadAudioFormat(COneErrInfo& rec) {
  std::string logLine;
  const bool ok = container_.Format().LoadFormat(format_, logLine, &rec);
  // The loader's log line is written even when loading fails.
  if (!logLine.empty()) logger_->Output(0, logLine.c_str());
  if (!ok) {
    rec.SetOrAddPoint(kTagFormat);
    rec.SetText(kTextBadFormat);
    return false;
  }
  const KSFContainer& c = container_;
  // Before the frame index existed, a recording may derive its length from the payload: DataSize
  // divided by the channel count, so 96000 bytes over 2 channels gives 48000. Otherwise the
  // index's audioLength is used.
  audioLength_ = c.Version() < KSFVersion::kFrameIndex && c.LengthFromPayload() &&
                         c.Format().ChannelCount() > 0
                     ? c.DataSize() / static_cast<std::uint64_t>(c.Format().ChannelCount())
                     : c.Index().audioLength;
  const std::uint32_t rate = format_.fields.avgBytesPerSec;
  // A zero byte rate gives a zero duration instead of a division by zero; 48000 bytes at 2000
  // bytes/s gives 24.000 s.
  duration_ = rate == 0 ? 0.0 : RoundMs(static_cast<double>(audioLength_) / rate);
  // A tiny byte rate or a huge length claimed by the index would make the
  // counts of samples, bytes and ticks derived from them overflow.
  if (audioLength_ > static_cast<std::uint64_t>(INT64_MAX) || !(duration_ <= kMaxDurationSeconds)) {
    rec.SetErr(kTagDuration, 0, nullptr,
               FormatStr("length=%llu bytes at %u bytes/s",
                         static_cast<unsigned long long>(audioLength_), rate)
                   .c_str());
    // This code makes AnalyzeSource replace the text shown to the user with the generic
    // invalid-file text.
    rec.SetCode(kErrDamagedFile);
    return false;
  }
  logger_->Printf(0, "Duration: %s", TimeStamps::PositionText(duration_ * 1000.0, 3).c_str());

  // Only Speex audio is accepted. This test comes after the duration check, so a damaged length is
  // reported before an unsupported codec.
  if (format_.fields.formatTag != AudioFormatInfo::kTagSpeex) {
    rec.SetErr(kTagNotSpeex, 0, kTextNotSpeex, nullptr);
    return false;
  }
  channelMask_ = c.Format().channelMask;
  const int count = ChannelCount();
  // Two separate limits apply: the format's own channel field must be below 33, and the mask may
  // use only its low 16 bits, the same bits Analyze turns into playableChannels_.
  if (format_.fields.channels >= 33) {
    rec.SetErr(kTagChannels, 0, FormatStr(kTextChannels, format_.fields.channels).c_str(), nullptr);
    return false;
  }
  if ((channelMask_ & 0xFFFF0000u) != 0) {
    logger_->Printf(0, "!!! unsupp number of channels (%d)", count);
    rec.SetErr(kTagChannels, 0, FormatStr(kTextChannels, count).c_str(), nullptr);
    return false;
  }
  return true;
}

// Stream numbers at or above kMaxVideoStreams get no store, so Video() returns null for them and
// ReadVideoRecord skips their records.
void KSFFile::LoadVideoStreams() {
  const int v = Version();
  for (const KSFContainer::VideoStream& s : container_.Streams()) {
    const VideoStreamDesc& d = s.desc;
    logger_->Printf(0, "Vid stream %i%s: codec=[%s]; fcc=[%c%c%c%c] %ix%i, %i fps, %i bit",
                    static_cast<int>(s.number), d.remoteConference ? " (PTC)" : "",
                    d.codecName.c_str(), Printable(d.fourCC, 0), Printable(d.fourCC, 1),
                    Printable(d.fourCC, 2), Printable(d.fourCC, 3), d.width, d.height, d.frameRate,
                    static_cast<int>(d.bitsPerPixel));
    if (s.number < kMaxVideoStreams) {
      CreateVideoData(static_cast<int>(s.number), d, d.width, d.height);
    } else {
      logger_->Printf(0, "!!! Vid stream %u beyond the %d frame stores: not shown", s.number,
                      kMaxVideoStreams);
    }
  }
  // The record header sizes depend only on the version; they are needed
  // whenever any stream exists, not only stream 0.
  if (!container_.Streams().empty()) {
    // h1 is the offset of the key-frame byte in a record header, and h2 is the full header length,
    // whose last 4 bytes hold the picture size. For the newest layout that is 20 + 9 = 29, with
    // the size in bytes 25 to 28.
    videoH1_ = v < KSFVersion::kVideoLayout ? 34 : 20;
    // Each of the enciphered flag, the stream number and the decoder value
    // added to the record header.
    videoH2_ = videoH1_ + (v < KSFVersion::kProtection      ? 5
                           : v < KSFVersion::kStreamNumbers ? 6
                           : v < KSFVersion::kDecoderValue  ? 7
                                                            : 9);
  }
}

// Needs input_ set. Everything the container rewrites on save is read inside the locked block; the
// checks and models that follow use only what was read there.
bool KSFFile::Analyze(COneErrInfo& rec) {
  DataSource& input = *input_;
  logger_->Printf(0, "KSFFile::AnalyzeSource [%s](rem=%d, len=%lld)", input.GetFilePath().c_str(),
                  input.IsRemote() ? 1 : 0, static_cast<long long>(input.GetDataSize()));
  logger_->Printf(0, "CanWrite=%i", writeSource_ ? 1 : 0);

  {
    // What a save rewrites is read while no other program saves (a save
    // holds the lock until its journal is gone): never half of another
    // program's save, and never its journal taken for an interrupted one.
    // Repairing needs the lock that excludes everyone.
    CFileLock lock;
    // Remote sources are not locked, reopened or recovered.
    if (!input.IsRemote()) {
      // Exclusive mode is taken when the file can be written, because journal recovery may rewrite
      // it.
      const CFileLock::Mode lockMode =
          writeSource_ ? CFileLock::Mode::kExclusive : CFileLock::Mode::kShared;
      if (!lock.Acquire(input.GetFilePath(), lockMode, saveLockWaitMs_, &rec)) {
        // When another program holds the lock, the text names the file instead of giving a generic
        // failure.
        if (CFileLock::IsBusy(rec))
          rec.SetText(FormatStr(kTextOpenBusy, NameOf(input.GetFilePath()).c_str()));
        rec.AddPoint(kTagOpenLock);
        return false;
      }
      if (lock.Unsupported()) logger_->Output(0, "The file system has no file locks");
      // The sources took the file's length when they opened, perhaps in the
      // middle of another program's save: they take it again now.
      ErPr_ERR_DESCR reopenErr;
      if ((writeSource_ && !writeSource_->OpenForWrite(false, &reopenErr)) ||
          !input.OpenForRead(&reopenErr)) {
        rec.SetErrFromDescr(reopenErr, kTagOpenLock, nullptr, nullptr);
        return false;
      }
    }

    // A save that was interrupted is undone before anything is read.
    bool repaired = false;
    // Recovery gets the write source, which is null for a read-only open.
    if (!input.IsRemote() &&
        !SaveJournal::Recover(writeSource_.get(), input.GetFilePath(), rec, &repaired)) {
      rec.AddPoint(kTagRecover);
      return false;
    }
    if (repaired) {
      // Both handles took the file's length when they opened.
      logger_->Output(0, "Interrupted save undone");
      ErPr_ERR_DESCR reopenErr;
      // Recovery may have changed the file's length, so both handles are opened again.
      if (!writeSource_->OpenForWrite(false, &reopenErr) || !input.OpenForRead(&reopenErr)) {
        rec.SetErrFromDescr(reopenErr, kTagRecover, nullptr, nullptr);
        return false;
      }
    }

    // The container is read through the write handle when one exists, so a later save uses the
    // same handle.
    IMPfFile* source = writeSource_ ? static_cast<IMPfFile*>(writeSource_.get()) : &input;
    const int mode = writeSource_ ? KSFContainer::kModeReadWrite : KSFContainer::kModeRead;
    if (!container_.ReadContainer(source, input.GetFilePath(), mode, identity_, &rec)) {
      rec.AddPoint(kTagContainer);
      return false;
    }
  }

  const int v = container_.Version();
  // The version is checked only after the container has been read, outside the lock.
  if (v < kMinVersion || v > kMaxVersion) {
    rec.SetErr(kTagVersion, 0, nullptr, nullptr);
    rec.SetCode(kErrUnsupportedVersion);
    return false;
  }
  logger_->Printf(0, "KSF file vers: %d.%d", container_.Major(), container_.Minor());

  // The order matters: the format must come first because bookmarks and participants take their
  // BookmarkFormat from format_.
  if (!LoadAudioFormat(rec)) return false;
  if (v >= KSFVersion::kProtection) container_.Protection().LogIfProtected(logger_);
  LoadBookmarks();
  // This starts from the recording's own channels; LoadParticipants widens the mask.
  playableMask_ = channelMask_;
  // Participants may add stream listings, which must happen before LoadVideoStreams creates the
  // stores.
  if (v >= KSFVersion::kConference) LoadParticipants();
  if (v >= KSFVersion::kFrameIndex) LoadVideoStreams();
  // The plan needs notes_ and participants_ already built; the reader then gets an immutable copy
  // of it.
  RefreshPlan();
  AdoptReaderPlan(PlanSnapshot());

  // The decoder is set up for the recording's own channel count, not the playable one.
  if (!speex_.SetUp(format_.record.data(), format_.recordSize, ChannelCount(), false, rec)) {
    logger_->Output(0, rec.GetText().c_str());
    rec.AddPoint(kTagSpeex);
    rec.SetText(kTextBadFormat);
    return false;
  }
  logger_->Output(0, speex_.Description().c_str());
  playableChannels_.clear();
  // Lists the bit indices of the playable mask; for example, 0x0B gives {0, 1, 3}.
  for (int bit = 0; bit < 16; ++bit) {
    if ((playableMask_ >> bit) & 1u) playableChannels_.push_back(bit);
  }
  for (const std::string& line : container_.NotesConfiguration().Template().LogLines()) {
    logger_->Output(0, line.c_str());
  }

  ErPr_ERR_DESCR seekErr;
  // Leaves the reader at the payload start, so DataPos reads 0.
  if (!input.SeekToOffset(static_cast<std::int64_t>(container_.DataStart()), &seekErr)) {
    logger_->Printf(0, "!!! m_pInputSource->SeekToOffset(%lld) failed",
                    static_cast<long long>(container_.DataStart()));
    rec.SetErrFromDescr(seekErr, kTagSeek, nullptr, nullptr);
    rec.SetCode(kErrInvalidFile);
    rec.SetText(kTextInvalid);
    return false;
  }
  // With the seek target at zero, pictures are shown from the very start.
  sampleCounter_ = seekTarget_ = 0;
  return true;
}

// A non-null input resets the object and adopts that input. A null input analyses the current
// input again without a reset, and fails with "no input" if there is none. CFailureEdge turns
// exceptions into a failed record.
bool KSFFile::AnalyzeSource(DataSource* input, COneErrInfo* err) {
  COneErrInfo rec(logger_);
  const bool ok = CFailureEdge(kTagCaught, logger_).Catch(rec, [&](COneErrInfo&) -> bool {
    if (input != nullptr) {
      ResetFile();
      input_ = input;
      OpenWriteSource();
    }
    if (input_ == nullptr) {
      rec.SetErr(kTagCaught, 0, nullptr, "no input");
      return false;
    }
    return Analyze(rec);
  });
  if (ok) return true;

  // What the user is told, unless a later step already said it.
  if (rec.kind == kErrKindProgram && rec.code == kErrUnsupportedVersion) {
    rec.SetText(FormatStr(kTextUnsupportedVersion, container_.Major(), container_.Minor()));
  } else if (rec.kind != kErrKindSystem && rec.GetText().empty()) {
    rec.SetText(kTextInvalid);
  } else if (rec.kind == kErrKindProgram && rec.code == kErrDamagedFile) {
    rec.SetText(kTextInvalid);
  }
  // Copies the record to err when one is given and returns the result.
  return COneErrInfo::Finish(err, rec);
}

void KSFFile::LoadBookmarks() {
  BookmarkList& list = container_.Bookmarks();
  const int v = Version();
  // A recording without a bookmark chunk still needs its format for the
  // bookmarks the user adds.
  list.format = BookmarkFormat::FromWave(format_.fields);
  // Only versions in the old-seal range need positions recomputed from data offsets.
  if (v >= BookmarkList::kOldSealMinVersion && v < BookmarkList::kOldSealEndVersion) {
    // Old seal markers carry only a data offset: their positions follow
    // from the time of that offset. The reader stands at the payload start.
    SeekData(0);
    list.RecomputeOldSealPositions(
        v, [this](std::uint64_t offset) { return TimeOfDataPos(offset); },
        format_.fields.blockAlign, audioLength_);
  }
  // notes_ keeps a raw pointer to the formatter, so the formatter is replaced only together with a
  // new notes_ model, as here.
  docketTemplate_ = container_.NotesConfiguration().Template();
  docketFormatter_ = std::make_unique<DockNotaTextFormatter>(docketTemplate_);
  notes_ = NotesModel();
  notes_.SetDocketFormatter(docketFormatter_.get());
  notes_.Build(list, NotesModel::kAllKinds, v);
  // The merge base is kept only when the file can be saved, since only a save merges.
  if (writeSource_) {
    baseBookmarks_ = notes_.ToBookmarkList();
    baseNotes_ = container_.Notes();
  }
}

void KSFFile::LoadParticipants() {
  participants_.Build(container_.ParticipantRecords(), BookmarkFormat::FromWave(format_.fields));
  // Participant channels join the playable mask, which sizes the frames the reader expects.
  playableMask_ = channelMask_ | participants_.ChannelMask();
  logger_->Output(0, ParticipantList::ChannelMaskLogLine(participants_.ChannelMask()).c_str());
  // Streams that participants name join the recording's own (numbers it
  // already has stay as they are).
  for (const ParticipantList::NamedStream& named : participants_.NamedStreams()) {
    // A linear search over the listed streams is enough for the few streams a recording holds.
    bool present = false;
    for (const KSFContainer::VideoStream& s : container_.Streams())
      present |= s.number == named.number;
    if (!present) container_.AddStream({named.number, named.desc});
  }
}

// Copies plan_ into a new immutable object, so a reader holding an older snapshot is not affected
// by later edits to plan_.
std::shared_ptr<const PlaybackPlan> KSFFile::PlanSnapshot() const {
  return std::make_shared<const PlaybackPlan>(plan_);
}

// A null snapshot is ignored and the current one is kept.
void KSFFile::AdoptReaderPlan(std::shared_ptr<const PlaybackPlan> plan) {
  if (plan) readerPlan_ = std::move(plan);
}

// Rebuilt from scratch from the data size, the notes' areas and the participants.
void KSFFile::RefreshPlan() {
  plan_.Clear();
  plan_.SetDataSize(container_.DataSize());
  plan_.SetAreas(notes_);
  plan_.SetParticipants(participants_);
}

// If a seal area covers the current position, reports its start and end with their times and moves
// the reader past it. Otherwise returns false and leaves the reader where it was; TimeOfDataPos
// restores the position itself.
bool KSFFile::SkipSealArea(std::uint64_t* r, double* rTime, std::uint64_t* end, double* endTime) {
  *r = DataPos();
  const auto area = readerPlan_->SealAreaAt(*r);
  if (!area) return false;
  *rTime = TimeOfDataPos(*r);
  *end = area->end;
  *endTime = TimeOfDataPos(area->end);
  SeekData(area->end);
  return true;
}

// Like SkipSealArea but for skip areas, and the reader is not moved: the caller decides what to
// do.
bool KSFFile::RedactionAt(std::uint64_t* r, double* rTime, std::uint64_t* end, double* endTime) {
  *r = DataPos();
  const auto area = readerPlan_->SkipAreaAt(*r);
  if (!area) return false;
  *rTime = TimeOfDataPos(*r);
  *end = area->end;
  *endTime = TimeOfDataPos(area->end);
  return true;
}

// ---------------------------------------------------------------------------
// Saving

void KSFFile::PrepareSave() {
  const int v = Version();
  // The case notes live in the container itself; the edit history and the
  // conference records hand their chunks over as their models are read.
  if (notes_.bookmarksModified() || notes_.sealRowsModified() || bookmarksChanged_) {
    const BookmarkList list = notes_.ToBookmarkList();
    std::vector<std::uint8_t> chunk;
    // An empty list leaves no "mark" chunk. A list that cannot be written
    // throws (no record is given): the save fails and the flags stay set.
    if (list.records.empty() || list.Write(v, chunk, nullptr, nullptr)) {
      // An empty list writes an empty chunk under the same name.
      container_.SetChunkBytes("mark", list.records.empty() ? std::vector<std::uint8_t>{} : chunk);
    }
  }
  // The participant chunk is rebuilt only for versions whose rules say so, and only when
  // participants exist.
  if (ChunkRules::Of(ChunkRules::Kind::kPtci).rebuilt.Holds(v) && !participants_.Empty()) {
    std::vector<std::uint8_t> chunk;
    if (ParticipantChunk::Write(participants_.Records(), v, chunk, nullptr)) {
      container_.SetChunkBytes("ptci", std::move(chunk));
    }
  }
  // Written only when it differs: the frame reader may be reading the index.
  if (ChunkRules::Of(ChunkRules::Kind::kTabl).rebuilt.Holds(v) &&
      container_.Index().audioLength != audioLength_) {
    container_.Index().audioLength = audioLength_;
  }
}

std::string KSFFile::FileName() const {
  return NameOf(container_.Path());
}

// Only '/' counts as a separator: "a/b/c.ksf" gives "c.ksf", and a path without one is returned
// whole.
std::string KSFFile::NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Maps an id from before the last merged save to the number it was saved under; an id that was not
// renumbered comes back unchanged, and the first match wins.
std::uint32_t KSFFile::SavedId(std::uint32_t id) const {
  for (const auto& [before, after] : renumbered_) {
    if (before == id) return after;
  }
  return id;
}

// Returns true without writing, and with *wrote false, when nothing needs saving (unless forced)
// or the file was opened read-only.
bool KSFFile::SaveChanges(bool* wrote, bool force, COneErrInfo* err) {
  if (wrote != nullptr) *wrote = false;
  if (!force && !NeedsSave()) return true;
  if (!writeSource_) return true;
  logger_->Output(0, "Save file start");
  // The problem state describes only the latest save attempt.
  lastSaveProblem_ = SaveProblem::kNone;
  lastSaveMerged_ = false;
  renumbered_.clear();
  COneErrInfo rec(logger_);
  bool ok = false;
  // Exceptions, such as a bookmark list that cannot be written, become the error record, and ok
  // stays false.
  try {
    ok = SaveLocked(rec);
    if (!ok) {
      rec.AddPoint(kTagSave);
      logger_->Output(0, rec.DescrLogLine("Err save: ").c_str());
    }
  } catch (...) {
    ErPr_ERR_DESCR descr;
    if (ConvertCaught(std::current_exception(), descr, logger_, kSrcPath, __LINE__)) {
      rec.SetErrFromDescr(descr, kTagSave, nullptr, nullptr);
    } else {
      rec.SetErr(kTagSave, 0, nullptr, "unknown failure");
    }
  }
  // After a successful save the change flags are cleared, and what was written becomes the base
  // for the next merge.
  if (ok) {
    caseInfoChanged_ = bookmarksChanged_ = false;
    notes_.ClearModified();
    // What the file holds now: the base of the next merge.
    baseBookmarks_ = notes_.ToBookmarkList();
    baseNotes_ = container_.Notes();
    if (wrote != nullptr) *wrote = true;
  } else if (lastSaveProblem_ == SaveProblem::kNone) {
    lastSaveProblem_ = SaveProblem::kFailed;
  }
  logger_->Printf(0, "Save file end: %i", ok ? 1 : 0);
  if (!ok && err != nullptr) *err = rec;
  return ok;
}

// Saves at most twice: once directly, and once more after merging if another program changed the
// file in between. A second failure is returned as it is.
bool KSFFile::SaveLocked(COneErrInfo& rec) {
  // Held until this function ends, whichever way: the journal is gone by then.
  CFileLock lock;
  if (!lock.Acquire(container_.Path(), CFileLock::Mode::kExclusive, saveLockWaitMs_, &rec)) {
    if (CFileLock::IsBusy(rec)) {
      lastSaveProblem_ = SaveProblem::kBusy;
      rec.SetText(FormatStr(kTextSaveBusy, FileName().c_str()));
    }
    rec.AddPoint(kTagSaveLock);
    return false;
  }
  if (lock.Unsupported()) logger_->Output(0, "The file system has no file locks");
  // Changed chunks are written into the container before it is saved.
  PrepareSave();
  bool changedOnDisk = false;
  if (container_.SaveContainer(&rec, &changedOnDisk)) return true;
  // A failure not caused by a change on disk is returned as it is.
  if (!changedOnDisk) return false;
  logger_->Output(0, "The recording was saved by another program: merging");
  // Clears the first attempt's error so only the merge or the second save can report one.
  rec.Reset();
  if (!MergeWithDisk(rec)) return false;
  // The merge rebuilt the notes and set the change flags, so the chunks are prepared again.
  PrepareSave();
  return container_.SaveContainer(&rec, &changedOnDisk);
}

// Reads the copy on disk without a handle and merges only annotations; the audio must match
// exactly.
bool KSFFile::MergeWithDisk(COneErrInfo& rec) {
  const int v = Version();
  KSFContainer disk(logger_);
  if (!disk.ReadContainer(nullptr, container_.Path(), KSFContainer::kModeRead, identity_, &rec)) {
    rec.AddPoint(kTagMerge);
    return false;
  }
  const std::string name = FileName();
  const KSFContainer& mine = container_;
  // A different version, data start or data size means the audio itself changed, which annotations
  // alone cannot reconcile.
  if (disk.Version() != v || disk.DataStart() != mine.DataStart() ||
      disk.DataSize() != mine.DataSize()) {
    lastSaveProblem_ = SaveProblem::kConflict;
    rec.SetErr(kTagConflict, 0, FormatStr(kTextSaveReplaced, name.c_str()).c_str(),
               FormatStr("version %d, audio %llu+%llu; was %d, %llu+%llu", disk.Version(),
                         static_cast<unsigned long long>(disk.DataStart()),
                         static_cast<unsigned long long>(disk.DataSize()), v,
                         static_cast<unsigned long long>(mine.DataStart()),
                         static_cast<unsigned long long>(mine.DataSize()))
                   .c_str());
    return false;
  }
  // The other program's bookmarks in the form the notes model gives back,
  // as the base and this program's list are.
  BookmarkList theirs;
  {
    BookmarkList read = disk.Bookmarks();
    read.format = BookmarkFormat::FromWave(format_.fields);
    NotesModel model;
    model.Build(read, NotesModel::kAllKinds, v);
    theirs = model.ToBookmarkList();
  }
  const CaseNotes theirNotes = disk.Notes();
  AnnotationMerge::Result merged;
  // Three-way merge: the base kept at open or last save, this program's current list and notes,
  // and the disk's list and notes.
  if (!AnnotationMerge::Merge(baseBookmarks_, notes_.ToBookmarkList(), theirs, baseNotes_,
                              mine.Notes(), theirNotes, v, merged)) {
    lastSaveProblem_ = SaveProblem::kConflict;
    std::string text;
    // Case-note conflicts and running out of bookmark numbers have their own texts; other
    // conflicts name the bookmark id.
    switch (merged.conflict) {
      case AnnotationMerge::Conflict::kCaseNotes:
        text = FormatStr(kTextSaveConflictNotes, name.c_str());
        break;
      case AnnotationMerge::Conflict::kNoSequenceLeft:
        text = FormatStr(kTextSaveNoNumbers, name.c_str());
        break;
      default:
        text = FormatStr(kTextSaveConflict, merged.conflictId, name.c_str());
        break;
    }
    rec.SetErr(kTagConflict, 0, text.c_str(),
               merged.conflict == AnnotationMerge::Conflict::kCaseNotes
                   ? "case notes changed on both sides"
                   : FormatStr("bookmark id=%u (0x%08X) changed on both sides", merged.conflictId,
                               merged.conflictId)
                         .c_str());
    return false;
  }
  // The disk's remaining chunks are taken over, and the merged notes and bookmarks are laid on
  // top.
  container_.AdoptTail(std::move(disk));
  container_.Bookmarks().format = BookmarkFormat::FromWave(format_.fields);
  container_.Notes() = merged.notes;
  notes_.Build(merged.bookmarks, NotesModel::kAllKinds, v);
  RefreshPlan();
  // The disk's content becomes the base, since it is what the file holds until this save succeeds.
  baseBookmarks_ = std::move(theirs);
  baseNotes_ = theirNotes;
  // The flags come from the merge so PrepareSave rewrites only what the merge changed.
  caseInfoChanged_ = merged.notesChanged;
  bookmarksChanged_ = merged.bookmarksChanged;
  renumbered_ = std::move(merged.renumbered);
  lastSaveMerged_ = true;
  logger_->Printf(0, "Merged with the other program's save: %zu bookmarks, %zu renumbered",
                  merged.bookmarks.records.size(), renumbered_.size());
  return true;
}

// ---------------------------------------------------------------------------
// Frame reader

std::uint32_t KSFFile::ParticipantMaskAt(std::uint64_t offset) const {
  return readerPlan_->ParticipantMaskAt(offset);
}

// Offset relative to the payload start; a position before it counts as 0.
std::uint64_t KSFFile::DataPos() const {
  const std::int64_t pos = input_->GetCurrentOffset();
  const auto start = static_cast<std::int64_t>(container_.DataStart());
  return pos > start ? static_cast<std::uint64_t>(pos - start) : 0;
}

// The error details are dropped; callers see only success or failure.
bool KSFFile::SeekData(std::uint64_t offset) {
  ErPr_ERR_DESCR ignored;
  return input_->SeekToOffset(static_cast<std::int64_t>(container_.DataStart() + offset), &ignored);
}

// After a jump over an area, the counter is set to the caller's sample count and each video store
// is told to resume.
void KSFFile::ResumeAfterArea(std::int64_t s) {
  sampleCounter_ = s;
  for (auto& store : video_) {
    if (store) store->ResumeAfterJump();
  }
}

// Undoes the last read: the reader returns to the last unit's start and the counter drops one
// packet's samples.
bool KSFFile::PutBackLastFrame() {
  if (!SeekData(lastUnitStart_)) return false;
  sampleCounter_ -= speex_.SamplesPerPacket();
  return true;
}

// An offset equal to DataSize, which is the end of the data, is allowed.
bool KSFFile::SkipTo(std::uint64_t dataOffset) {
  if (dataOffset > container_.DataSize()) return false;
  return SeekData(dataOffset);
}

VideoData* KSFFile::Video(int stream) const {
  return stream >= 0 && stream < kMaxVideoStreams ? video_[static_cast<std::size_t>(stream)].get()
                                                  : nullptr;
}

bool KSFFile::HasVideo() const {
  return !container_.Streams().empty();
}

// The requested set takes effect at the next SeekFrame, which copies it into activeStreams_.
void KSFFile::SetEnabledStreams(std::uint8_t streams) {
  TimedMutexGuard guard(streamLock_);
  requestedStreams_ = streams;
}

std::uint8_t KSFFile::EnabledStreams() const {
  TimedMutexGuard guard(streamLock_);
  return requestedStreams_;
}

// Loops over units until it returns an audio frame or a playing video record, skipping
// attachments, markers and participant records along the way. Returns false at the end of the data
// or on any unit that cannot be parsed.
bool KSFFile::ReadNextFrame(std::uint8_t* buffer, std::size_t capacity, int mode,
                            std::uint32_t* activeMask, bool* videoFlag) {
  *activeMask = 0;
  *videoFlag = false;
  const int v = Version();
  const std::uint64_t dataSize = container_.DataSize();
  for (;;) {
    const std::uint64_t start = DataPos();
    if (start >= dataSize) return false;
    // The frame size depends on who is active here: an own mask of 0x1, participants 0x6 and
    // blockAlign 20 give 3 × 20 = 60 bytes.
    const std::uint32_t mask = channelMask_ | ParticipantMaskAt(start);
    const std::size_t length =
        static_cast<std::size_t>(std::popcount(mask)) * format_.fields.blockAlign;
    // A zero-length frame or a buffer too small for the frame ends the reading.
    if (length == 0 || length > capacity) return false;
    if (input_->ReadData(buffer, static_cast<std::uint32_t>(length)) != length) return false;

    // A record is told by its tag and the length field after it (16 bytes at
    // most). When an audio frame is shorter (a mono recording at a low rate),
    // the bytes after it are looked at too, and the reader goes back.
    const std::uint8_t* head = buffer;
    std::size_t have = length;
    std::uint8_t probe[16] = {};
    // For example, a 10-byte frame copies 10 bytes, reads up to 6 more into the probe, and then
    // seeks back to start + 10.
    if (length < sizeof probe) {
      std::memcpy(probe, buffer, length);
      if (length < dataSize - start) {
        const auto more = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(sizeof probe - length, dataSize - start - length));
        have += input_->ReadData(probe + length, more);
        if (!SeekData(start + length)) return false;
      }
      head = probe;
    }

    // An attachment carries its total length in 8 bytes after the tag, and that length must cover
    // at least its own 16-byte header.
    if (have >= 16 && Tag(head, "attx#bgn")) {
      ByteReader r(head + 8, 8);
      const std::uint64_t total = r.U64();
      if (total < 16 || total > dataSize - start || !SkipTo(start + total)) return false;
      continue;
    }
    if (v < KSFVersion::kFrameIndex) {
      // Older recordings hold nothing but audio frames and attachments.
    } else if (have >= 12 && HasVideo() && Tag(head, "cadr#bgn")) {
      if (!ReadVideoRecord(start, head, have, mode, videoFlag)) return false;
      if (*videoFlag) {
        lastUnitStart_ = start;
        return true;
      }
      continue;
    } else if (have >= 8 && (Tag(head, "audi#mrk") || Tag(head, "audi#crp"))) {
      if (!SkipTo(start + 8)) return false;
      continue;
    } else if (v >= KSFVersion::kConference && have >= 12 &&
               (Tag(head, "ptch#str") || Tag(head, "ptch#stp"))) {
      // The total is the 12-byte tag and length field plus the body length that follows.
      const std::uint64_t total = 12 + std::uint64_t{U32At(head + 8)};
      if (total > dataSize - start || !SkipTo(start + total)) return false;
      continue;
    }
    if (length > dataSize - start) return false;  // a frame cut by the end of the data
    // Only audio frames advance the sample counter.
    sampleCounter_ += speex_.SamplesPerPacket();
    lastUnitStart_ = start;
    *activeMask = mask;
    return true;
  }
}

bool KSFFile::ReadVideoRecord(std::uint64_t start, const std::uint8_t* head, std::size_t have,
                              int mode, bool* videoFlag) {
  const int v = Version();
  const std::uint64_t dataSize = container_.DataSize();
  // s is the total record size, counted from the start of the tag.
  const auto s = static_cast<std::int32_t>(U32At(head + 8));
  // A record that cannot even hold its own length field ends the reading:
  // there is no way to find the next unit.
  if (s < 12) return false;
  if (static_cast<std::uint64_t>(s) > dataSize - start) {
    if (mode != kReadAudio) logger_->Output(0, "Incomplete EOF cadr!");
    return false;
  }
  const std::uint64_t end = start + static_cast<std::uint64_t>(s);
  // Audio mode skips the whole record unparsed; videoFlag stays false, so ReadNextFrame moves on.
  if (mode == kReadAudio) return SkipTo(end);

  const auto h1 = static_cast<std::size_t>(videoH1_);
  const auto h2 = static_cast<std::size_t>(videoH2_);
  // The record must hold more than its header plus 8 bytes.
  if (static_cast<std::size_t>(s) <= h2 + 8) {
    logger_->Printf(0, "Inv. cadr (size=%i)!", s);
    return SkipTo(end);
  }
  // The frame header: from the bytes already read, the rest from the file.
  std::uint8_t header[48] = {};
  // 48 bytes cover the largest header, 34 + 9 = 43 bytes.
  std::memcpy(header, head, std::min(have, h2));
  if (have < h2) {
    if (!SeekData(start + have) ||
        input_->ReadData(header + have, static_cast<std::uint32_t>(h2 - have)) != h2 - have) {
      return false;
    }
  }
  const std::uint32_t z = U32At(header + h2 - 4);
  // For a valid record, s = h2 + z + 8; for example, h2 29 with a 1000-byte picture gives s 1037.
  if (h2 + std::uint64_t{z} + 8 != static_cast<std::uint64_t>(s)) {
    logger_->Printf(0, "Inv. cadr (sizeV=%i; sizeC=%i)!", s, static_cast<int>(z));
    return SkipTo(end);
  }
  VideoFrameHeader hdr;
  // The flag bytes follow h1 in order, and each one is read only from the version that added it.
  hdr.keyFrame = header[h1] != 0;
  hdr.encrypted = v >= KSFVersion::kProtection && header[h1 + 1] != 0;
  hdr.stream = v >= KSFVersion::kStreamNumbers ? header[h1 + 2] : 0;
  hdr.value = v >= KSFVersion::kDecoderValue
                  ? static_cast<std::uint16_t>(header[h1 + 3] | header[h1 + 4] << 8)
                  : 0;
  lastHeader_ = hdr;

  VideoData* store = Video(hdr.stream);
  if (store == nullptr) {
    logger_->Printf(0, "Inv. Vid stream Idx %i!", hdr.stream);
    return SkipTo(end);
  }
  bool enabled = false;
  // Only playing mode reads pictures. Header mode stops after lastHeader_ is set but still reports
  // a video record.
  if (mode == kReadPlaying) {
    TimedMutexGuard guard(streamLock_);
    enabled = (activeStreams_ >> hdr.stream) & 1u;
  }
  // Pictures above the size limit are skipped rather than read.
  if (enabled && z <= kMaxPictureBytes) {
    picture_.resize(z);
    if (have > h2) {
      // Part (or all) of the picture came with the frame-sized read.
      const std::size_t inBuffer = std::min<std::size_t>(have - h2, z);
      std::memcpy(picture_.data(), head + h2, inBuffer);
      if (inBuffer < z &&
          input_->ReadData(picture_.data() + inBuffer, static_cast<std::uint32_t>(z - inBuffer)) !=
              z - inBuffer) {
        logger_->Output(0, "Incomplete EOF cadr!");
        return false;
      }
    } else if (input_->ReadData(picture_.data(), z) != z) {
      logger_->Output(0, "Incomplete EOF cadr!");
      return false;
    }
    // The stream's listing says whether it is a conference stream; the
    // format a phase brings need not say so again.
    if (v >= KSFVersion::kPhaseStreams && store->FirstFormat().remoteConference) {
      const VideoStreamDesc* format = readerPlan_->StreamFormatAt(hdr.stream, start);
      if (format != nullptr && !(*format == store->CurrentFormat())) store->UpdateFormat(*format);
    }
    // Shown from the seek target on, and only where the redaction areas let
    // it. A picture inside a seal area is never shown: the reader meets one
    // after a picture just before the area, before the audio frame whose
    // check jumps the area.
    const bool notShown = sampleCounter_ < seekTarget_ ||
                          readerPlan_->SealAreaAt(start).has_value() ||
                          !PlaybackPlan::ShowsPicture(readerPlan_->PlayModeAt(start).mode);
    store->PushFrame(sampleCounter_, hdr, picture_.data(), z, notShown);
  }
  *videoFlag = true;
  // Moves past whatever remains of the record, including the trailing 8 bytes.
  return SkipTo(end);
}

// ---------------------------------------------------------------------------
// Time mapping

KSFFile::ReaderMark::ReaderMark(KSFFile& file)
    : file_(file),
      position_(file.input_->GetCurrentOffset()),
      sampleCounter_(file.sampleCounter_) {}

// Restores the input position and sample counter taken at construction, so time mapping can read
// ahead without moving playback.
KSFFile::ReaderMark::~ReaderMark() {
  ErPr_ERR_DESCR ignored;
  file_.input_->SeekToOffset(position_, &ignored);
  file_.sampleCounter_ = sampleCounter_;
}

// One block's duration in whole milliseconds; for example, blockAlign 20 at 1000 bytes/s gives 20
// ms.
std::int64_t KSFFile::FrameMs() const {
  const std::uint32_t rate = format_.fields.avgBytesPerSec;
  return rate == 0 ? 0
                   : std::llround(RoundMs(static_cast<double>(format_.fields.blockAlign) / rate) *
                                  1000.0);
}

// Reads in audio mode from `from`, adding blockAlign for each audio frame that ends at or before
// limit. Returns the bytes counted and the offset reached, and leaves the reader moved, so callers
// use a ReaderMark.
std::pair<std::uint64_t, std::uint64_t> KSFFile::CountFrames(std::uint64_t from,
                                                             std::uint64_t limit) {
  std::uint64_t counted = 0;
  std::uint64_t at = from;
  // At least 16 bytes, so the probe logic in ReadNextFrame always has room.
  scratch_.resize(std::max<std::size_t>(MaxFrameBytes(), 16));
  if (!SeekData(from)) return {0, from};
  std::uint32_t mask = 0;
  bool video = false;
  while (ReadNextFrame(scratch_.data(), scratch_.size(), kReadAudio, &mask, &video)) {
    const std::uint64_t after = DataPos();
    if (after > limit) break;
    counted += format_.fields.blockAlign;
    at = after;
  }
  return {counted, at};
}

// Offsets at or past the end give the full duration. Old versions and offset 0 scale directly by
// the rate. Otherwise the time comes from the nearest index entry at or before p plus the audio
// frames counted after it. For example, an entry at 5000 ms and 200 counted bytes at 2000 bytes/s
// give 5.1 s.
double KSFFile::TimeOfDataPos(std::uint64_t p) {
  if (p >= container_.DataSize()) return duration_;
  const std::uint32_t rate = format_.fields.avgBytesPerSec;
  if (rate == 0) return 0.0;
  if (p == 0 || Version() < KSFVersion::kFrameIndex) return RoundMs(static_cast<double>(p) / rate);
  const FrameIndex::Entry* entry = container_.Index().LastAtOrBefore(p);
  const std::uint32_t pa = entry != nullptr ? entry->pa : 0;
  const std::uint64_t pf = entry != nullptr ? entry->pf : 0;
  ReaderMark mark(*this);
  const std::uint64_t counted = CountFrames(pf, p).first;
  return pa / 1000.0 + RoundMs(static_cast<double>(counted) / rate);
}

std::uint64_t KSFFile::GetAtomBoundPos(double t, double* exact) {
  *exact = 0;
  // Times up to 0.1 s map to the payload start.
  if (t <= 0.1) return 0;
  const std::uint32_t rate = format_.fields.avgBytesPerSec;
  const std::uint32_t align = format_.fields.blockAlign;
  if (rate == 0 || align == 0) return 0;
  if (Version() < KSFVersion::kFrameIndex) {
    // Old versions scale the time and drop to a block boundary: 1.2345 s at 2000 bytes/s gives
    // 2469, then 2460 with align 20, which is 1.230 s.
    auto offset = static_cast<std::uint64_t>(std::floor(t * rate + 0.499999));
    offset -= offset % align;
    *exact = RoundMs(static_cast<double>(offset) / rate);
    return std::min(offset, container_.DataSize());
  }
  // Clamped to the largest 32-bit millisecond count the index can look up.
  const auto ms = static_cast<std::uint32_t>(std::min(std::floor(t * 1000.0), 4294967295.0));
  auto [indexTime, pos] = container_.Index().Lookup(ms);
  // Counted in whole milliseconds (each frame's duration is rounded to the
  // millisecond anyway): summing seconds would drift and stop a frame early
  // at exact times such as 1.5 s.
  const std::int64_t frameMs = FrameMs();
  const double limitMs = t * 1000.0 + 1e-6;
  std::int64_t timeMs = std::llround(indexTime * 1000.0);
  {
    ReaderMark mark(*this);
    scratch_.resize(std::max<std::size_t>(MaxFrameBytes(), 16));
    if (SeekData(pos)) {
      std::uint32_t mask = 0;
      bool video = false;
      // Adds a frame only while its end does not pass t. For example, with the index at 1.000 s,
      // 20 ms frames and t 1.05, it reads two frames and stops at 1.040, because 1.060 > 1.050.
      while (static_cast<double>(timeMs + frameMs) <= limitMs &&
             ReadNextFrame(scratch_.data(), scratch_.size(), kReadAudio, &mask, &video)) {
        timeMs += frameMs;
        pos = DataPos();
      }
    }
  }
  const double time = static_cast<double>(timeMs) / 1000.0;
  logger_->Printf(0, "KSFFile::GetAtomBoundPos (%6.3f->%6.3f)=%lld", t, time,
                  static_cast<long long>(pos));
  *exact = time;
  return pos;
}

// With video, walks back in 2-second windows from the audio boundary and keeps the latest key
// frame of each stream at or before it. It then starts from the earliest of these that is not
// enciphered, so every stream can decode from there.
std::uint64_t KSFFile::GetBytePos(double t, double* seconds) {
  *seconds = 0;
  if (t <= 0.1) return 0;
  if (Version() < KSFVersion::kFrameIndex) return GetAtomBoundPos(t, seconds);
  double atomTime = 0;
  const std::uint64_t atom = GetAtomBoundPos(t, &atomTime);
  std::uint64_t result = atom;
  double resultTime = atomTime;
  if (HasVideo()) {
    struct KeyFrame {
      bool found = false;
      std::uint64_t offset = 0;
      double time = 0;
      bool encrypted = false;
    };
    std::array<KeyFrame, kMaxVideoStreams> keys{};
    const std::int64_t frameMs = FrameMs();
    {
      ReaderMark mark(*this);
      std::uint64_t a = atom;
      // e is the start of the current window, in seconds, clamped at 0.
      double e = std::max(atomTime - 2.0, 0.0);
      scratch_.resize(std::max<std::size_t>(MaxFrameBytes(), 16));
      for (;;) {
        double tw = 0;
        const std::uint64_t w = GetAtomBoundPos(e, &tw);
        // The window that ended at the payload start was the last one.
        if (a < 1) break;
        // Done when no stream still needs a key frame; a remote-conference
        // stream whose participant is not active then shows nothing anyway.
        bool all = true;
        for (int i = 0; i < kMaxVideoStreams; ++i) {
          const VideoData* store = video_[static_cast<std::size_t>(i)].get();
          if (store != nullptr && !keys[static_cast<std::size_t>(i)].found &&
              !(store->FirstFormat().remoteConference &&
                !readerPlan_->StreamActiveAt(static_cast<std::uint32_t>(i), tw))) {
            all = false;
          }
        }
        if (all) break;
        if (!SeekData(w)) break;
        std::int64_t timeMs = std::llround(tw * 1000.0);
        std::uint32_t mask = 0;
        bool isVideo = false;
        for (;;) {
          // The unit at a itself is looked at: a key frame record there
          // starts exactly at the requested frame boundary.
          const std::uint64_t unitStart = DataPos();
          // Stops at the end of this window.
          if (unitStart > a) break;
          if (!ReadNextFrame(scratch_.data(), scratch_.size(), kReadHeaders, &mask, &isVideo)) {
            break;
          }
          if (isVideo) {
            // The record's own start: markers and other records read past
            // before it are not part of it.
            const std::uint64_t recordStart = lastUnitStart_;
            const VideoFrameHeader& h = lastHeader_;
            KeyFrame& k = keys[h.stream];
            if (h.keyFrame && h.stream < kMaxVideoStreams && video_[h.stream] &&
                (!k.found || recordStart > k.offset)) {
              k = {true, recordStart, static_cast<double>(timeMs) / 1000.0, h.encrypted};
            }
          } else {
            // Only audio frames advance the window's clock, so each key frame gets the time of the
            // audio before it.
            timeMs += frameMs;
          }
        }
        // A window starting at time 0 was the first one.
        if (tw == 0) break;
        // The next window ends where this one began.
        a = w;
        e = std::max(tw - 2.0, 0.0);
      }
    }
    bool chosen = false;
    for (const KeyFrame& k : keys) {
      // The earliest key frame is chosen, so every stream has a key frame at or after the start.
      if (k.found && !k.encrypted && (!chosen || k.offset < result)) {
        result = k.offset;
        resultTime = k.time;
        chosen = true;
      }
    }
    // Without a usable key frame, the reader starts at the audio boundary.
    if (!chosen) {
      result = atom;
      resultTime = atomTime;
    }
  }
  result = std::min(result, container_.DataSize());
  logger_->Printf(0, "KSFFile::GetBytePos (%6.3f->%6.3f)=%lld", t, resultTime,
                  static_cast<long long>(result));
  *seconds = resultTime;
  return result;
}

bool KSFFile::SeekFrame(std::int64_t s, std::int64_t* reached) {
  logger_->Printf(0, "KSFFile::SeekFrame %lld bgn", static_cast<long long>(s));
  const std::uint32_t rate = format_.fields.samplesPerSec;
  double x = 0;
  const std::uint64_t p = GetBytePos(rate == 0 ? 0.0 : static_cast<double>(s) / rate, &x);
  seekTarget_ = s;
  sampleCounter_ = static_cast<std::int64_t>(std::floor(rate * x + 0.499999));
  if (reached != nullptr) *reached = sampleCounter_;
  const bool ok = SeekData(p);

  std::uint8_t enabled = 0;
  {
    TimedMutexGuard guard(streamLock_);
    // The streams requested since the last seek become the ones pictures are read for.
    activeStreams_ = requestedStreams_;
    enabled = activeStreams_;
  }
  for (int i = 0; i < kMaxVideoStreams; ++i) {
    if (auto& store = video_[static_cast<std::size_t>(i)]) {
      // Each store restarts from the new counter, and whether it is enabled is taken from the new
      // set.
      store->Reposition(((enabled >> i) & 1u) != 0, sampleCounter_);
    }
  }
  logger_->Output(0, "KSFFile::SeekFrame end");
  logger_->Printf(0, "KSFFile::SeekFrame %lld->%lld end", static_cast<long long>(s),
                  static_cast<long long>(reached != nullptr ? *reached : -1));
  // Returns only whether the reader seek succeeded; the stores are repositioned either way.
  return ok;
}
