// The synthesiser's files read back by the container reader: what the
// writer says it placed is what the reader finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/KSFContainer.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file version with the leading format chunks the writer is expected to emit for it.
struct LayoutCase {
  const char* name;
  int major;
  int minor;
  std::vector<std::string> leadingKinds;  // what the format chunks are for the version
};

class RecordingWriterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Build lays the file out in memory and WriteFile writes it. The reader's view of the written file
// is then compared with the in-memory image: length, data start and size, and every directory
// entry.
TEST_P(RecordingWriterLayoutTest, ReaderFindsWhatTheWriterPlaced) {
  const LayoutCase& c = GetParam();
  RecordingWriter w;
  w.SetVersion(c.major, c.minor);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  std::vector<std::string> kinds;
  for (const RecordingWriter::Chunk& chunk : w.LeadingChunks()) kinds.push_back(chunk.kind);
  EXPECT_EQ(kinds, c.leadingKinds);
  w.AddTrailing("mark", Bytes("<MARK/>"));
  VideoStreamDesc stream;
  stream.width = 320;
  stream.height = 240;
  stream.formatBlock.assign(40, 0);
  // Index 3 on the vdeo chunk becomes the stream number the reader reports. The payload is built
  // for the writer's own version.
  w.AddTrailing("vdeo", stream.BuildVdeoPayload(w.Version()), 3);
  w.SetDataPayload(std::vector<std::uint8_t>(1000, 0x5A));
  // Read back as the two tail values and the checksum, but only for versions that have a tail.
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
      // Chunks lie back to back, so each one begins where the previous one ended.
      EXPECT_EQ(dirEntries[i].offset, dirEntries[i - 1].offset + dirEntries[i - 1].size);
    }
  }
  // The head follows the last listed chunk directly.
  EXPECT_EQ(image.headOffset, dirEntries.back().offset + dirEntries.back().size);

  // The chunks reach their readers whole.
  const KSFContainer::KeptChunk* mark = reader.FindKept("mark");
  ASSERT_NE(mark, nullptr);
  // The reader keeps the whole chunk, envelope included, not just its payload.
  EXPECT_EQ(mark->bytes, chunk::Wrap("mark", Bytes("<MARK/>")));
  ASSERT_EQ(reader.Streams().size(), 1u);
  EXPECT_EQ(reader.Streams()[0].number, 3u);
  EXPECT_EQ(reader.Streams()[0].desc.height, 240);
  EXPECT_EQ(reader.Format().formatRecord, synth::DefaultFormat().formatRecord);
  EXPECT_EQ(reader.Format().channels[1].name, "Mic 2");

  // From kTailVersion on, 12 bytes of tail follow the head. Below it, the head ends the file.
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

// 20.99 still carries wfmt, chnl and crpt. 21.00 leads with meta only. 4.99 has no crpt.
INSTANTIATE_TEST_SUITE_P(
    EndOfFile, RecordingWriterLayoutTest,
    ::testing::Values(LayoutCase{"HeadEndsTheFile", 20, 99, {"wfmt", "chnl", "crpt"}},
                      LayoutCase{"TailAfterHead", 21, 0, {"meta"}},
                      LayoutCase{"NoProtectionBelowFive", 4, 99, {"wfmt", "chnl"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// Damaged entries still go through the directory's own ordering, and an
// entry for a chunk that is not written points where it would have begun.
TEST(RecordingWriterTest, DirectoryIsSortedByOffsetWhateverTheEntriesSay) {
  // An unlisted "mark" is missing from the parsed head. The "info" entry claims offset 3, and the
  // extra "sign" entry claims offset 1 MiB. ParseHead's sorting by offset gives info, meta, wfmt,
  // data, sign.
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
  // The unwritten "wfmt" entry still reports its wrapped size: 13 payload bytes plus 20 bytes of
  // envelope. The chunk itself takes no room, so "data" begins at the same offset 37.
  EXPECT_EQ(entries[2].size, 13u + 20u);
  EXPECT_EQ(entries[3].offset, 37u);
  EXPECT_EQ(image.chunks[1].size, 0u);
}

// A produced payload streams to the file exactly as Build() lays it out in
// memory, and the chunks the producer adds come after the trailing ones.
TEST(RecordingWriterTest, ProducedPayloadStreamsLikeTheBuiltFile) {
  RecordingWriter w;
  w.SetVersion(21, 0);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  w.AddTrailing("mark", Bytes("<MARK/>"));
  // Three megabytes in uneven pieces: more than the file buffer holds.
  w.SetDataProducer([](RecordingWriter::PayloadOut& out, std::vector<RecordingWriter::Chunk>& late,
                       std::string*) {
    std::vector<std::uint8_t> piece;
    for (int i = 0; out.Written() < 3'000'000; ++i) {
      // Piece sizes are 1 + (i*7919) % 70000. With i = 0 the piece is 1 byte; with i = 9 it is 1 +
      // 71271 % 70000 = 1272. Writing stops once 3,000,000 bytes are out, so the total can pass
      // that figure.
      piece.assign(static_cast<std::size_t>(1 + (i * 7919) % 70000), static_cast<std::uint8_t>(i));
      out.Write(piece);
    }
    RecordingWriter::Chunk stor;
    stor.kind = "stor";
    // The late chunk is made after the last piece, so it records the final payload size that the
    // reader's Storage later returns.
    stor.payload = Bytes("written at " + std::to_string(out.Written()));
    late.push_back(stor);
    return true;
  });
  const RecordingWriter::Image image = w.Build();

  TempDir dir;
  const std::string path = dir.File("rec.ksf");
  std::string error;
  RecordingWriter::Image layout;
  ASSERT_TRUE(w.WriteFile(path, &error, &layout)) << error;
  // The streamed file and the in-memory image match byte for byte, and the layout out-parameter
  // reports the same payload size and head offset.
  EXPECT_EQ(ReadAll(path), image.bytes);
  EXPECT_EQ(layout.dataPayloadSize, image.dataPayloadSize);
  EXPECT_EQ(layout.headOffset, image.headOffset);

  KSFContainer reader;
  COneErrInfo rec;
  ASSERT_TRUE(reader.ReadContainer(nullptr, path, KSFContainer::kModeRead, {}, &rec))
      << rec.GetReport();
  EXPECT_EQ(reader.DataSize(), image.dataPayloadSize);
  EXPECT_GE(reader.DataSize(), 3'000'000u);
  EXPECT_EQ(reader.Storage(), Bytes("written at " + std::to_string(image.dataPayloadSize)));
  ASSERT_EQ(reader.Directory().size(), 4u);
  EXPECT_EQ(reader.Directory()[2].Kind(), "mark");
  EXPECT_EQ(reader.Directory()[3].Kind(), "stor");
}

// A producer that fails leaves the old file as it was and nothing else.
TEST(RecordingWriterTest, FailingProducerLeavesNoFile) {
  TempDir dir;
  // An existing file holding "old" must survive the failed write.
  const std::string path = dir.Write("rec.ksf", "old");
  RecordingWriter w;
  w.SetDataProducer([](RecordingWriter::PayloadOut& out, std::vector<RecordingWriter::Chunk>&,
                       std::string* error) {
    out.Write(std::vector<std::uint8_t>(5000, 1));
    *error = "input gone";
    return false;
  });
  std::string error;
  EXPECT_FALSE(w.WriteFile(path, &error));
  EXPECT_EQ(error, "input gone");
  EXPECT_EQ(ReadAll(path), Bytes("old"));
  // Only the old file remains in the directory, with nothing left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
  // Build runs the same failing producer and throws instead of returning an image.
  EXPECT_THROW(w.Build(), std::runtime_error);
}

}  // namespace
