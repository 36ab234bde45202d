/*
 * Opens a KSF recording and saves the part of it that follows the audio. Reading checks the header
 * magic and major version, then finds the directory ("head") through the trailer at the end of the
 * file and bounds every chunk size. It reads the bytes before and after the audio payload whole
 * and hands each chunk that ChunkRules lists to its model, keeping some chunks as raw bytes.
 * Saving rebuilds everything from TailStart() on from those models, the kept chunks and any
 * unknown chunks carried over, and adds a new directory, tail fields and checksum. It writes
 * through SaveJournal, and only if the bytes on disk still match the fingerprint taken at the last
 * read or save.
 */
#include "KSFCore/container/KSFContainer.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "KSFCore/conference/ConferenceLogChunk.h"
#include "KSFCore/conference/ParticipantChunk.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ChunkRules.h"
#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/io/SaveJournal.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CMPfFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagOpen = "KCNTOPENSRC0001";
constexpr const char* kTagShort = "KCNTFILELEN0002";
constexpr const char* kTagMagic = "KCNTMAGICHK0003";
constexpr const char* kTagMajor = "KCNTVERSION0004";
constexpr const char* kTagTrailerLen = "KCNTTRAILER0005";
constexpr const char* kTagTrailer = "KCNTHEADPOS0006";
constexpr const char* kTagNoData = "KCNTDATACHK0007";
constexpr const char* kTagRegion = "KCNTREGIONS0008";
constexpr const char* kTagChunkPos = "KCNTCHUNKPS0009";
constexpr const char* kTagMissing = "KCNTREQCHNK0010";
constexpr const char* kTagThrown = "KCNTSOURCEX0011";
constexpr const char* kTagStor = "KCNTSTORCHK0012";
constexpr const char* kTagLimit = "KCNTMEMLIMIT013";

// Compares the first kMagic.size() bytes of the header with kMagic, raising lower-case ASCII
// letters of the file first, so 'k' (0x6B) matches 'K' (0x4B). The magic itself is compared as is.
// The header must hold at least kMagic.size() bytes.
bool MagicMatches(const std::uint8_t* header) {
  for (std::size_t i = 0; i < KSFContainer::kMagic.size(); ++i) {
    const auto a = static_cast<unsigned char>(header[i]);
    const auto b = static_cast<unsigned char>(KSFContainer::kMagic[i]);
    if ((a >= 'a' && a <= 'z' ? a - 32 : a) != b) return false;
  }
  return true;
}

// Reads [offset, offset + size) of the source into memory, in transfers of
// at most 1 GiB.
std::vector<std::uint8_t> ReadSpan(IMPfFile& source, std::uint64_t offset, std::uint64_t size) {
  // The whole size is allocated up front, so size must fit in size_t. There is one seek, followed
  // by back-to-back reads.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  source.Seek(static_cast<std::int64_t>(offset), IMPfFile::kFromBegin);
  std::uint64_t done = 0;
  while (done < size) {
    // Steps are capped at 2^30 so each one fits the 32-bit count passed to ReadExact. For example,
    // 2.5 GiB is read as 1 GiB, 1 GiB and 0.5 GiB.
    const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, 1u << 30));
    source.ReadExact(bytes.data() + done, step);
    done += step;
  }
  return bytes;
}

// A directory kind as text for a message: a crafted file may hold any bytes.
std::string KindText(const DirEntry& e) {
  std::string kind = e.Kind();
  for (char& c : kind) {
    // Where char is signed, bytes from 0x80 up are negative and are caught by the c < 0x20 test,
    // so every byte outside 0x20–0x7E prints as '?'.
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return kind;
}

// For example, ("chunk=mark", 500, 100) gives "chunk=mark size=500 limit=100".
std::string LimitText(const std::string& what, std::uint64_t size, std::uint64_t limit) {
  return FormatStr("%s size=%llu limit=%llu", what.c_str(), static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(limit));
}

}  // namespace

// Records the file length plus the tail bytes themselves, or only their SHA-256 (via nettle) when
// there are more than kKeptTailBytes of them. SaveContainer compares a fingerprint of the bytes
// now on disk against the stored one to detect outside changes.
KSFContainer::TailFingerprint KSFContainer::TailFingerprint::Of(const std::uint8_t* tail,
                                                                std::size_t size,
                                                                std::uint64_t length) {
  TailFingerprint f;
  f.length = length;
  if (size <= kKeptTailBytes) {
    f.bytes.assign(tail, tail + size);
    return f;
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, size, tail);
  sha256_digest(&ctx, f.sha256.size(), f.sha256.data());
  return f;
}

// Written with subtractions only, so no offset + size sum can wrap. For a region at offset 100
// holding 50 bytes, (120, 30) holds because 20 ≤ 50 and 30 ≤ 30, while (120, 31) and (99, 1) do
// not. An empty span at 150 holds.
bool KSFContainer::Region::Holds(std::uint64_t off, std::uint64_t size) const {
  return off >= offset && off - offset <= bytes.size() && size <= bytes.size() - (off - offset);
}

// A null logger is replaced by the silent one, so logger_ is never null afterwards.
KSFContainer::KSFContainer(CReleaseModeDebug* logger)
    : logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()) {}

KSFContainer::~KSFContainer() {
  Reset();
}

// Only a file this container opened itself is closed and freed; a caller's source is just
// forgotten, not closed. Every other field goes back to its empty value, so the next ReadContainer
// starts from nothing.
void KSFContainer::Reset() {
  if (ownFile_) {
    try {
      ownFile_->Close();
    } catch (...) {
      // Closing a file we only read from loses nothing.
    }
    ownFile_.reset();
  }
  source_ = nullptr;
  openMode_ = kModeRead;
  major_ = minor_ = version_ = 0;
  length_ = 0;
  dir_.clear();
  leading_ = {};
  trailing_ = {};
  dataStart_ = dataSize_ = 0;
  tailA_ = tailB_ = checksum_ = 0;
  path_.clear();
  identity_ = {};
  stor_.clear();
  format_ = {};
  meta_ = {};
  hasMeta_ = false;
  protection_.Clear();
  index_ = {};
  streams_.clear();
  bookmarks_ = {};
  hasMark_ = false;
  caseNotes_ = {};
  notesConfig_ = {};
  history_.reset();
  historyNeedsSave_ = false;
  participants_.clear();
  logs_.clear();
  sessions_.Clear();
  signatures_.Clear();
  lengthFromPayload_ = false;
  kept_.clear();
  diskTail_ = {};
}

// Worked in long long and clamped to int. Major 3 with minor 12 gives 312, while major 30000000
// gives 3000000000, which clamps to INT_MAX. Negative majors clamp toward INT_MIN.
int KSFContainer::VersionOf(std::int32_t major, std::int32_t minor) {
  const long long v = static_cast<long long>(major) * 100 + minor;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Splits the directory into DirEntry::kBytes records: a 4-byte kind, a U32 index, a U64 offset and
// a U64 size. It stops at the "head" terminator record or when less than a whole record remains.
// Entries are not checked here; ReadContainer bounds them.
std::vector<DirEntry> KSFContainer::ParseHead(const std::uint8_t* block, std::size_t size) {
  std::vector<DirEntry> entries;
  ByteReader r(block, size);
  for (std::size_t i = 0; i < size / DirEntry::kBytes; ++i) {
    DirEntry e;
    r.Bytes(e.kind.data(), 4);
    if (e.IsKind("head")) break;
    e.index = r.U32();
    e.offset = r.U64();
    e.size = r.U64();
    entries.push_back(e);
  }
  return entries;
}

// Returns the first entry with this kind and index. {0, 0} means "absent", and ReadContainer tests
// exactly that pair.
std::pair<std::uint64_t, std::uint64_t> KSFContainer::FindDirEntry(std::string_view kind,
                                                                   std::uint32_t index) const {
  for (const DirEntry& e : dir_) {
    if (e.IsKind(kind) && e.index == index) return {e.offset, e.size};
  }
  return {0, 0};
}

// Size 0 deletes the entry, so a chunk written empty leaves no directory entry. Only the first
// duplicate of a kind and index is touched.
void KSFContainer::SetDirEntry(std::string_view kind, std::uint32_t index, std::uint64_t size,
                               std::uint64_t offset) {
  auto it = std::find_if(dir_.begin(), dir_.end(),
                         [&](const DirEntry& e) { return e.IsKind(kind) && e.index == index; });
  if (size == 0) {
    if (it != dir_.end()) dir_.erase(it);
  } else if (it != dir_.end()) {
    it->offset = offset;
    it->size = size;
  } else {
    dir_.push_back(DirEntry::Make(kind, index, offset, size));
  }
}

// Entries are written in offset order; the stable sort keeps entries at equal offsets in their
// dir_ order, and dir_ itself is left unsorted. The terminator's size counts the terminator
// itself, so 3 entries give headSize = 3 * kBytes + kHeadTerminatorBytes.
std::vector<std::uint8_t> KSFContainer::BuildHead(std::uint64_t headOffset) const {
  std::vector<DirEntry> sorted = dir_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.offset < b.offset; });
  ByteWriter w;
  for (const DirEntry& e : sorted) {
    w.Raw(e.kind.data(), 4).U32(e.index).U64(e.offset).U64(e.size);
  }
  const std::uint64_t headSize = sorted.size() * DirEntry::kBytes + kHeadTerminatorBytes;
  w.Text("head").U64(headOffset).U64(headSize);
  return std::move(w.Bytes());
}

const KSFContainer::Region* KSFContainer::RegionHolding(std::uint64_t offset,
                                                        std::uint64_t size) const {
  // The leading region is tried first; a span can lie in at most one of the two regions.
  if (leading_.Holds(offset, size)) return &leading_;
  if (trailing_.Holds(offset, size)) return &trailing_;
  return nullptr;
}

const KSFContainer::KeptChunk* KSFContainer::FindKept(std::string_view kind,
                                                      std::uint32_t index) const {
  for (const KeptChunk& k : kept_) {
    if (k.kind == kind && k.index == index) return &k;
  }
  return nullptr;
}

// Needs the envelope plus at least one payload byte. Only the payload is kept, and WriteTail wraps
// it again with chunk::Wrap. No code is set here; ReadContainer marks the failure as
// kErrDamagedFile.
bool KSFContainer::ReadStor(const std::vector<std::uint8_t>& bytes, COneErrInfo& rec) {
  if (bytes.size() < chunk::kEnvelopeBytes + 1) {
    rec.SetErr(kTagStor, 0, nullptr, FormatStr("size=%zu", bytes.size()).c_str());
    return false;
  }
  stor_.assign(bytes.begin() + chunk::kHeaderBytes,
               bytes.begin() + static_cast<std::ptrdiff_t>(chunk::kHeaderBytes +
                                                           chunk::PayloadSize(bytes.size())));
  return true;
}

// The notes configuration is loaded from meta before hasMeta_ is set. From kTrees on, meta also
// supplies the audio format, the protection and the video streams, each stream numbered by its
// position. Earlier versions take only the format name from it.
bool KSFContainer::ReadMeta(const std::uint8_t* data, std::size_t size, COneErrInfo& rec) {
  if (!meta_.ReadChunk(data, size, version_, &rec)) return false;
  if (!notesConfig_.Load(meta_, version_, &rec)) return false;
  hasMeta_ = true;
  if (version_ >= KSFVersion::kTrees) {
    format_ = meta_.audio;
    protection_ = meta_.protection;
    for (std::size_t i = 0; i < meta_.streams.size(); ++i) {
      streams_.push_back({static_cast<std::uint32_t>(i), meta_.streams[i]});
    }
  } else {
    format_.formatName = meta_.audio.formatName;
  }
  return true;
}

// Replaces any history already made. It uses format_ as read so far for the bookmark format.
void KSFContainer::MakeHistory() {
  history_ = std::make_unique<EditHistory>(version_, BookmarkFormat::FromWave(format_.Fields()),
                                           identity_, logger_);
}

// Bytes come by value so that the kinds that are kept move them into kept_ without a copy. Kinds
// that return inside the switch are not kept; info, mark, ptci and prot fall through to kept_.
bool KSFContainer::ReadChunk(ChunkRules::Kind kind, std::uint32_t index,
                             std::vector<std::uint8_t> bytes, COneErrInfo& rec) {
  using Kind = ChunkRules::Kind;
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  switch (kind) {
    case Kind::kWfmt:
      return format_.ReadWfmtChunk(data, size, version_, &rec);
    case Kind::kChnl:
      return format_.ReadChnlChunk(data, size, version_, &rec);
    case Kind::kCrpt:
      return protection_.ReadCrptChunk(data, size, version_, &rec);
    case Kind::kMeta:
      return ReadMeta(data, size, rec);
    case Kind::kTabl:
      return index_.ReadChunk(data, size, version_,
                              static_cast<std::uint32_t>(format_.ChannelCount()), rec);
    case Kind::kVdeo: {
      VideoStream stream{index, {}};
      if (!stream.desc.ReadVdeoChunk(data, size, version_, &rec)) return false;
      streams_.push_back(std::move(stream));
      return true;
    }
    case Kind::kBist:
      // The history is built here with the case notes and bookmarks read before it; it may set
      // historyNeedsSave_.
      MakeHistory();
      return history_->OpenWithHistory(data, size, caseNotes_, bookmarks_, &historyNeedsSave_,
                                       &rec);
    case Kind::kRinf:
      return sessions_.Read(data, size, version_, &rec);
    case Kind::kSign:
      return signatures_.Read(data, size, version_, &rec);
    case Kind::kStor:
      return ReadStor(bytes, rec);
    // The kinds below are also kept whole: the edit history reads the case
    // notes and bookmarks as stored, and until a model writes its chunk anew
    // the chunk read is written back as it was.
    case Kind::kInfo:
      if (!caseNotes_.ReadChunk(data, size, version_, &rec)) return false;
      break;
    case Kind::kMark:
      if (!bookmarks_.Read(data, size, version_, BookmarkFormat::FromWave(format_.Fields()),
                           &rec)) {
        return false;
      }
      hasMark_ = true;
      break;
    case Kind::kPtci:
      if (!ParticipantChunk::Read(data, size, version_, participants_, &rec)) return false;
      break;
    case Kind::kProt:
      if (!ConferenceLogChunk::Read(data, size, version_, logs_, &rec)) return false;
      break;
  }
  // The kind is stored under the rule's name, so FindKept and WriteTail look it up by that
  // four-letter text.
  kept_.push_back(KeptChunk{ChunkRules::Of(kind).name, index, std::move(bytes)});
  return true;
}

// kindInHand names the chunk under work, so that a failure thrown from inside a chunk reader is
// still labelled with its kind.
bool KSFContainer::ReadContainer(IMPfFile* source, const std::string& path, int openMode,
                                 const AppIdentity& identity, COneErrInfo* err) {
  Reset();
  COneErrInfo rec(logger_);
  path_ = path;
  identity_ = identity;
  openMode_ = openMode;
  const char* kindInHand = nullptr;

  // Sets the step's failure: the detail goes to ext, the code marks the kind.
  auto fail = [&](const char* tag, std::int32_t code, const std::string& detail) {
    rec.SetErr(tag, 0, nullptr, detail.c_str());
    rec.SetCode(code);
    return false;
  };

  // The body fills rec itself; what a byte source throws (an error object,
  // or a bare descriptor such as a failed seek, with its "!!! " log line)
  // is converted at the edge.
  auto run = [&](COneErrInfo&) -> bool {
    // With no source given, a CMPfFile of its own is made; Reset closes it.
    if (source == nullptr) {
      ownFile_ = std::make_unique<CMPfFile>();
      source = ownFile_.get();
    }
    source_ = source;
    // A source that is already open is used as it is; otherwise it is opened read-only or
    // read-write after openMode.
    if (!source->IsOpen()) {
      const std::uint32_t flags =
          openMode == kModeReadWrite ? IMPfFile::kOpenReadWrite : IMPfFile::kOpenRead;
      if (!source->Open(path, flags, &rec)) {
        rec.AddPoint(kTagOpen);
        return false;
      }
    }

    const std::int64_t length = source->GetLength();
    // A file shorter than the header is reported as not a KSF file, unlike the later checks, which
    // report damage.
    if (length < static_cast<std::int64_t>(kFileHeaderBytes)) {
      return fail(kTagShort, kErrInvalidFile,
                  FormatStr("len=%lld", static_cast<long long>(length)));
    }
    length_ = static_cast<std::uint64_t>(length);

    std::uint8_t header[kFileHeaderBytes];
    source->Seek(0, IMPfFile::kFromBegin);
    source->ReadExact(header, sizeof header);
    // The message carries a hex dump of the header as read.
    if (!MagicMatches(header)) {
      return fail(kTagMagic, kErrInvalidFile, HexDump(header, sizeof header, 5, 65536));
    }
    // Major and minor are the two I32 values at header bytes 8–15.
    ByteReader hr(header + 8, 8);
    major_ = hr.I32();
    minor_ = hr.I32();
    // Only a major above kMaxMajor is refused; any minor is accepted.
    if (major_ > kMaxMajor) {
      return fail(kTagMajor, kErrUnsupportedVersion, FormatStr("%d > %d", major_, kMaxMajor));
    }
    version_ = VersionOf(major_, minor_);

    // From kTail on, the file ends with kTailBytes of tail fields after the directory; older files
    // end with the directory.
    const std::uint64_t trailerBytes = TrailerBytes(version_);
    const std::uint64_t tailBytes = version_ < KSFVersion::kTail ? 0 : kTailBytes;
    if (length_ < trailerBytes) {
      return fail(kTagTrailerLen, kErrDamagedFile,
                  FormatStr("filelen=%lld", static_cast<long long>(length)));
    }
    std::uint8_t trailer[16];
    source->Seek(length - static_cast<std::int64_t>(trailerBytes), IMPfFile::kFromBegin);
    // The trailer's 16 bytes hold the directory's offset and size.
    source->ReadExact(trailer, sizeof trailer);
    ByteReader tr(trailer, sizeof trailer);
    const std::uint64_t headOffset = tr.U64();
    const std::uint64_t headSize = tr.U64();
    // Checked without overflow: a wrapped sum must not pass for the length.
    const bool headFits = headSize != 0 && headSize <= length_ - tailBytes &&
                          headOffset == length_ - tailBytes - headSize;
    // For example, with no tail, length 1000 and headSize 100, headOffset must be exactly 900: the
    // directory ends where the tail begins.
    if (!headFits) {
      return fail(
          kTagTrailer, kErrDamagedFile,
          FormatStr("filelen=%lld headsize=%lld headoffset=%lld", static_cast<long long>(length),
                    static_cast<long long>(headSize), static_cast<long long>(headOffset)));
    }

    // The directory size is bounded before it is allocated.
    if (headSize > ChunkRules::kMaxChunkBytes) {
      return fail(kTagLimit, kErrDamagedFile,
                  LimitText("chunk=head", headSize, ChunkRules::kMaxChunkBytes));
    }
    const std::vector<std::uint8_t> head = ReadSpan(*source, headOffset, headSize);
    dir_ = ParseHead(head.data(), head.size());
    // What the chunks claim, checked before any of them is read.
    std::uint64_t claimed = 0;
    // The audio chunk is exempt because it may be far larger. Every other entry is bounded one by
    // one and by the running sum.
    for (const DirEntry& e : dir_) {
      if (e.IsKind("data")) continue;
      if (e.size > ChunkRules::kMaxChunkBytes) {
        return fail(kTagLimit, kErrDamagedFile,
                    LimitText("chunk=" + KindText(e), e.size, ChunkRules::kMaxChunkBytes));
      }
      claimed += e.size;  // at most 2^28 per entry and 2^28 / 24 entries: no overflow
      if (claimed > ChunkRules::kMaxNonAudioBytes) {
        return fail(kTagLimit, kErrDamagedFile,
                    LimitText("chunks together", claimed, ChunkRules::kMaxNonAudioBytes));
      }
    }
    // The tail fields exist only from kTail on; otherwise they stay 0 from Reset.
    if (tailBytes != 0) {
      std::uint8_t tail[kTailBytes];
      source->Seek(length - static_cast<std::int64_t>(kTailBytes), IMPfFile::kFromBegin);
      source->ReadExact(tail, sizeof tail);
      ByteReader r(tail, sizeof tail);
      tailA_ = r.U32();
      tailB_ = r.U32();
      checksum_ = r.U32();
    }

    // The first "data" entry is taken as the audio chunk.
    const auto data =
        std::find_if(dir_.begin(), dir_.end(), [](const DirEntry& e) { return e.IsKind("data"); });
    if (data == dir_.end()) {
      return fail(kTagNoData, kErrDamagedFile, FormatStr("size=%lld", 0LL));
    }
    // The payload starts after the envelope header and excludes header and footer. A data chunk
    // smaller than the envelope counts as 0 payload bytes.
    dataStart_ = data->offset + chunk::kHeaderBytes;
    dataSize_ = data->size >= chunk::kEnvelopeBytes ? data->size - chunk::kEnvelopeBytes : 0;
    // The payload must lie inside the file, before the directory.
    if (data->offset > headOffset || dataSize_ > headOffset - dataStart_ ||
        dataStart_ > headOffset) {
      return fail(kTagRegion, kErrDamagedFile,
                  FormatStr("size=%lld offset=%lld", static_cast<long long>(data->size),
                            static_cast<long long>(data->offset)));
    }

    // The two parts around the audio payload are read whole.
    const std::uint64_t leadingBytes =
        dataStart_ >= 29 ? dataStart_ - chunk::kHeaderBytes - kFileHeaderBytes : 0;
    // Everything from the end of the audio payload to the end of the file: the data footer, the
    // later chunks, the directory and the tail. The test below subtracts instead of adding, so the
    // sum cannot wrap.
    const std::uint64_t trailingBytes = length_ - (dataStart_ + dataSize_);
    if (leadingBytes > ChunkRules::kMaxNonAudioBytes ||
        trailingBytes > ChunkRules::kMaxNonAudioBytes - leadingBytes) {
      return fail(kTagLimit, kErrDamagedFile,
                  FormatStr("non-audio part size=%llu (before the audio %llu, after it %llu) "
                            "limit=%llu",
                            static_cast<unsigned long long>(leadingBytes + trailingBytes),
                            static_cast<unsigned long long>(leadingBytes),
                            static_cast<unsigned long long>(trailingBytes),
                            static_cast<unsigned long long>(ChunkRules::kMaxNonAudioBytes)));
    }
    // Below 29 there is no leading region and leading_ stays empty. Otherwise it spans from the
    // end of the file header to the data chunk's header.
    if (dataStart_ >= 29) {
      leading_.offset = kFileHeaderBytes;
      leading_.bytes =
          ReadSpan(*source, kFileHeaderBytes, dataStart_ - chunk::kHeaderBytes - kFileHeaderBytes);
    }
    trailing_.offset = dataStart_ + dataSize_;
    // The trailing region runs to the end of the file and includes the directory and tail.
    trailing_.bytes = ReadSpan(*source, trailing_.offset, length_ - trailing_.offset);

    // Each rule is tried for indexes 0 to rule.indexes - 1, in the order ChunkRules::All gives.
    for (const ChunkRules::Rule& rule : ChunkRules::All()) {
      for (std::uint32_t index = 0; index < rule.indexes; ++index) {
        kindInHand = rule.name;
        const auto [offset, size] = FindDirEntry(rule.name, index);
        // An absent chunk fails only where the rule requires it at this version. A missing tabl
        // before kFrameIndex means the length is taken from the payload.
        if (size == 0 && offset == 0) {
          if (rule.required.Holds(version_)) {
            return fail(kTagMissing, kErrDamagedFile, FormatStr("size=%lld", 0LL));
          }
          if (rule.kind == ChunkRules::Kind::kTabl && version_ < KSFVersion::kFrameIndex) {
            lengthFromPayload_ = true;
          }
          continue;
        }
        // Every listed chunk, even one of a kind not read at this version, must lie wholly inside
        // one of the two regions. A chunk overlapping the audio or straddling both regions fails.
        const Region* region = RegionHolding(offset, size);
        if (region == nullptr) {
          return fail(kTagChunkPos, kErrDamagedFile,
                      FormatStr("size=%lld offset=%lld", static_cast<long long>(size),
                                static_cast<long long>(offset)));
        }
        if (!rule.read.Holds(version_)) continue;
        const auto begin =
            region->bytes.begin() + static_cast<std::ptrdiff_t>(offset - region->offset);
        std::vector<std::uint8_t> bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
        // A reader's failure is tagged with the rule's tag and marked as damage.
        if (!ReadChunk(rule.kind, index, std::move(bytes), rec)) {
          rec.AddPoint(rule.tag);
          rec.SetCode(kErrDamagedFile);
          return false;
        }
      }
    }
    kindInHand = nullptr;
    const ChunkRules::Rule& bist = ChunkRules::Of(ChunkRules::Kind::kBist);
    // If this version reads a history but the file had none, one is started from the raw mark and
    // info chunks as kept (null and 0 where absent).
    if (bist.read.Holds(version_) && !history_) {
      // A recording without a history gets one that starts from what it holds now.
      MakeHistory();
      const KeptChunk* mark = FindKept("mark");
      const KeptChunk* info = FindKept("info");
      const std::uint8_t* none = nullptr;
      if (!history_->OpenWithoutHistory(mark ? mark->bytes.data() : none,
                                        mark ? mark->bytes.size() : 0,
                                        info ? info->bytes.data() : none,
                                        info ? info->bytes.size() : 0, &historyNeedsSave_, &rec)) {
        rec.AddPoint(bist.tag);
        rec.SetCode(kErrDamagedFile);
        return false;
      }
    }
    // Unnamed streams are named by position; an unnamed third stream becomes "Stream 3".
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (streams_[i].desc.sourceName.empty()) {
        streams_[i].desc.sourceName = FormatStr("Stream %d", static_cast<int>(i + 1));
      }
    }
    // The trailing part starts with the data chunk's footer.
    const std::size_t footer =
        std::min<std::size_t>(trailing_.bytes.size(), TailStart() - trailing_.offset);
    // The fingerprint skips the footer and covers the bytes from TailStart() on, plus length_.
    // SaveContainer reads the same range and compares.
    diskTail_ = TailFingerprint::Of(trailing_.bytes.data() + footer,
                                    trailing_.bytes.size() - footer, length_);
    return true;
  };

  // Catch runs the body; throws from the source become failures in rec. On failure, the chunk
  // being read (if any) is added to the text before rec is finished into err.
  if (CFailureEdge(kTagThrown, logger_).Catch(rec, run)) return true;
  if (kindInHand != nullptr) rec.AddTextExt(FormatStr("chunk=%s", kindInHand).c_str());
  return COneErrInfo::Finish(err, rec);
}

// ---------------------------------------------------------------------------
// Saving

namespace {

constexpr const char* kTagTailInfo = "KCNTTAILINFO016";
constexpr const char* kTagTailSess = "KCNTTAILRINF017";
constexpr const char* kTagTailSign = "KCNTTAILSIGN018";
constexpr const char* kTagSave = "KCNTSAVECONT019";
constexpr const char* kTagReopen = "KCNTREOPENRW020";
constexpr const char* kTagTailHist = "KCNTTAILBIST021";
constexpr const char* kTagChanged = "KCNTDISKTAIL022";

// The weights of the tail checksum, fixed once: odd 32-bit values.
constexpr std::uint32_t kTailWeights[41] = {
    0x42D0D7C5, 0xE9260053, 0x3F990997, 0x60AC33FD, 0xD5996539, 0x16056737, 0x96341B2B,
    0x47011081, 0xE0A92FED, 0xBC2A6A5B, 0x13D99BFF, 0x2E711345, 0x87976BE1, 0xFCFAADBF,
    0xEE0AE013, 0x8A058049, 0xF6F48D15, 0xFE041563, 0xD9D47B67, 0x0259DB8D, 0x993E4789,
    0xD160C547, 0xB0E241FB, 0xCF9FE911, 0x41138F3D, 0x525B216B, 0xFDD347CF, 0x51E3ACD5,
    0xFCA89831, 0x1A51CDCF, 0x43CDE0E3, 0xAB8F6AD9, 0x867AD665, 0xF1DBAE73, 0x1553A137,
    0x622FA71D, 0x8744FDD9, 0x622BE757, 0x4E555CCB, 0x497725A1, 0x1D33028D};

// Writes v low byte first at bytes[at..at+3], so 0x11223344 becomes 44 33 22 11. The caller makes
// sure the four bytes exist.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Each byte is multiplied by the weight at its position modulo 41, and the sum wraps modulo 2^32.
// Bytes {1, 2} give kTailWeights[0] + 2 * kTailWeights[1], byte 41 reuses weight 0, and no bytes
// give 0.
std::uint32_t KSFContainer::TailChecksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += bytes[i] * kTailWeights[i % 41];
  return sum;
}

// Replaces the kept chunk of this kind at index 0, or adds one, so that WriteTail's kept() lookup
// returns these bytes.
void KSFContainer::SetChunkBytes(std::string_view kind, std::vector<std::uint8_t> bytes) {
  for (KeptChunk& k : kept_) {
    if (k.kind == kind && k.index == 0) {
      k.bytes = std::move(bytes);
      return;
    }
  }
  kept_.push_back(KeptChunk{std::string(kind), 0, std::move(bytes)});
}

// Builds in tail the new file bytes from start on; u is the absolute file offset where the next
// chunk lands. Every placement rewrites dir_. On failure dir_ may be partly changed, and
// SaveContainer restores it.
bool KSFContainer::WriteTail(std::uint64_t start, const std::vector<std::uint8_t>& oldTail,
                             std::vector<std::uint8_t>& tail, COneErrInfo& rec) {
  using Kind = ChunkRules::Kind;
  const int v = version_;
  tail.clear();
  std::uint64_t u = start;
  std::size_t tablAt = 0;
  bool binaryIndex = false;

  // An empty chunk deletes its entry. For example, with start 5000, a first chunk of 300 bytes
  // gets offset 5000 and moves u to 5300.
  auto place = [&](std::string_view kind, std::uint32_t index,
                   const std::vector<std::uint8_t>& bytes) {
    SetDirEntry(kind, index, bytes.size(), bytes.empty() ? 0 : u);
    tail.insert(tail.end(), bytes.begin(), bytes.end());
    u += bytes.size();
  };
  auto kept = [&](std::string_view kind) {
    const KeptChunk* k = FindKept(kind);
    return k != nullptr ? k->bytes : std::vector<std::uint8_t>{};
  };

  // Chunks in the rewritten part that no writer rebuilds (kinds of other
  // programs, or a known kind the recorder placed after the audio) are
  // carried over, so that a save never loses what it does not understand
  // and no entry is left pointing into the new tail.
  struct Carried {
    DirEntry entry;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Carried> carried;
  // Entries before start lie outside the rewritten part. Data, head and rebuilt kinds are skipped
  // here.
  for (const DirEntry& e : dir_) {
    if (e.offset < start || ChunkRules::Rebuilt(e, v) || e.IsKind("data") || e.IsKind("head")) {
      continue;
    }
    const std::uint64_t at = e.offset - start;
    // An entry that reaches past the old tail has no bytes to copy and is not carried.
    if (at > oldTail.size() || e.size > oldTail.size() - at) continue;
    const auto first = oldTail.begin() + static_cast<std::ptrdiff_t>(at);
    carried.push_back({e, {first, first + static_cast<std::ptrdiff_t>(e.size)}});
  }

  // SaveOrder fixes the order of the chunks in the tail; rules not rebuilt at this version add
  // nothing.
  for (const ChunkRules::Rule* rule : ChunkRules::SaveOrder()) {
    if (!rule->rebuilt.Holds(v)) continue;
    std::vector<std::uint8_t> bytes;
    switch (rule->kind) {
      case Kind::kInfo:
        if (!caseNotes_.WriteChunk(v, bytes, &rec)) {
          rec.AddPoint(kTagTailInfo);
          return false;
        }
        // The history is told which info bytes were saved so it can record them.
        place(rule->name, 0, bytes);
        if (history_ && !history_->NoteSavedInfo(bytes, &rec)) {
          rec.AddPoint(kTagTailInfo);
          return false;
        }
        break;
      case Kind::kMark:
        // The mark bytes are the kept chunk, whether as read or as last set by SetChunkBytes, not
        // a fresh write of bookmarks_.
        bytes = kept(rule->name);
        place(rule->name, 0, bytes);
        if (history_ && !history_->NoteSavedMark(bytes, &rec)) {
          rec.AddPoint(kTagTailHist);
          return false;
        }
        break;
      case Kind::kBist:
        // After "info" and "mark": the history records what they saved.
        if (history_ && !history_->WriteChunk(bytes, &rec)) {
          rec.AddPoint(kTagTailHist);
          return false;
        }
        // Without a history, the kept chunk of that kind is written, or the entry is removed when
        // there is none.
        place(rule->name, 0, history_ ? bytes : kept(rule->name));
        break;
      case Kind::kVdeo:
        // Every stream read is written back, so that the video stays with
        // the recording.
        for (const VideoStream& s : streams_) place(rule->name, s.number, s.desc.BuildVdeoChunk(v));
        break;
      case Kind::kTabl: {
        // A copy, so index_ keeps its optional A and B values.
        FrameIndex index = index_;
        if (v < KSFVersion::kTail) {
          // Before the tail existed A and B travel in the index itself.
          index.tailA = index_.tailA.value_or(0);
          index.tailB = index_.tailB.value_or(0);
          index.checksum = 0;
          binaryIndex = v >= KSFVersion::kChecksum;
        }
        // Remembers where the tabl chunk begins in tail so that its checksum field can be patched
        // below.
        tablAt = tail.size();
        place(rule->name, 0,
              index.WriteChunk(v, static_cast<std::uint32_t>(format_.ChannelCount())));
        break;
      }
      case Kind::kRinf:
        if (!sessions_.Write(v, bytes, &rec)) {
          rec.AddPoint(kTagTailSess);
          return false;
        }
        place(rule->name, 0, bytes);
        break;
      case Kind::kPtci:
      case Kind::kProt:
        place(rule->name, 0, kept(rule->name));
        break;
      case Kind::kStor:
        // With no stor payload the bytes stay empty, and place removes the entry.
        if (!stor_.empty()) bytes = chunk::Wrap(rule->name, stor_);
        place(rule->name, 0, bytes);
        break;
      case Kind::kSign:
        if (!signatures_.Write(v, bytes, &rec)) {
          rec.AddPoint(kTagTailSign);
          return false;
        }
        place(rule->name, 0, bytes);
        break;
      case Kind::kWfmt:
      case Kind::kChnl:
      case Kind::kCrpt:
      case Kind::kMeta:
        break;  // before the audio: never rebuilt
    }
  }
  // Carried chunks follow the rebuilt ones under their original kinds and indexes; place gives
  // their entries the new offsets.
  for (const Carried& c : carried) place(c.entry.Kind(), c.entry.index, c.bytes);

  // The directory goes right after the last chunk, at offset u.
  const std::vector<std::uint8_t> head = BuildHead(u);
  tail.insert(tail.end(), head.begin(), head.end());
  if (v >= KSFVersion::kTail) {
    ByteWriter w;
    // The checksum field is written as 0 first and patched once the sum is known.
    w.U32(tailA_).U32(tailB_).U32(0);
    tail.insert(tail.end(), w.Bytes().begin(), w.Bytes().end());
  }

  if (v >= KSFVersion::kChecksum) {
    if (v >= KSFVersion::kTail) {
      // The sum covers the chunks, the directory and A and B, but not its own last 4 bytes.
      checksum_ = TailChecksum(tail.data(), tail.size() - 4);
      PutU32(tail, tail.size() - 4, checksum_);
    } else if (binaryIndex) {
      // The index was written with checksum 0, so the sum sees zero in the very field it then
      // patches.
      checksum_ = TailChecksum(tail.data(), tail.size());
      index_.checksum = checksum_;
      // The third special entry of the index: its PF's low 32 bits.
      const std::size_t field =
          tablAt + chunk::kHeaderBytes + 9 + 12 * index_.entries.size() + 2 * 12 + 4;
      // For example, with 10 index entries the field lies at tablAt + kHeaderBytes + 9 + 120 + 24
      // + 4.
      PutU32(tail, field, checksum_);
    }
  }
  return true;
}

bool KSFContainer::SaveContainer(COneErrInfo* err, bool* changedOnDisk) {
  if (changedOnDisk != nullptr) *changedOnDisk = false;
  COneErrInfo rec(logger_);
  // The directory and the checksum change for real only once the file
  // holds them.
  const std::vector<DirEntry> dirBefore = dir_;
  const std::uint32_t checksumBefore = checksum_;
  // Set once Rewrite succeeds, so that a failed reopen afterwards keeps the new directory, which
  // the file already holds.
  bool written = false;
  const bool ok = CFailureEdge(kTagSave, logger_).Catch(rec, [&](COneErrInfo&) -> bool {
    if (source_ == nullptr) {
      rec.SetErr(kTagSave, 0, nullptr, "no source");
      return false;
    }
    // A failed save of this opening whose old part could not be put back
    // left its journal: the recording is repaired from it first, so that
    // this save copies a whole file (and never overwrites that journal).
    if (openMode_ == kModeReadWrite && SaveJournal::Exists(path_) &&
        !SaveJournal::Recover(source_, path_, rec)) {
      rec.AddPoint(kTagSave);
      return false;
    }
    // Everything from here to the end of the file is rewritten; the audio before it is not
    // touched.
    const std::uint64_t start = TailStart();
    // The length now, not the one taken when the source opened: an earlier
    // save of this opening may have changed it.
    const auto length = static_cast<std::uint64_t>(source_->SeekToEnd());
    std::vector<std::uint8_t> oldTail;
    // When start lies past the end, oldTail stays empty and only the fingerprint check decides.
    if (start <= length) {
      // Bounded before allocating; the same bound keeps the size within ReadExact's 32-bit count.
      if (length - start > ChunkRules::kMaxNonAudioBytes) {
        rec.SetErr(kTagLimit, 0, nullptr,
                   LimitText("part after the audio", length - start, ChunkRules::kMaxNonAudioBytes)
                       .c_str());
        rec.SetCode(kErrDamagedFile);
        return false;
      }
      oldTail.resize(static_cast<std::size_t>(length - start));
      source_->Seek(static_cast<std::int64_t>(start), IMPfFile::kFromBegin);
      if (!oldTail.empty()) {
        source_->ReadExact(oldTail.data(), static_cast<std::uint32_t>(oldTail.size()));
      }
    }
    // Another program saved since this container read or wrote the file:
    // writing now would throw its changes away.
    if (TailFingerprint::Of(oldTail.data(), oldTail.size(), length) != diskTail_) {
      if (changedOnDisk != nullptr) *changedOnDisk = true;
      rec.SetErr(kTagChanged, 0, nullptr,
                 FormatStr("the part after the audio changed since it was read (length %llu, "
                           "was %llu)",
                           static_cast<unsigned long long>(length),
                           static_cast<unsigned long long>(diskTail_.length))
                     .c_str());
      return false;
    }
    std::vector<std::uint8_t> tail;
    // WriteTail changes dir_ and checksum_, which are restored below if nothing was written.
    if (!WriteTail(start, oldTail, tail, rec)) {
      rec.AddPoint(kTagSave);
      return false;
    }
    // A source opened read-only is reopened read-write for the write and then reopened read-only,
    // even when the write failed.
    const bool reopen = openMode_ != kModeReadWrite;
    if (reopen) {
      source_->Close();
      if (!source_->Open(path_, IMPfFile::kOpenReadWrite | (2u << 4), &rec)) {
        rec.AddPoint(kTagReopen);
        return false;
      }
    }
    written = SaveJournal::Rewrite(*source_, path_, start, tail, rec);
    if (written) {
      // The new fingerprint makes the next save of this opening compare against what was just
      // written.
      diskTail_ = TailFingerprint::Of(tail.data(), tail.size(), start + tail.size());
    } else {
      rec.AddPoint(kTagSave);
    }
    if (reopen) {
      source_->Close();
      if (!source_->Open(path_, IMPfFile::kOpenRead, &rec)) {
        rec.AddPoint(kTagReopen);
        return false;
      }
    }
    return written;
  });
  // Only a full success clears historyNeedsSave_.
  if (ok) {
    historyNeedsSave_ = false;
    return true;
  }
  // The old directory and checksum are put back only when the file was not written.
  if (!written) {
    dir_ = dirBefore;
    checksum_ = checksumBefore;
  }
  return COneErrInfo::Finish(err, rec);
}

// Moves over the directory, trailing bytes, tail fields and the models of the rebuilt chunks. The
// leading region, format, meta, index, streams and source stay this container's own.
void KSFContainer::AdoptTail(KSFContainer&& from) {
  dir_ = std::move(from.dir_);
  length_ = from.length_;
  trailing_ = std::move(from.trailing_);
  tailA_ = from.tailA_;
  tailB_ = from.tailB_;
  checksum_ = from.checksum_;
  stor_ = std::move(from.stor_);
  bookmarks_ = std::move(from.bookmarks_);
  hasMark_ = from.hasMark_;
  caseNotes_ = std::move(from.caseNotes_);
  history_ = std::move(from.history_);
  historyNeedsSave_ = from.historyNeedsSave_;
  participants_ = std::move(from.participants_);
  logs_ = std::move(from.logs_);
  sessions_ = std::move(from.sessions_);
  signatures_ = std::move(from.signatures_);
  kept_ = std::move(from.kept_);
  diskTail_ = from.diskTail_;
}
