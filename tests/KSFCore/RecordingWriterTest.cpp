// The synthesiser's files read back by the container reader: what the
// writer says it placed is what the reader finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KSFCore/ChunkEnvelope.h"
#include "KSFCore/KSFContainer.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

struct LayoutCase {
  const char* name;
  int major;
  int minor;
  std::vector<std::string> leadingKinds;
};

class RecordingWriterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RecordingWriterLayoutTest, ReaderFindsWhatTheWriterPlaced) {
  const LayoutCase& c = GetParam();
  RecordingWriter w;
  w.SetVersion(c.major, c.minor);
  for (const std::string& kind : c.leadingKinds) w.AddLeading(kind, Bytes(kind + "-payload"));
  w.AddTrailing("mark", Bytes("<MARK/>"));
  w.AddTrailing("vdeo", Bytes("stream three"), 3);
  w.SetDataPayload(std::vector<std::uint8_t>(1000, 0x5A));
  w.SetTail(11, 22, 33);
  const RecordingWriter::Image image = w.Build();

  TempDir dir;
  const std::string path = dir.File("rec.ksf");
  std::string error;
  ASSERT_TRUE(w.WriteFile(path, &error)) << error;

  KSFContainer reader;
  COneErrInfo rec;
  ASSERT_TRUE(reader.ReadContainer(nullptr, path, KSFContainer::kModeRead, {}, &rec))
      << rec.GetReport();
  EXPECT_EQ(reader.FileLength(), image.bytes.size());
  EXPECT_EQ(reader.DataStart(), image.dataPayloadStart);
  EXPECT_EQ(reader.DataSize(), 1000u);

  // Every chunk is listed, in file order, where the writer put it.
  const std::vector<DirEntry>& dirEntries = reader.Directory();
  ASSERT_EQ(dirEntries.size(), image.chunks.size());
  for (std::size_t i = 0; i < dirEntries.size(); ++i) {
    EXPECT_EQ(dirEntries[i].Kind(), image.chunks[i].kind) << i;
    EXPECT_EQ(dirEntries[i].index, image.chunks[i].index) << i;
    EXPECT_EQ(dirEntries[i].offset, image.chunks[i].offset) << i;
    EXPECT_EQ(dirEntries[i].size, image.chunks[i].size) << i;
    if (i > 0) {
      EXPECT_EQ(dirEntries[i].offset, dirEntries[i - 1].offset + dirEntries[i - 1].size);
    }
  }
  EXPECT_EQ(image.headOffset, dirEntries.back().offset + dirEntries.back().size);

  // The chunks reach their readers whole.
  const KSFContainer::KeptChunk* video = reader.FindKept("vdeo", 3);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->bytes, chunk::Wrap("vdeo", Bytes("stream three")));
  const KSFContainer::KeptChunk* first = reader.FindKept(c.leadingKinds.front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->bytes,
            chunk::Wrap(c.leadingKinds.front(), Bytes(c.leadingKinds.front() + "-payload")));

  if (reader.Version() >= KSFContainer::kTailVersion) {
    EXPECT_TRUE(image.tailWritten);
    EXPECT_EQ(reader.TailA(), 11u);
    EXPECT_EQ(reader.TailB(), 22u);
    EXPECT_EQ(reader.Checksum(), 33u);
    EXPECT_EQ(image.bytes.size(), image.headOffset + image.headSize + 12);
  } else {
    EXPECT_FALSE(image.tailWritten);
    EXPECT_EQ(image.bytes.size(), image.headOffset + image.headSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndOfFile, RecordingWriterLayoutTest,
    ::testing::Values(LayoutCase{"HeadEndsTheFile", 20, 99, {"wfmt", "chnl", "crpt"}},
                      LayoutCase{"TailAfterHead", 21, 0, {"meta"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// Damaged entries still go through the directory's own ordering, and an
// entry for a chunk that is not written points where it would have begun.
TEST(RecordingWriterTest, DirectoryIsSortedByOffsetWhateverTheEntriesSay) {
  RecordingWriter w;
  w.AddLeading("meta", Bytes("M"));
  RecordingWriter::Chunk& ghost = w.AddLeading("wfmt", Bytes("never written"));
  ghost.written = false;
  w.AddTrailing("info", Bytes("I")).entryOffset = 3;  // before the header even ends
  w.AddTrailing("mark", Bytes("K")).listed = false;
  w.AddDirEntry("sign", 0, 1u << 20, 40);
  w.SetDataPayload(Bytes("12345678"));
  const RecordingWriter::Image image = w.Build();

  const std::vector<DirEntry> entries =
      KSFContainer::ParseHead(image.bytes.data() + image.headOffset, image.headSize);
  std::vector<std::string> kinds;
  for (const DirEntry& e : entries) kinds.push_back(e.Kind());
  EXPECT_EQ(kinds, (std::vector<std::string>{"info", "meta", "wfmt", "data", "sign"}));
  EXPECT_TRUE(
      std::is_sorted(entries.begin(), entries.end(),
                     [](const DirEntry& a, const DirEntry& b) { return a.offset < b.offset; }));
  // "wfmt" was not written: its entry and "data" share the offset 37.
  EXPECT_EQ(entries[2].offset, 37u);
  EXPECT_EQ(entries[2].size, 13u + 20u);
  EXPECT_EQ(entries[3].offset, 37u);
  EXPECT_EQ(image.chunks[1].size, 0u);
}

}  // namespace
