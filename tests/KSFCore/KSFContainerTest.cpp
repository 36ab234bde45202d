#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KSFCore/container/KSFContainer.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/container/ProtectionInfo.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/MemorySource.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A well-formed 21.00 recording with a leading "meta", a payload of 64
// bytes and trailing chunks.
RecordingWriter Recording21() {
  RecordingWriter w;
  w.SetVersion(21, 0);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  w.SetDataPayload(std::vector<std::uint8_t>(64, 0x55));
  w.AddTrailing("mark", Bytes("<MARK/>"));
  w.AddTrailing("stor", Bytes("opaque bytes"));
  w.SetTail(0x11111111, 0x22222222, 0x33333333);
  return w;
}

class ContainerFile : public testing::Test {
 protected:
  // Writes the recording and reads it with ReadContainer (on its own file).
  bool Read(const RecordingWriter& w, COneErrInfo* err) {
    const std::string path = dir_.File("r.ksf");
    std::string why;
    EXPECT_TRUE(w.WriteFile(path, &why)) << why;
    return container_.ReadContainer(nullptr, path, KSFContainer::kModeRead, {}, err);
  }

  TempDir dir_;
  KSFContainer container_;
};

TEST_F(ContainerFile, ReadsLayoutTailAndKeepsChunks) {
  const RecordingWriter w = Recording21();
  const RecordingWriter::Image image = w.Build();
  COneErrInfo err;
  ASSERT_TRUE(Read(w, &err)) << err.GetReport();

  EXPECT_EQ(container_.Version(), 2100);
  EXPECT_EQ(container_.DataStart(), image.dataPayloadStart);
  EXPECT_EQ(container_.DataSize(), 64u);
  EXPECT_EQ(container_.TailA(), 0x11111111u);
  EXPECT_EQ(container_.TailB(), 0x22222222u);
  EXPECT_EQ(container_.Checksum(), 0x33333333u);
  EXPECT_EQ(container_.Storage(), Bytes("opaque bytes"));
  ASSERT_NE(container_.FindKept("mark"), nullptr);
  EXPECT_EQ(container_.FindKept("mark")->bytes.size(), 7u + 20u);
  // Only what lies outside the audio payload is held in memory.
  EXPECT_EQ(container_.Leading().bytes.size() + container_.Trailing().bytes.size() + 64 + 16 + 12,
            image.bytes.size());
}

TEST_F(ContainerFile, VideoStreamsAreFoundByIndexWithGapsAndNamed) {
  RecordingWriter w;
  w.SetVersion(20, 99);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  w.SetDataPayload(std::vector<std::uint8_t>(76, 0));
  for (std::uint32_t index : {0u, 1u, 3u}) {
    VideoStreamDesc desc;
    desc.width = 320;
    desc.height = 240;
    desc.formatBlock.assign(40, 0);
    w.AddLeading("vdeo", desc.BuildVdeoPayload(2099), index);
  }
  COneErrInfo err;
  ASSERT_TRUE(Read(w, &err)) << err.GetReport();
  const auto& streams = container_.Streams();
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[2].number, 3u);
  EXPECT_EQ(streams[2].desc.width, 320);
  EXPECT_EQ(streams[1].desc.sourceName, "Stream 2");
  EXPECT_EQ(streams[2].desc.sourceName, "Stream 3");
}

TEST_F(ContainerFile, FailingChunkReaderNamesTheChunk) {
  RecordingWriter w = Recording21();
  w.AddTrailing("stor", {});  // a "stor" chunk needs at least one payload byte
  COneErrInfo err;
  ASSERT_FALSE(Read(w, &err));
  EXPECT_EQ(err.kind, kErrKindProgram);
  EXPECT_EQ(err.code, kErrDamagedFile);
  EXPECT_EQ(err.GetPoint().rfind("KCNTKINDSTOR014:", 0), 0u) << err.GetPoint();
  EXPECT_NE(err.GetExt().find("chunk=stor\r\n"), std::string::npos) << err.GetExt();
}

TEST_F(ContainerFile, TrailerValuesThatWrapAroundAreRefused) {
  RecordingWriter w = Recording21();
  const std::uint64_t length = w.Build().bytes.size();
  // head offset + head size wraps to exactly the file length less the tail.
  w.ShiftTrailer(static_cast<std::int64_t>(length), -static_cast<std::int64_t>(length));
  COneErrInfo err;
  EXPECT_FALSE(Read(w, &err));
  EXPECT_EQ(err.code, kErrDamagedFile);
  EXPECT_EQ(err.GetExt().rfind("filelen=", 0), 0u);
}

TEST(ContainerVersions, VersionDecidesWhichChunksAreRequiredAndRead) {
  // Each case sits at one side of a version limit: "crpt" is required from
  // 5.00, the frame index expected from 3.00, "bist" read from 13.00 and
  // "ptci" from 20.00 (a damaged one fails only where it is read).
  struct Case {
    std::int32_t major;
    std::int32_t minor;
    bool withCrpt;
    const char* damagedKind;  // a trailing chunk that no reader accepts
    std::string ext;          // empty: the recording reads
    bool lengthFromPayload;
  };
  const Case cases[] = {
      {4, 99, false, nullptr, "", false},
      {5, 0, false, nullptr, "size=0\r\nchunk=crpt\r\n", false},
      {2, 99, true, nullptr, "", true},
      {3, 0, true, nullptr, "", false},
      {12, 99, true, "bist", "", false},
      {13, 0, true, "bist", "chunk=bist", false},
      {19, 99, true, "ptci", "", false},
      {20, 0, true, "ptci", "chunk=ptci", false},
  };
  for (const Case& c : cases) {
    RecordingWriter w;
    w.SetVersion(c.major, c.minor);
    const AudioFormatInfo format = synth::DefaultFormat();
    w.AddLeading("wfmt", format.formatRecord);
    w.AddLeading("chnl", format.BuildChnlPayload(w.Version()));
    if (c.withCrpt) w.AddLeading("crpt", ProtectionInfo{}.BuildCrptPayload());
    w.SetDataPayload(std::vector<std::uint8_t>(64, 0));
    if (c.damagedKind != nullptr) w.AddTrailing(c.damagedKind, Bytes("damaged"));
    MemorySource source(w.Build().bytes);
    source.OpenForRead(nullptr);
    KSFContainer container;
    COneErrInfo err;
    const bool ok = container.ReadContainer(&source, "memory.ksf", KSFContainer::kModeRead, {}, &err);
    const std::string name = std::to_string(c.major) + "." + std::to_string(c.minor);
    if (c.ext.empty()) {
      EXPECT_TRUE(ok) << name << ": " << err.GetReport();
      EXPECT_EQ(container.LengthFromPayload(), c.lengthFromPayload) << name;
    } else {
      EXPECT_FALSE(ok) << name;
      EXPECT_EQ(err.code, kErrDamagedFile) << name;
      EXPECT_NE(err.GetExt().find(c.ext), std::string::npos) << name << ": " << err.GetExt();
    }
  }
}

TEST(ContainerSource, ThrownSourceFailureIsCaughtAndTagged) {
  // The bytes of the trailing region are cut away under the reader: the
  // source's short read is thrown and must come back as the caller's record.
  const RecordingWriter::Image image = Recording21().Build();
  MemorySource source(image.bytes);
  source.OpenForRead(nullptr);
  source.SetReadLimit(static_cast<std::int64_t>(image.dataPayloadStart + image.dataPayloadSize));
  KSFContainer container;
  COneErrInfo err;
  ASSERT_FALSE(container.ReadContainer(&source, "memory.ksf", KSFContainer::kModeRead, {}, &err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.code, kErrShortRead);
  EXPECT_STREQ(err.callName, "ReadExact");
  EXPECT_EQ(err.GetPoint().rfind("KCNTSOURCEX0011:", 0), 0u) << err.GetPoint();

  // Without a record the failure is thrown.
  EXPECT_THROW(
      container.ReadContainer(&source, "memory.ksf", KSFContainer::kModeRead, {}, nullptr),
      COneErrInfo);
}

// A source whose seeks past `failFrom` fail; without a record the failure
// is thrown as a bare descriptor, as the file sources do.
class FailingSeekSource : public MemorySource {
 public:
  FailingSeekSource(std::vector<std::uint8_t> bytes, std::int64_t failFrom)
      : MemorySource(std::move(bytes)), failFrom_(failFrom) {}
  bool SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) override {
    if (offset < failFrom_) return MemorySource::SeekToOffset(offset, err);
    ErPr_ERR_DESCR descr;
    descr.FillDescr(kErrKindSystem, 22, "fseeko", "memory.ksf", "KSFCore/Test", 1);
    if (err == nullptr) throw descr;
    *err = descr;
    return false;
  }

 private:
  std::int64_t failFrom_;
};

TEST(ContainerSource, ThrownDescriptorIsConvertedAndLogged) {
  const RecordingWriter::Image image = Recording21().Build();
  FailingSeekSource source(image.bytes, 1);  // the header still reads
  source.OpenForRead(nullptr);
  RecordingLog log;
  KSFContainer container(&log);
  COneErrInfo err;
  ASSERT_FALSE(container.ReadContainer(&source, "memory.ksf", KSFContainer::kModeRead, {}, &err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.code, 22);
  EXPECT_STREQ(err.callName, "fseeko");
  EXPECT_EQ(err.GetPoint().rfind("KCNTSOURCEX0011", 0), 0u) << err.GetPoint();
  EXPECT_EQ(log.Count("!!! Err. 4-"), 1);
}

TEST(ContainerDirectory, FindSetAndBuildHead) {
  KSFContainer c;
  c.SetDirEntry("mark", 0, 100, 5000);
  c.SetDirEntry("data", 0, 4000, 40);
  c.SetDirEntry("vdeo", 2, 60, 20);
  c.SetDirEntry("MARK", 0, 120, 6000);  // same kind regardless of case: updated

  EXPECT_EQ(c.FindDirEntry("Mark", 0), std::make_pair(std::uint64_t{6000}, std::uint64_t{120}));
  EXPECT_EQ(c.FindDirEntry("vdeo", 1), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(c.FindDirEntry("mar", 0), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));

  const std::vector<std::uint8_t> head = c.BuildHead(9000);
  ASSERT_EQ(head.size(), 3 * 24 + 20u);
  const auto parsed = KSFContainer::ParseHead(head.data(), head.size());
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].Kind(), "vdeo");  // sorted by offset
  EXPECT_EQ(parsed[1].Kind(), "data");
  EXPECT_EQ(parsed[2].Kind(), "mark");  // an update keeps the entry as it was named
  EXPECT_EQ(std::memcmp(head.data() + 72, "head", 4), 0);

  c.SetDirEntry("vdeo", 2, 0, 0);  // size 0 removes
  EXPECT_EQ(c.FindDirEntry("vdeo", 2).second, 0u);
  EXPECT_EQ(c.Directory().size(), 2u);
}

TEST(ContainerDirectory, ParseStopsAtHeadEntry) {
  KSFContainer c;
  c.SetDirEntry("data", 0, 100, 16);
  std::vector<std::uint8_t> block = c.BuildHead(116);
  // A block whose size is a multiple of 24 would otherwise read the
  // terminator as an entry.
  block.resize(48, 0);
  EXPECT_EQ(KSFContainer::ParseHead(block.data(), block.size()).size(), 1u);
}

}  // namespace
