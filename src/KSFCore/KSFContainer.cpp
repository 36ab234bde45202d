#include "KSFCore/KSFContainer.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "KSFCore/ByteReader.h"
#include "KSFCore/ByteWriter.h"
#include "KSFCore/ChunkEnvelope.h"
#include "WinCommon/CMPfFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

constexpr const char* kSrcPath = "KSFCore/KSFContainer";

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

// Tag of each chunk kind, added to the point when its reader fails.
const char* KindTag(std::string_view kind) {
  static constexpr std::pair<std::string_view, const char*> kTags[] = {
      {"wfmt", "KCNTKINDWFMT001"}, {"chnl", "KCNTKINDCHNL002"}, {"crpt", "KCNTKINDCRPT003"},
      {"meta", "KCNTKINDMETA004"}, {"info", "KCNTKINDINFO005"}, {"mark", "KCNTKINDMARK006"},
      {"bist", "KCNTKINDBIST007"}, {"tabl", "KCNTKINDTABL008"}, {"sign", "KCNTKINDSIGN009"},
      {"rinf", "KCNTKINDRINF010"}, {"vdeo", "KCNTKINDVDEO011"}, {"ptci", "KCNTKINDPTCI012"},
      {"prot", "KCNTKINDPROT013"}, {"stor", "KCNTKINDSTOR014"},
  };
  for (const auto& [k, tag] : kTags) {
    if (k == kind) return tag;
  }
  return "KCNTKINDOTHR015";
}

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
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  source.Seek(static_cast<std::int64_t>(offset), IMPfFile::kFromBegin);
  std::uint64_t done = 0;
  while (done < size) {
    const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, 1u << 30));
    source.ReadExact(bytes.data() + done, step);
    done += step;
  }
  return bytes;
}

}  // namespace

bool KSFContainer::Region::Holds(std::uint64_t off, std::uint64_t size) const {
  return off >= offset && off - offset <= bytes.size() && size <= bytes.size() - (off - offset);
}

KSFContainer::KSFContainer(CReleaseModeDebug* logger)
    : logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()) {}

KSFContainer::~KSFContainer() { Reset(); }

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
  caseNotes_ = {};
  notesConfig_ = {};
  sessions_.Clear();
  signatures_.Clear();
  lengthFromPayload_ = false;
  kept_.clear();
}

int KSFContainer::VersionOf(std::int32_t major, std::int32_t minor) {
  const long long v = static_cast<long long>(major) * 100 + minor;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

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

std::pair<std::uint64_t, std::uint64_t> KSFContainer::FindDirEntry(std::string_view kind,
                                                                   std::uint32_t index) const {
  for (const DirEntry& e : dir_) {
    if (e.IsKind(kind) && e.index == index) return {e.offset, e.size};
  }
  return {0, 0};
}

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

bool KSFContainer::ReadMeta(const std::uint8_t* data, std::size_t size, COneErrInfo& rec) {
  if (!meta_.ReadChunk(data, size, version_, &rec)) return false;
  if (!notesConfig_.Load(meta_, version_, &rec)) return false;
  hasMeta_ = true;
  if (version_ >= kTailVersion) {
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

bool KSFContainer::ReadChunk(std::string_view kind, std::uint32_t index,
                             std::vector<std::uint8_t> bytes, COneErrInfo& rec) {
  if (kind == "stor") return ReadStor(bytes, rec);
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  if (kind == "wfmt") return format_.ReadWfmtChunk(data, size, version_, &rec);
  if (kind == "chnl") return format_.ReadChnlChunk(data, size, version_, &rec);
  if (kind == "crpt") return protection_.ReadCrptChunk(data, size, version_, &rec);
  if (kind == "meta") return ReadMeta(data, size, rec);
  if (kind == "tabl") {
    return index_.ReadChunk(data, size, version_, static_cast<std::uint32_t>(format_.ChannelCount()),
                            rec);
  }
  if (kind == "vdeo") {
    VideoStream stream{index, {}};
    if (!stream.desc.ReadVdeoChunk(data, size, version_, &rec)) return false;
    streams_.push_back(std::move(stream));
    return true;
  }
  if (kind == "info") return caseNotes_.ReadChunk(data, size, version_, &rec);
  if (kind == "rinf") return sessions_.Read(bytes.data(), bytes.size(), version_, &rec);
  if (kind == "sign") return signatures_.Read(bytes.data(), bytes.size(), version_, &rec);
  // Kinds whose contents are decoded by the annotation and format readers
  // are kept whole for them.
  kept_.push_back(KeptChunk{std::string(kind), index, std::move(bytes)});
  return true;
}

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

  auto run = [&]() -> bool {
    if (source == nullptr) {
      ownFile_ = std::make_unique<CMPfFile>();
      source = ownFile_.get();
    }
    source_ = source;
    if (!source->IsOpen()) {
      const std::uint32_t flags =
          openMode == kModeReadWrite ? IMPfFile::kOpenReadWrite : IMPfFile::kOpenRead;
      if (!source->Open(path, flags, &rec)) {
        rec.AddPoint(kTagOpen);
        return false;
      }
    }

    const std::int64_t length = source->GetLength();
    if (length < static_cast<std::int64_t>(kFileHeaderBytes)) {
      return fail(kTagShort, kErrInvalidFile, FormatStr("len=%lld", static_cast<long long>(length)));
    }
    length_ = static_cast<std::uint64_t>(length);

    std::uint8_t header[kFileHeaderBytes];
    source->Seek(0, IMPfFile::kFromBegin);
    source->ReadExact(header, sizeof header);
    if (!MagicMatches(header)) {
      return fail(kTagMagic, kErrInvalidFile, HexDump(header, sizeof header, 5, 65536));
    }
    ByteReader hr(header + 8, 8);
    major_ = hr.I32();
    minor_ = hr.I32();
    if (major_ > kMaxMajor) {
      return fail(kTagMajor, kErrUnsupportedVersion, FormatStr("%d > %d", major_, kMaxMajor));
    }
    version_ = VersionOf(major_, minor_);

    const std::uint64_t trailerBytes = TrailerBytes(version_);
    const std::uint64_t tailBytes = version_ < kTailVersion ? 0 : kTailBytes;
    if (length_ < trailerBytes) {
      return fail(kTagTrailerLen, kErrDamagedFile, FormatStr("filelen=%lld", static_cast<long long>(length)));
    }
    std::uint8_t trailer[16];
    source->Seek(length - static_cast<std::int64_t>(trailerBytes), IMPfFile::kFromBegin);
    source->ReadExact(trailer, sizeof trailer);
    ByteReader tr(trailer, sizeof trailer);
    const std::uint64_t headOffset = tr.U64();
    const std::uint64_t headSize = tr.U64();
    // Checked without overflow: a wrapped sum must not pass for the length.
    const bool headFits = headSize != 0 && headSize <= length_ - tailBytes &&
                          headOffset == length_ - tailBytes - headSize;
    if (!headFits) {
      return fail(kTagTrailer, kErrDamagedFile,
                  FormatStr("filelen=%lld headsize=%lld headoffset=%lld", static_cast<long long>(length),
                            static_cast<long long>(headSize), static_cast<long long>(headOffset)));
    }

    const std::vector<std::uint8_t> head = ReadSpan(*source, headOffset, headSize);
    dir_ = ParseHead(head.data(), head.size());
    if (tailBytes != 0) {
      std::uint8_t tail[kTailBytes];
      source->Seek(length - static_cast<std::int64_t>(kTailBytes), IMPfFile::kFromBegin);
      source->ReadExact(tail, sizeof tail);
      ByteReader r(tail, sizeof tail);
      tailA_ = r.U32();
      tailB_ = r.U32();
      checksum_ = r.U32();
    }

    const auto data = std::find_if(dir_.begin(), dir_.end(),
                                   [](const DirEntry& e) { return e.IsKind("data"); });
    if (data == dir_.end()) {
      return fail(kTagNoData, kErrDamagedFile, FormatStr("size=%lld", 0LL));
    }
    dataStart_ = data->offset + chunk::kHeaderBytes;
    dataSize_ = data->size >= chunk::kEnvelopeBytes ? data->size - chunk::kEnvelopeBytes : 0;
    // The payload must lie inside the file, before the directory.
    if (data->offset > headOffset || dataSize_ > headOffset - dataStart_ ||
        dataStart_ > headOffset) {
      return fail(kTagRegion, kErrDamagedFile,
                  FormatStr("size=%lld offset=%lld", static_cast<long long>(data->size),
                            static_cast<long long>(data->offset)));
    }

    if (dataStart_ >= 29) {
      leading_.offset = kFileHeaderBytes;
      leading_.bytes = ReadSpan(*source, kFileHeaderBytes,
                                dataStart_ - chunk::kHeaderBytes - kFileHeaderBytes);
    }
    trailing_.offset = dataStart_ + dataSize_;
    trailing_.bytes = ReadSpan(*source, trailing_.offset, length_ - trailing_.offset);

    static constexpr std::string_view kOrder[] = {"wfmt", "chnl", "crpt", "meta", "info",
                                                  "mark", "bist", "tabl", "sign", "rinf",
                                                  "vdeo", "ptci", "prot", "stor"};
    for (std::string_view kind : kOrder) {
      const std::uint32_t streams = kind == "vdeo" ? 32 : 1;
      for (std::uint32_t index = 0; index < streams; ++index) {
        kindInHand = kind.data();
        const auto [offset, size] = FindDirEntry(kind, index);
        if (size == 0 && offset == 0) {
          const bool required = ((kind == "wfmt" || kind == "chnl") && version_ < kTailVersion) ||
                                (kind == "crpt" && version_ >= 500 && version_ < kTailVersion) ||
                                (kind == "meta" && version_ >= kTailVersion);
          if (required) return fail(kTagMissing, kErrDamagedFile, FormatStr("size=%lld", 0LL));
          if (kind == "tabl" && version_ < 300) lengthFromPayload_ = true;
          continue;
        }
        const Region* region = RegionHolding(offset, size);
        if (region == nullptr) {
          return fail(kTagChunkPos, kErrDamagedFile,
                      FormatStr("size=%lld offset=%lld", static_cast<long long>(size),
                                static_cast<long long>(offset)));
        }
        const auto begin = region->bytes.begin() + static_cast<std::ptrdiff_t>(offset - region->offset);
        std::vector<std::uint8_t> bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
        if ((kind == "bist" && version_ < 1300) || (kind == "ptci" && version_ < 2000)) continue;
        if (!ReadChunk(kind, index, std::move(bytes), rec)) {
          rec.AddPoint(KindTag(kind));
          rec.SetCode(kErrDamagedFile);
          return false;
        }
      }
    }
    kindInHand = nullptr;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (streams_[i].desc.sourceName.empty()) {
        streams_[i].desc.sourceName = FormatStr("Stream %d", static_cast<int>(i + 1));
      }
    }
    return true;
  };

  bool ok = false;
  try {
    ok = run();
  } catch (const COneErrInfo& thrown) {
    rec = thrown;
    rec.AddPoint(kTagThrown);
  } catch (const ErPr_ERR_DESCR& descr) {
    rec.SetErrFromDescr(descr, kTagThrown, nullptr, nullptr);
  } catch (...) {
    ErPr_ERR_DESCR descr;
    ConvertCaught(std::current_exception(), descr, logger_, kSrcPath, __LINE__);
    rec.SetErrFromDescr(descr, kTagThrown, nullptr, nullptr);
  }
  if (ok) return true;
  if (kindInHand != nullptr) rec.AddTextExt(FormatStr("chunk=%s", kindInHand).c_str());
  return COneErrInfo::Finish(err, rec);
}
