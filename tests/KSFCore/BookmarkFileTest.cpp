// Bookmark files: what the writer puts in comes back from the reader, and
// damaged files are refused with a clear error.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = BookmarkKind;

// A fixed local stamp shared by both notes, so that the times read back can be compared exactly
// with what was written.
constexpr FileTime kT0 = filetime::FromUnixSeconds(1709285400);

// Builds one note whose position is deliberately nonzero, so the reader test can show that a
// bookmark file does not carry positions. Its UTC stamp is set one hour after the local one, so
// the two stamps differ and a swap between them would fail the test.
Bookmark Note(std::uint32_t seq, const char* text, FileTime local) {
  Bookmark b;
  b.idMark = bookmark_kind::MakeId(Kind::Note, seq);
  b.posMark = 12345;  // meaningless in a bookmark file
  b.crTimeLoc = local;
  b.crTimeUtc = local + 3600ull * filetime::kTicksPerSecond;
  b.publNote = text;
  b.privNote = "private";
  return b;
}

CaseNotes Notes(const char* text) {
  CaseNotes n;
  n.noteText = text;
  return n;
}

BookmarkList TwoNotes() {
  BookmarkList l;
  // The second note holds a multi-byte UTF-8 character and a CR LF, so the round trip also covers
  // non-ASCII text and line breaks inside a note. Its stamp is 50 ticks after the first note's.
  l.records = {Note(1, "Sworn in", kT0), Note(2, "Exhibit \xE2\x84\x96 7\r\nadmitted", kT0 + 50)};
  return l;
}

// A complete, well-formed file built in memory. Most damage cases start from it and alter only a
// few bytes. The call to value() assumes that Build accepts this input.
Bytes Good() {
  return BookmarkFile::Build(Notes("Case notes"), TwoNotes()).value();
}

// Writes v little-endian: byte i gets bits 8i to 8i+7, so v = 0x0102 puts 0x02 at `at` and 0x01 at
// `at`+1. There is no bounds check, so the caller must keep at+8 within the buffer.
void PutU64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The inverse of PutU64: it reads eight bytes, least significant first, into one value.
std::uint64_t GetU64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// A file with the given chunks listed in its directory.
Bytes WithChunks(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  // Lays out a file by hand: a magic and two U32s, the chunk bytes back to back, one directory
  // entry per chunk (kind, U32 0, U64 offset, U64 size), and a final "head" record.
  ByteWriter w;
  w.Text("FLDRQBKS").U32(2).U32(0);
  std::vector<std::pair<std::string, std::uint64_t>> at;
  for (const auto& [kind, bytes] : chunks) {
    // The offset is recorded before the chunk's bytes are appended, so that it points at the
    // chunk's first byte.
    at.emplace_back(kind, w.Size());
    w.Raw(bytes.data(), bytes.size());
  }
  // The directory starts right after the last chunk.
  const std::uint64_t dir = w.Size();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    w.Text(at[i].first).U32(0).U64(at[i].second).U64(chunks[i].second.size());
  }
  // The head record gives the directory's offset and its size. Each entry takes 4 + 4 + 8 + 8 = 24
  // bytes and the head itself 4 + 8 + 8 = 20, so one chunk gives a size of 44.
  w.Text("head").U64(dir).U64(chunks.size() * 24 + 20);
  return w.Bytes();
}

// Wraps text in a chunk envelope of the given kind.
Bytes Wrapped(const char* kind, const std::string& text) {
  return chunk::Wrap(kind, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(BookmarkFileRead, GivesBackWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("in.qbk");
  COneErrInfo err;
  // Writes at version 27, which the reader must report back unchanged.
  ASSERT_TRUE(BookmarkFile::Write(path, Notes("Case notes"), TwoNotes(), 27, &err))
      << err.GetReport();

  BookmarkFile f;
  ASSERT_TRUE(f.Read(path, nullptr, &err)) << err.GetReport();
  EXPECT_EQ(f.version, 27u);
  EXPECT_EQ(f.notes.noteText, "Case notes");
  // A freshly read file has no pending edits in its notes.
  EXPECT_FALSE(f.notes.modified);
  ASSERT_EQ(f.bookmarks.rows().size(), 2u);
  const BookmarkList expected = TwoNotes();
  for (std::size_t i = 0; i < 2; ++i) {
    const NoteRow& row = f.bookmarks.rows()[i];
    const Bookmark& b = expected.records[i];
    EXPECT_EQ(row.id, b.idMark);
    EXPECT_EQ(row.publNote, b.publNote);
    EXPECT_EQ(row.privNote, b.privNote);
    EXPECT_EQ(row.crTimeLoc, b.crTimeLoc);
    EXPECT_EQ(row.crTimeUtc, b.crTimeUtc);
    // The writer was given position 12345 (see Note), and the reader still yields 0.
    EXPECT_EQ(row.position, 0) << "positions in a bookmark file mean nothing";
  }

  // Either chunk may be missing.
  const std::string empty = dir.File("empty.qbk");
  // Writes an empty notes block and an empty list at version 2. Reading it into the same object
  // must succeed and leave both empty, so an earlier successful read does not leak into a later
  // one.
  ASSERT_TRUE(BookmarkFile::Write(empty, CaseNotes{}, BookmarkList{}, 2, &err));
  ASSERT_TRUE(f.Read(empty, nullptr, &err)) << err.GetReport();
  EXPECT_TRUE(f.notes.Empty());
  EXPECT_TRUE(f.bookmarks.rows().empty());

  // The writer refuses what the reader would refuse.
  EXPECT_FALSE(BookmarkFile::Build(CaseNotes{}, BookmarkList{}, 28).has_value());
  EXPECT_FALSE(BookmarkFile::Build(CaseNotes{}, BookmarkList{}, 1).has_value());
}

// One damaged-file case: a label for failure messages, a builder for the file's bytes, and the
// error code the reader must give.
struct Damage {
  const char* name;
  std::function<Bytes()> make;
  std::int32_t code;
};

// Every damaged file must be refused with the same user text, the program error kind and the
// case's own code. It must also leave the object's earlier state alone, and it must throw when no
// error object is passed.
TEST(BookmarkFileRead, DamagedFilesAreRefused) {
  // A bookmark element that has a position but no IDMARK.
  const std::string missingId = "<?xml version=\"1.0\"?><Root><bm POSMARK=\"0\"/></Root>";
  const Damage cases[] = {
      {"empty", [] { return Bytes{}; }, kErrInvalidFile},
      {"shorter than the header", [] { return Bytes{'F', 'L', 'D', 'R', 'Q', 'B', 'K'}; },
       kErrInvalidFile},
      {"a recording's magic",
       [] {
         // A different eight-byte magic makes the file an invalid one rather than a damaged one.
         Bytes b = Good();
         std::memcpy(b.data(), "FLDRTVAS", 8);
         return b;
       },
       kErrInvalidFile},
      {"version 1",
       [] {
         Bytes b = Good();
         // Byte 8 is the low byte of the little-endian version U32 that follows the magic.
         b[8] = 1;
         return b;
       },
       kErrUnsupportedVersion},
      {"version 28",
       [] {
         Bytes b = Good();
         b[8] = 28;
         return b;
       },
       kErrUnsupportedVersion},
      {"header only",
       [] {
         Bytes b = Good();
         // Keeps only the 16-byte header, so no head record can be found.
         b.resize(16);
         return b;
       },
       kErrDamagedFile},
      {"directory size 0",
       [] {
         Bytes b = Good();
         // The last 8 bytes of the file are the head record's directory size.
         PutU64(b, b.size() - 8, 0);
         return b;
       },
       kErrDamagedFile},
      {"directory size off by one",
       [] {
         Bytes b = Good();
         // A directory size one byte too large no longer matches the data that is actually there.
         PutU64(b, b.size() - 8, GetU64(b, b.size() - 8) + 1);
         return b;
       },
       kErrDamagedFile},
      {"cut short",
       [] {
         Bytes b = Good();
         // Cutting 5 bytes leaves the head record incomplete.
         b.resize(b.size() - 5);
         return b;
       },
       kErrDamagedFile},
      {"directory over the header",
       [] {
         ByteWriter w;
         // The head record puts the directory at offset 4, inside the header itself.
         w.Text("FLDRQBKS").U32(2).U32(0).Text("head").U64(4).U64(32);
         return w.Bytes();
       },
       kErrDamagedFile},
      {"chunk past the directory",
       [] {
         Bytes b = WithChunks({{"mark", Wrapped("mark", "<Root/>")}});
         // The single entry starts 20 + 24 bytes before the end, and its size field lies 16 bytes
         // into it (after kind, U32 and offset). Setting it to 1000 makes the chunk run past the
         // directory.
         PutU64(b, b.size() - 20 - 24 + 16, 1000);  // the entry's size
         return b;
       },
       kErrDamagedFile},
      {"chunk of the envelope only",
       [] {
         // An envelope around zero payload bytes.
         return WithChunks({{"info", chunk::Wrap("info", nullptr, 0)}});
       },
       kErrDamagedFile},
      {"notes that are not XML",
       [] {
         return WithChunks({{"info", Wrapped("info", "no xml")}});
       },
       kErrDamagedFile},
      {"bookmark without IDMARK",
       [missingId] {
         return WithChunks({{"mark", Wrapped("mark", missingId)}});
       },
       kErrDamagedFile},
  };
  // One directory serves every case; each case overwrites bad.qbk.
  TempDir dir;
  for (const Damage& c : cases) {
    const Bytes bytes = c.make();
    const std::string path = dir.Write(
        "bad.qbk", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    BookmarkFile f;
    // A sentinel value: a refused read must leave it in place.
    f.notes.noteText = "kept";
    COneErrInfo err;
    EXPECT_FALSE(f.Read(path, nullptr, &err)) << c.name;
    EXPECT_EQ(err.GetText(), BookmarkFile::kTextCannotOpen) << c.name;
    EXPECT_EQ(err.kind, kErrKindProgram) << c.name;
    EXPECT_EQ(err.code, c.code) << c.name << ": " << err.GetReport();
    EXPECT_EQ(f.notes.noteText, "kept") << c.name;
    // With a null error pointer, the same failure is thrown as a COneErrInfo.
    EXPECT_THROW(f.Read(path, nullptr, nullptr), COneErrInfo) << c.name;
  }

  BookmarkFile f;
  COneErrInfo err;
  // A file that does not exist is reported as a system error, with the same user text as a damaged
  // file.
  EXPECT_FALSE(f.Read(dir.File("no-such.qbk"), nullptr, &err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.GetText(), BookmarkFile::kTextCannotOpen);
}

}  // namespace
