/*
 * Reads and writes bookmark files. Read opens a path, or takes an open DataSource, and checks the
 * header's magic and version. It finds the directory through the trailer, then reads the "info"
 * and "mark" chunks that the directory lists, and stores notes, bookmarks and version only after
 * all of these steps pass. Build and Write share BuildInto, which lays out the header, the chunks,
 * the directory entries and the terminator in one ByteWriter; Write then streams those bytes
 * through a FileReplacer. Every failure is gathered in a local COneErrInfo and leaves through
 * COneErrInfo::Finish.
 */
#include "KSFCore/exchange/BookmarkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ChunkRules.h"
#include "KSFCore/container/DirEntry.h"
#include "KSFCore/container/KSFContainer.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/io/DataSourceFile.h"
#include "KSFCore/io/FileReplacer.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags for error reports, one per step, so a report shows which check or read failed.
constexpr const char* kTagOpen = "BMFLOPENFILE001";
constexpr const char* kTagShort = "BMFLSHORTLEN002";
constexpr const char* kTagMagic = "BMFLMAGICHDR003";
constexpr const char* kTagVersion = "BMFLVERSION0004";
constexpr const char* kTagTrailer = "BMFLTRAILER0005";
constexpr const char* kTagChunkPlace = "BMFLCHUNKPOS007";
constexpr const char* kTagInfo = "BMFLINFOCHNK008";
constexpr const char* kTagMark = "BMFLMARKCHNK009";
constexpr const char* kTagReadData = "BMFLREADDATA010";
constexpr const char* kTagWrite = "BMFLWRITEFL0011";
constexpr const char* kTagBuild = "BMFLBUILDCHK012";
constexpr const char* kTagMemory = "BMFLMEMORY00013";
constexpr const char* kTagLimit = "BMFLSIZELIMT014";

// Kind of the directory's terminator; it also names the directory in a size-limit report.
constexpr const char* kTerminator = "head";

// What ReadAt found.
enum class ReadResult { kOk, kShort, kSystem };

// Reads `size` bytes at `offset` into out; a short read is not a system
// failure (the file ends early).
ReadResult ReadAt(DataSource& source, std::uint64_t offset, std::size_t size,
                  std::vector<std::uint8_t>& out, ErPr_ERR_DESCR& descr) {
  // The buffer is sized first so the reads fill it in place; after a short read its tail stays
  // zero, and the caller fails anyway.
  out.assign(size, 0);
  if (!source.SeekToOffset(static_cast<std::int64_t>(offset), &descr)) return ReadResult::kSystem;
  std::size_t have = 0;
  while (have < size) {
    // Slices of at most 1 GiB keep each count within ReadData's 32-bit parameter; a 3 GiB read
    // takes three calls. A return of 0 is taken as the end of the file and ends the loop.
    const std::size_t want = std::min<std::size_t>(size - have, 1u << 30);
    const std::uint32_t got = source.ReadData(out.data() + have, static_cast<std::uint32_t>(want));
    if (got == 0) break;
    have += got;
  }
  return have == size ? ReadResult::kOk : ReadResult::kShort;
}

// Builds the file into `out`, or sets rec and returns false.
bool BuildInto(const CaseNotes& notes, const BookmarkList& bookmarks, std::uint32_t fileVersion,
               std::vector<std::uint8_t>& out, COneErrInfo& rec) {
  // The version is checked before any bytes are written, so out is untouched on this failure.
  if (fileVersion < BookmarkFile::kMinVersion || fileVersion > BookmarkFile::kMaxVersion) {
    rec.SetErr(kTagVersion, 0, nullptr, FormatStr("version=%u", fileVersion).c_str());
    rec.SetCode(kErrInvalidFile);
    return false;
  }
  ByteWriter w;
  // A 16-byte header: the 8-byte magic, then the version as two 32-bit halves with the high half
  // 0, matching how Read takes only the low 32 bits.
  w.Text(BookmarkFile::kMagic).U32(fileVersion).U32(0);
  std::vector<DirEntry> entries;
  // Each entry records the writer's current size as the chunk's offset from the file start, so it
  // must be taken before the chunk's bytes are appended.
  const auto place = [&](const char* kind, const std::vector<std::uint8_t>& chunk) {
    entries.push_back(DirEntry::Make(kind, 0, w.Size(), chunk.size()));
    w.Raw(chunk.data(), chunk.size());
  };
  std::vector<std::uint8_t> chunk;
  if (!notes.Empty()) {
    if (!notes.WriteChunk(BookmarkFile::kContentVersion, chunk, &rec)) {
      rec.AddPoint(kTagBuild);
      return false;
    }
    place(CaseNotes::kKind, chunk);
  }
  if (!bookmarks.records.empty()) {
    if (!bookmarks.Write(BookmarkFile::kContentVersion, chunk, nullptr, &rec)) {
      rec.AddPoint(kTagBuild);
      return false;
    }
    place(BookmarkList::kKind, chunk);
  }
  // The directory starts right after the last chunk; the trailer repeats this offset.
  const std::uint64_t dirOffset = w.Size();
  for (const DirEntry& e : entries) {
    w.Raw(e.kind.data(), e.kind.size()).U32(e.index).U64(e.offset).U64(e.size);
  }
  // The size counts the entries plus the terminator, and the terminator's last 16 bytes are the
  // trailer. With no chunks the file is 16 + 20 = 36 bytes, with dirOffset 16 and dirSize 20,
  // which satisfies Read's check that length less dirOffset equals dirSize.
  const std::uint64_t dirSize =
      entries.size() * DirEntry::kBytes + KSFContainer::kHeadTerminatorBytes;
  w.Text(kTerminator).U64(dirOffset).U64(dirSize);
  out = std::move(w.Bytes());
  return true;
}

}  // namespace

bool BookmarkFile::Read(const std::string& path, CReleaseModeDebug* logger, COneErrInfo* err) {
  ErPr_ERR_DESCR descr;
  std::unique_ptr<DataSourceFile> source = DataSourceFile::OpenForReading(path, &descr);
  if (source == nullptr) {
    COneErrInfo rec(logger);
    // The report names the file even when the open left no object name.
    CopyField(descr.objName, path.c_str());
    rec.SetErrFromDescr(descr, kTagOpen, nullptr, nullptr);
    rec.SetText(kTextCannotOpen);
    return COneErrInfo::Finish(err, rec);
  }
  return Read(*source, logger, err);
}

bool BookmarkFile::Read(DataSource& source, CReleaseModeDebug* logger, COneErrInfo* err) {
  COneErrInfo rec(logger);
  // fail reports a format problem (kind 255) with the given code and always returns false, so a
  // caller can write return fail(...).
  const auto fail = [&](const char* tag, std::int32_t code, const std::string& detail) {
    rec.SetErr(tag, 0, kTextCannotOpen, detail.c_str());
    rec.SetCode(code);
    return false;
  };
  ErPr_ERR_DESCR descr;
  const auto failRead = [&](ReadResult r, const char* what, std::uint64_t offset,
                            std::uint64_t size) {
    const std::string detail =
        FormatStr("%s: offset=%llu size=%llu", what, static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(size));
    // A file that ends early counts as damaged (code 2); any other read failure is reported as the
    // system error held in descr.
    if (r == ReadResult::kShort) return fail(kTagReadData, kErrDamagedFile, detail + " (short)");
    CopyField(descr.objName, source.GetPath().c_str());
    rec.SetErrFromDescr(descr, kTagReadData, nullptr, detail.c_str());
    return false;
  };

  // A directory or chunk too large for memory fails at the edge.
  const bool ok = CFailureEdge(kTagMemory, logger).Catch(rec, [&](COneErrInfo&) -> bool {
    const std::int64_t signedLength = source.GetDataSize();
    // A negative size is treated as 0, so it fails the length check below.
    const std::uint64_t length = signedLength > 0 ? static_cast<std::uint64_t>(signedLength) : 0;
    if (length < kHeaderBytes) {
      return fail(kTagShort, kErrInvalidFile,
                  FormatStr("len=%llu", static_cast<unsigned long long>(length)));
    }

    std::vector<std::uint8_t> header;
    if (const ReadResult r = ReadAt(source, 0, kHeaderBytes, header, descr); r != ReadResult::kOk) {
      return failRead(r, "header", 0, kHeaderBytes);
    }
    // Only the 8 magic bytes are compared; the report shows those 8 bytes.
    if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) {
      return fail(kTagMagic, kErrInvalidFile, "magic=" + HexDump(header.data(), 8, 5, 65536));
    }
    // The version is the low 32 bits at offset 8; the high half is never read.
    ByteReader hr(header.data() + 8, 8);
    const std::uint32_t fileVersion = hr.U32();
    if (fileVersion < kMinVersion || fileVersion > kMaxVersion) {
      return fail(kTagVersion, kErrUnsupportedVersion, FormatStr("version=%u", fileVersion));
    }

    // The directory lies between the header and the end; its offset and
    // size are the file's last 16 bytes.
    if (length < kHeaderBytes + kTrailerBytes) {
      return fail(kTagTrailer, kErrDamagedFile,
                  FormatStr("len=%llu", static_cast<unsigned long long>(length)));
    }
    std::vector<std::uint8_t> trailer;
    if (const ReadResult r = ReadAt(source, length - kTrailerBytes, kTrailerBytes, trailer, descr);
        r != ReadResult::kOk) {
      return failRead(r, "trailer", length - kTrailerBytes, kTrailerBytes);
    }
    ByteReader tr(trailer.data(), trailer.size());
    const std::uint64_t dirOffset = tr.U64();
    const std::uint64_t dirSize = tr.U64();
    // The offset must be at least 16 to stay clear of the header, and at most length so the
    // subtraction cannot wrap. The directory must then run exactly to the end of the file: for
    // length 100 and dirOffset 32, dirSize must be 68.
    if (dirSize == 0 || dirOffset < kHeaderBytes || dirOffset > length ||
        length - dirOffset != dirSize) {
      return fail(
          kTagTrailer, kErrDamagedFile,
          FormatStr("len=%llu diroffset=%llu dirsize=%llu", static_cast<unsigned long long>(length),
                    static_cast<unsigned long long>(dirOffset),
                    static_cast<unsigned long long>(dirSize)));
    }
    // Memory is bounded as for a recording: nothing larger is read.
    const auto tooLarge = [&](std::string_view kind, std::uint64_t size) {
      return fail(kTagLimit, kErrDamagedFile,
                  FormatStr("chunk=%.*s size=%llu limit=%llu", static_cast<int>(kind.size()),
                            kind.data(), static_cast<unsigned long long>(size),
                            static_cast<unsigned long long>(ChunkRules::kMaxChunkBytes)));
    };
    // The limit is checked before ReadAt allocates the buffer.
    if (dirSize > ChunkRules::kMaxChunkBytes) return tooLarge(kTerminator, dirSize);
    std::vector<std::uint8_t> dirBytes;
    if (const ReadResult r =
            ReadAt(source, dirOffset, static_cast<std::size_t>(dirSize), dirBytes, descr);
        r != ReadResult::kOk) {
      return failRead(r, "directory", dirOffset, dirSize);
    }
    const std::vector<DirEntry> directory =
        KSFContainer::ParseHead(dirBytes.data(), dirBytes.size());

    // The chunk of a kind, when listed; it must lie between the header and
    // the directory.
    const auto readChunk = [&](std::string_view kind, std::vector<std::uint8_t>& bytes,
                               bool& listed) -> bool {
      // Only the first entry of a kind is read; later entries of the same kind are ignored. When
      // no entry is listed, bytes keeps whatever it held and the result is true.
      listed = false;
      for (const DirEntry& e : directory) {
        if (!e.IsKind(kind)) continue;
        listed = true;
        // The test is written without addition so it cannot overflow. It asks whether offset +
        // size > dirOffset: with dirOffset 100, offset 90 and size 20, 90 > 80 fails.
        if (e.offset < kHeaderBytes || e.size > dirOffset || e.offset > dirOffset - e.size) {
          return fail(
              kTagChunkPlace, kErrDamagedFile,
              FormatStr("%.*s: offset=%llu size=%llu diroffset=%llu", static_cast<int>(kind.size()),
                        kind.data(), static_cast<unsigned long long>(e.offset),
                        static_cast<unsigned long long>(e.size),
                        static_cast<unsigned long long>(dirOffset)));
        }
        if (e.size > ChunkRules::kMaxChunkBytes) return tooLarge(kind, e.size);
        const ReadResult r =
            ReadAt(source, e.offset, static_cast<std::size_t>(e.size), bytes, descr);
        if (r != ReadResult::kOk) return failRead(r, std::string(kind).c_str(), e.offset, e.size);
        return true;
      }
      return true;
    };

    // The chunks are read into locals so the members change only when every step succeeds.
    CaseNotes readNotes;
    BookmarkList list;
    std::vector<std::uint8_t> bytes;
    bool listed = false;
    if (!readChunk(CaseNotes::kKind, bytes, listed)) return false;
    if (listed && !readNotes.ReadChunk(bytes.data(), bytes.size(), kContentVersion, &rec)) {
      rec.AddPoint(kTagInfo);
      return false;
    }
    // readChunk resets listed, so its value from the "info" step cannot leak into this step.
    if (!readChunk(BookmarkList::kKind, bytes, listed)) return false;
    if (listed && !list.Read(bytes.data(), bytes.size(), kContentVersion, BookmarkFormat{}, &rec)) {
      rec.AddPoint(kTagMark);
      return false;
    }

    NotesModel model;
    // The model is built with every kind from the list that was read; with no "mark" chunk the
    // list is empty.
    model.Build(list, NotesModel::kAllKinds, kContentVersion);
    // Notes freshly read from the file start out unmodified.
    readNotes.modified = false;
    notes = std::move(readNotes);
    bookmarks = std::move(model);
    version = fileVersion;
    return true;
  });
  if (ok) return true;
  // Whatever failed, the user is told the file cannot be opened.
  rec.SetText(kTextCannotOpen);
  return COneErrInfo::Finish(err, rec);
}

std::optional<std::vector<std::uint8_t>> BookmarkFile::Build(const CaseNotes& notes,
                                                             const BookmarkList& bookmarks,
                                                             std::uint32_t fileVersion) {
  COneErrInfo rec;
  std::vector<std::uint8_t> bytes;
  // The error record is dropped here; the caller sees only the missing result.
  if (!BuildInto(notes, bookmarks, fileVersion, bytes, rec)) return std::nullopt;
  return bytes;
}

bool BookmarkFile::Write(const std::string& path, const CaseNotes& notes,
                         const BookmarkList& bookmarks, std::uint32_t fileVersion,
                         COneErrInfo* err) {
  COneErrInfo rec;
  std::vector<std::uint8_t> bytes;
  if (!BuildInto(notes, bookmarks, fileVersion, bytes, rec)) return COneErrInfo::Finish(err, rec);

  ErPr_ERR_DESCR descr;
  FileReplacer out(path);
  DataSource* sink = out.Begin(&descr);
  bool ok = sink != nullptr;
  // The same 1 GiB slicing as ReadAt; the loop stops at the first write that returns a negative
  // value.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    ok = sink->WriteData(bytes.data() + done, static_cast<std::uint32_t>(n), &descr) >= 0;
    done += n;
  }
  // Commit runs only when the sink opened and every write succeeded.
  ok = ok && out.Commit(&descr);
  if (ok) return true;
  // The path stands in as the object name when descr names none.
  if (descr.objName[0] == '\0') CopyField(descr.objName, path.c_str());
  rec.SetErrFromDescr(descr, kTagWrite, nullptr, nullptr);
  return COneErrInfo::Finish(err, rec);
}
