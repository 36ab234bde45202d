#pragma once
// The chunk-level state of one recording file: version, directory, the two
// regions around the audio payload that are held in memory, the trailer
// values, and the decoded contents of the chunks.
//
// File layout: a 16-byte header ("FLDRTVAS", major, minor), chunks framed by
// ChunkEnvelope, the directory ("head" block: 24-byte entries and a 20-byte
// terminator) and, from version 21.00, a 12-byte tail (A, B, checksum).
// Only the audio payload of the "data" chunk stays on disk.
//
// Owned by one KSFFile and used by one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KSFCore/annotations/AppIdentity.h"
#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/EditHistory.h"
#include "KSFCore/conference/ConferenceLog.h"
#include "KSFCore/conference/ParticipantRecord.h"
#include "KSFCore/container/ChunkRules.h"
#include "KSFCore/container/DirEntry.h"
#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/container/ProtectionInfo.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/formats/VideoStreamDesc.h"
#include "KSFCore/frames/FrameIndex.h"
#include "KSFCore/metadata/MetaChunk.h"
#include "KSFCore/metadata/NotesConfig.h"
#include "KSFCore/metadata/SessionList.h"
#include "KSFCore/metadata/SignatureList.h"

class COneErrInfo;
class CReleaseModeDebug;
class IMPfFile;
class CMPfFile;

class KSFContainer {
 public:
  static constexpr std::string_view kMagic = "FLDRTVAS";
  static constexpr std::size_t kFileHeaderBytes = 16;
  static constexpr std::int32_t kMaxMajor = 27;
  // From this version on the directory is followed by the 12-byte tail
  // (the same as KSFVersion::kTail, kept for the tools).
  static constexpr int kTailVersion = KSFVersion::kTail;
  static constexpr std::size_t kTailBytes = 12;
  static constexpr std::size_t kHeadTerminatorBytes = 20;

  // Open modes of the byte source.
  static constexpr int kModeRead = 0;
  static constexpr int kModeReadWrite = 2;

  // A part of the file held in memory.
  struct Region {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    bool Holds(std::uint64_t offset, std::uint64_t size) const;
  };

  // A video stream: its number (0..31 as the directory has it; frame
  // records address 0..7) and its descriptor.
  struct VideoStream {
    std::uint32_t number = 0;
    VideoStreamDesc desc;
  };

  // A chunk whose contents this container keeps as bytes (kinds whose
  // readers live elsewhere take them from here).
  struct KeptChunk {
    std::string kind;
    std::uint32_t index = 0;
    std::vector<std::uint8_t> bytes;  // the whole chunk, envelope included
  };

  // What the part after the audio held when this container last read or
  // wrote it: the file's length and its bytes from TailStart() to the end,
  // kept as they are up to kKeptTailBytes (a copy costs a tenth of a hash,
  // and opening is the path that matters), as their SHA-256 beyond. A save
  // compares it with the file to notice that another program saved the
  // recording meanwhile.
  struct TailFingerprint {
    static constexpr std::size_t kKeptTailBytes = std::size_t{16} << 20;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> bytes;        // a tail up to kKeptTailBytes
    std::array<std::uint8_t, 32> sha256{};  // a longer one
    friend bool operator==(const TailFingerprint&, const TailFingerprint&) = default;
    // tail: the `size` bytes from TailStart() on of a file of `length` bytes.
    static TailFingerprint Of(const std::uint8_t* tail, std::size_t size, std::uint64_t length);
  };

  explicit KSFContainer(CReleaseModeDebug* logger = nullptr);
  ~KSFContainer();
  KSFContainer(const KSFContainer&) = delete;
  KSFContainer& operator=(const KSFContainer&) = delete;

  // Reads and checks header, trailer and directory, loads everything but the
  // audio payload and hands each chunk to its reader. source may be null
  // (a file is then opened on path with mode) or not yet open. Memory is
  // bounded by ChunkRules::kMaxChunkBytes and kMaxNonAudioBytes: a file
  // that claims more is damaged (kind 255, code 2; ext "chunk=KIND
  // size=N limit=L", or "chunks together ..." / "non-audio part ...")
  // before anything that large is read.
  bool ReadContainer(IMPfFile* source, const std::string& path, int openMode,
                     const AppIdentity& identity, COneErrInfo* err);

  // Version number V = major * 100 + minor (saturated to the int range).
  int Version() const { return version_; }
  std::int32_t Major() const { return major_; }
  std::int32_t Minor() const { return minor_; }
  static int VersionOf(std::int32_t major, std::int32_t minor);
  // Size of the trailer that ends the file: 16 bytes before 21.00, else 28.
  static std::size_t TrailerBytes(int version) {
    return version < KSFVersion::kTail ? 16 : 16 + kTailBytes;
  }

  // (offset, size) of the entry, both 0 when absent.
  std::pair<std::uint64_t, std::uint64_t> FindDirEntry(std::string_view kind,
                                                       std::uint32_t index) const;
  // size != 0: update the matching entry or append one; size 0: remove it.
  void SetDirEntry(std::string_view kind, std::uint32_t index, std::uint64_t size,
                   std::uint64_t offset);
  // The directory block for a head placed at headOffset, entries sorted by offset.
  std::vector<std::uint8_t> BuildHead(std::uint64_t headOffset) const;
  // Parses a directory block: floor(size / 24) entries, stopping at "head".
  static std::vector<DirEntry> ParseHead(const std::uint8_t* block, std::size_t size);

  const std::vector<DirEntry>& Directory() const { return dir_; }
  std::uint64_t DataStart() const { return dataStart_; }
  std::uint64_t DataSize() const { return dataSize_; }
  std::uint64_t FileLength() const { return length_; }
  // For a remote file whose tail was fetched before the analysis.
  void SetDataPayload(std::uint64_t start, std::uint64_t size) {
    dataStart_ = start;
    dataSize_ = size;
  }
  const Region& Leading() const { return leading_; }
  const Region& Trailing() const { return trailing_; }
  std::uint32_t TailA() const { return tailA_; }
  std::uint32_t TailB() const { return tailB_; }
  std::uint32_t Checksum() const { return checksum_; }
  const std::string& Path() const { return path_; }
  IMPfFile* Source() const { return source_; }
  int OpenMode() const { return openMode_; }
  const AppIdentity& Identity() const { return identity_; }

  // The opaque "stor" payload, written back verbatim when non-empty.
  const std::vector<std::uint8_t>& Storage() const { return stor_; }
  // True when a version below 3.00 had no frame index: the audio length is
  // then the data payload size divided by the channel count.
  bool LengthFromPayload() const { return lengthFromPayload_; }
  // Audio format record, channel mask and channel names: from "wfmt" and
  // "chnl" before 21.00, from the "meta" tree after.
  const AudioFormatInfo& Format() const { return format_; }
  const MetaChunk& Meta() const { return meta_; }
  bool HasMeta() const { return hasMeta_; }
  const ProtectionInfo& Protection() const { return protection_; }
  const FrameIndex& Index() const { return index_; }
  FrameIndex& Index() { return index_; }
  // In directory (or list) order, unnamed ones named "Stream %d".
  const std::vector<VideoStream>& Streams() const { return streams_; }
  // The bookmarks as read from "mark" (the notes model works on a copy).
  const BookmarkList& Bookmarks() const { return bookmarks_; }
  BookmarkList& Bookmarks() { return bookmarks_; }
  bool HasBookmarkChunk() const { return hasMark_; }
  // The case notes ("info") and the notes configuration of "meta".
  const CaseNotes& Notes() const { return caseNotes_; }
  CaseNotes& Notes() { return caseNotes_; }
  const NotesConfig& NotesConfiguration() const { return notesConfig_; }
  // The edit history (from 13.00; created at opening when the file had
  // none). HistoryNeedsSave: opening added a record that is not saved yet.
  const EditHistory* History() const { return history_.get(); }
  bool HistoryNeedsSave() const { return historyNeedsSave_; }

  // Remote-conference participant records ("ptci") and conference logs ("prot").
  const std::vector<ParticipantRecord>& ParticipantRecords() const { return participants_; }
  const std::vector<ConferenceLog>& ConferenceLogs() const { return logs_; }
  // A stream a participant names (it joins the directory's streams).
  void AddStream(VideoStream stream) { streams_.push_back(std::move(stream)); }
  const SessionList& Sessions() const { return sessions_; }
  SessionList& Sessions() { return sessions_; }
  const SignatureList& Signatures() const { return signatures_; }
  SignatureList& Signatures() { return signatures_; }
  const KeptChunk* FindKept(std::string_view kind, std::uint32_t index = 0) const;
  const std::vector<KeptChunk>& Kept() const { return kept_; }

  // Saving. Everything after the audio data chunk is rewritten in one
  // piece (annotation chunks, directory, trailer); the audio payload and
  // the chunks before it are never written. SaveContainer is safe against
  // interruption: the recording ends up with all of this save or none of it.
  // The caller holds the recording's save lock (KSFFile::SaveChanges).
  // Before writing, the part after the audio is compared with DiskTail():
  // when another program changed it, nothing is written, *changedOnDisk
  // (when given) is set and the save fails; the caller merges
  // (AdoptTail) and saves again. A successful save updates DiskTail().
  bool SaveContainer(COneErrInfo* err, bool* changedOnDisk = nullptr);
  const TailFingerprint& DiskTail() const { return diskTail_; }
  // Takes over everything a save rewrites from `from`, a container that
  // read the same recording anew: the directory, the trailer values, the
  // annotation chunks and their models (case notes, bookmarks as read, edit
  // history, sessions, signatures, conference records, kept chunks) and
  // DiskTail(). What the frame reader uses (the data payload, the format,
  // the index, the streams) stays as it is.
  void AdoptTail(KSFContainer&& from);
  // Builds the new tail for a rewrite starting at `start`, updating the
  // directory and the checksum. oldTail holds the file's bytes from start
  // to its end (chunks there that no writer rebuilds are carried over).
  bool WriteTail(std::uint64_t start, const std::vector<std::uint8_t>& oldTail,
                 std::vector<std::uint8_t>& tail, COneErrInfo& rec);
  // The checksum of a tail: a wrapping 32-bit sum of byte[i] * w[i mod 41].
  static std::uint32_t TailChecksum(const std::uint8_t* bytes, std::size_t length);
  // Where the rewritten part starts: just after the data chunk's footer.
  std::uint64_t TailStart() const { return dataStart_ + dataSize_ + 8; }
  // Hands over chunk bytes that the annotation models wrote (kinds
  // "mark", "bist", "ptci", "prot"); until a model writes one, the chunk
  // read from the file is written back as it was.
  void SetChunkBytes(std::string_view kind, std::vector<std::uint8_t> bytes);

  // Forgets everything (the byte source is closed if this container made it).
  void Reset();

 private:
  bool ReadChunk(ChunkRules::Kind kind, std::uint32_t index, std::vector<std::uint8_t> bytes,
                 COneErrInfo& rec);
  bool ReadMeta(const std::uint8_t* data, std::size_t size, COneErrInfo& rec);
  void MakeHistory();
  bool ReadStor(const std::vector<std::uint8_t>& bytes, COneErrInfo& rec);
  const Region* RegionHolding(std::uint64_t offset, std::uint64_t size) const;

  CReleaseModeDebug* logger_;
  IMPfFile* source_ = nullptr;
  std::unique_ptr<CMPfFile> ownFile_;
  int openMode_ = kModeRead;
  std::int32_t major_ = 0;
  std::int32_t minor_ = 0;
  int version_ = 0;
  std::uint64_t length_ = 0;
  std::vector<DirEntry> dir_;
  Region leading_;
  Region trailing_;
  std::uint64_t dataStart_ = 0;
  std::uint64_t dataSize_ = 0;
  std::uint32_t tailA_ = 0;
  std::uint32_t tailB_ = 0;
  std::uint32_t checksum_ = 0;
  std::string path_;
  AppIdentity identity_;
  std::vector<std::uint8_t> stor_;
  AudioFormatInfo format_;
  MetaChunk meta_;
  bool hasMeta_ = false;
  ProtectionInfo protection_;
  FrameIndex index_;
  std::vector<VideoStream> streams_;
  BookmarkList bookmarks_;
  bool hasMark_ = false;
  CaseNotes caseNotes_;
  NotesConfig notesConfig_;
  std::unique_ptr<EditHistory> history_;
  bool historyNeedsSave_ = false;
  std::vector<ParticipantRecord> participants_;
  std::vector<ConferenceLog> logs_;
  SessionList sessions_;
  SignatureList signatures_;
  bool lengthFromPayload_ = false;
  std::vector<KeptChunk> kept_;
  TailFingerprint diskTail_;
};
