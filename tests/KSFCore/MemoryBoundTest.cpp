// Files whose chunks claim gigabytes are damaged before anything that
// large is read. The files are sparse (they cost no disk); each is read in
// a child process whose address space (outside the sanitizer build, which
// reserves terabytes for itself) is limited to a little more than it had,
// so an allocation of what the file claims fails there instead of
// succeeding on a machine with enough memory; the child also reports how
// much its resident memory grew.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkRules.h"
#include "KSFCore/container/KSFContainer.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEB_TEST_ASAN 1
#endif
#endif

namespace {

constexpr std::uint64_t kClaim = std::uint64_t{16} << 30;  // 16 GiB

// A value of /proc/self/status in KiB ("VmSize", "VmRSS", "VmHWM").
std::uint64_t StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

struct ChildResult {
  bool exited = false;  // the child ended normally (not killed)
  bool ok = true;
  std::uint32_t kind = 0;
  std::int32_t code = 0;
  std::string ext;
  std::uint64_t growthKiB = 0;  // peak resident memory over what it started with
};

// Runs reader (which fills a record) in a child with a bounded address space.
ChildResult ReadInChild(const std::function<bool(COneErrInfo&)>& reader) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
#ifndef QEB_TEST_ASAN
    const rlim_t limit = (StatusKiB("VmSize") << 10) + (rlim_t{768} << 20);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
#endif
    const std::uint64_t startKiB = StatusKiB("VmRSS");
    COneErrInfo rec;
    const bool ok = reader(rec);
    const std::uint64_t growth = StatusKiB("VmHWM") - startKiB;
    ByteWriter w;
    w.U32(ok ? 1 : 0).U32(rec.kind).I32(rec.code).U64(growth).Text(rec.GetExt());
    const auto& bytes = w.Bytes();
    _exit(write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ChildResult r;
  r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() >= 20;
  if (!r.exited) return r;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
  };
  r.ok = u32(0) != 0;
  r.kind = u32(4);
  r.code = static_cast<std::int32_t>(u32(8));
  r.growthKiB = u32(12) | std::uint64_t{u32(16)} << 32;
  r.ext.assign(bytes.begin() + 20, bytes.end());
  return r;
}

// Writes `bytes` at `offset` of the file, which is first set to `length`
// bytes (the rest is a hole).
void WriteSparse(const std::string& path, std::uint64_t length,
                 const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& parts) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
  for (const auto& [offset, bytes] : parts) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

std::vector<std::uint8_t> Head(const std::vector<DirEntry>& entries, std::uint64_t headOffset,
                               std::uint64_t padding = 0) {
  ByteWriter w;
  for (const DirEntry& e : entries) w.Raw(e.kind.data(), 4).U32(e.index).U64(e.offset).U64(e.size);
  const std::uint64_t size = entries.size() * DirEntry::kBytes + padding + 20;
  std::vector<std::uint8_t> head = w.Bytes();
  head.resize(head.size() + padding);  // only small paddings are written
  ByteWriter t;
  t.Text("head").U64(headOffset).U64(size);
  head.insert(head.end(), t.Bytes().begin(), t.Bytes().end());
  return head;
}

struct Crafted {
  const char* name;
  // The entries to add and where (from the end of the real chunks); the
  // gap left for them; the head's extra size (a hole inside the head).
  std::function<std::vector<DirEntry>(std::uint64_t gapStart)> extra;
  std::uint64_t gap;
  std::uint64_t headHole;
  const char* ext;  // what the record's ext starts with
};

// A version 21.00 recording whose part after the audio has a hole of `gap`
// bytes (and whose directory one of `headHole` bytes) before its directory.
std::string WriteCrafted(const TempDir& dir, const Crafted& c) {
  RecordingWriter w;
  w.SetVersion(21, 0);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  w.SetDataPayload(std::vector<std::uint8_t>(38 * 2 * 10, 0x22));
  w.SetTail(1, 2, 0);
  const RecordingWriter::Image image = w.Build();
  std::vector<DirEntry> entries = KSFContainer::ParseHead(image.bytes.data() + image.headOffset,
                                                          static_cast<std::size_t>(image.headSize));
  const std::uint64_t gapStart = image.headOffset;
  const std::vector<DirEntry> extra = c.extra(gapStart);
  entries.insert(entries.end(), extra.begin(), extra.end());
  const std::uint64_t headOffset = gapStart + c.gap;
  const std::vector<std::uint8_t> entryBytes = Head(entries, headOffset);
  // The directory: its entries, a hole, the terminator; then the tail.
  const std::uint64_t headSize = entryBytes.size() + c.headHole;
  ByteWriter terminator;
  terminator.Text("head").U64(headOffset).U64(headSize).U32(1).U32(2).U32(0);
  const std::uint64_t length = headOffset + headSize + 12;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> parts;
  parts.emplace_back(
      0, std::vector<std::uint8_t>(image.bytes.begin(),
                                   image.bytes.begin() + static_cast<std::ptrdiff_t>(gapStart)));
  for (const DirEntry& e : extra) {
    ByteWriter envelope;
    envelope.Raw(e.kind.data(), 4).Text("#bgn").U32(0);
    parts.emplace_back(e.offset, envelope.Bytes());
  }
  parts.emplace_back(headOffset,
                     std::vector<std::uint8_t>(entryBytes.begin(), entryBytes.end() - 20));
  parts.emplace_back(length - 32, terminator.Bytes());
  const std::string path = dir.File(std::string(c.name) + ".ksf");
  WriteSparse(path, length, parts);
  return path;
}

TEST(MemoryBound, ARecordingClaimingGigabytesIsDamagedBeforeItIsRead) {
  const std::uint64_t quarter = (std::uint64_t{250} << 20);
  const Crafted cases[] = {
      {"ChunkOf16GiB",
       [](std::uint64_t at) {
         return std::vector<DirEntry>{DirEntry::Make("mark", 0, at, kClaim)};
       },
       kClaim, 0, "chunk=mark size=17179869184 limit=268435456"},
      {"HoleOf16GiBAfterTheAudio", [](std::uint64_t) { return std::vector<DirEntry>{}; }, kClaim, 0,
       "non-audio part size="},
      {"DirectoryOf16GiB", [](std::uint64_t) { return std::vector<DirEntry>{}; }, 0, kClaim,
       "chunk=head size="},
      {"FiveChunksOf250MiB",
       [quarter](std::uint64_t at) {
         std::vector<DirEntry> e;
         for (int i = 0; i < 5; ++i) {
           e.push_back(DirEntry::Make("zz0" + std::to_string(i), 0, at + i * quarter, quarter));
         }
         return e;
       },
       5 * quarter, 0, "chunks together size="},
  };
  for (const Crafted& c : cases) {
    TempDir dir;
    const std::string path = WriteCrafted(dir, c);
    const ChildResult r = ReadInChild([&](COneErrInfo& rec) {
      KSFContainer container;
      return container.ReadContainer(nullptr, path, KSFContainer::kModeRead, {}, &rec);
    });
    ASSERT_TRUE(r.exited) << c.name << ": the reader died";
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.kind, kErrKindProgram) << c.name << ": " << r.ext;
    EXPECT_EQ(r.code, kErrDamagedFile) << c.name << ": " << r.ext;
    EXPECT_EQ(r.ext.rfind(c.ext, 0), 0u) << c.name << ": " << r.ext;
    EXPECT_LT(r.growthKiB, 64u * 1024) << c.name;
  }
}

// A real recording's chunks stay far below the bounds and read as before.
TEST(MemoryBound, TheBoundsLieFarAboveARealRecording) {
  static_assert(ChunkRules::kMaxChunkBytes == std::uint64_t{256} << 20);
  static_assert(ChunkRules::kMaxNonAudioBytes == std::uint64_t{1} << 30);
  TempDir dir;
  const Crafted plain{"Plain", [](std::uint64_t) { return std::vector<DirEntry>{}; }, 0, 0, ""};
  const std::string path = WriteCrafted(dir, plain);
  KSFContainer container;
  COneErrInfo rec;
  EXPECT_TRUE(container.ReadContainer(nullptr, path, KSFContainer::kModeRead, {}, &rec))
      << rec.GetReport();
}

// The bookmark file reader has the same bounds.
TEST(MemoryBound, ABookmarkFileClaimingGigabytesIsDamaged) {
  struct Case {
    const char* name;
    bool bigChunk;  // else the directory claims the 16 GiB
    const char* ext;
  };
  for (const Case& c : {Case{"Chunk", true, "chunk=mark size=17179869184 limit=268435456"},
                        Case{"Directory", false, "chunk=head size="}}) {
    TempDir dir;
    const std::string path = dir.File(std::string(c.name) + ".qbk");
    ByteWriter header;
    header.Text("FLDRQBKS").U32(2).U32(0).Text("mark#bgn").U32(0);
    // The directory (one entry) ends the file.
    const std::uint64_t dirOffset = c.bigChunk ? 16 + kClaim : 16 + 12;
    const std::uint64_t dirSize = c.bigChunk ? 24 + 20 : kClaim;
    ByteWriter directory;
    directory.Text("mark").U32(0).U64(16).U64(c.bigChunk ? kClaim : 12);
    ByteWriter terminator;
    terminator.Text("head").U64(dirOffset).U64(dirSize);
    const std::uint64_t length = dirOffset + dirSize;
    WriteSparse(
        path, length,
        {{0, header.Bytes()}, {dirOffset, directory.Bytes()}, {length - 20, terminator.Bytes()}});
    const ChildResult r = ReadInChild([&](COneErrInfo& rec) {
      BookmarkFile file;
      return file.Read(path, nullptr, &rec);
    });
    ASSERT_TRUE(r.exited) << c.name << ": the reader died";
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.kind, kErrKindProgram) << c.name << ": " << r.ext;
    EXPECT_EQ(r.code, kErrDamagedFile) << c.name << ": " << r.ext;
    EXPECT_EQ(r.ext.rfind(c.ext, 0), 0u) << c.name << ": " << r.ext;
    EXPECT_LT(r.growthKiB, 64u * 1024) << c.name;
  }
}

}  // namespace
