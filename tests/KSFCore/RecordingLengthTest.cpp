// A recording's length and duration must fit the player's 64-bit counts of
// bytes and time: an index or a format record claiming more makes the file
// damaged, refused when it is opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/frames/FrameIndex.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

struct LengthCase {
  const char* name;
  int version;                // binary index below 21.00, a tree from 21.00
  std::uint32_t bytesPerSec;  // of the format record
  std::uint64_t audioLength;  // what the index claims
  bool opens;
};

TEST(RecordingLength, LengthsPastTheSixtyFourBitCountsAreDamage) {
  const auto longest = static_cast<std::uint64_t>(KSFFile::kMaxDurationSeconds);
  const LengthCase cases[] = {
      {"Ordinary", 2000, 1900, 3800, true},
      {"LongestAtOneBytePerSecond", 2000, 1, longest, true},
      {"OneSecondLonger", 2000, 1, longest + 1, false},
      // The decoder's frame count at 8000 Hz overflowed here.
      {"TinyByteRate", 2000, 1, 0x7FFFFFFFFFFF0000ull, false},
      {"LengthPastSignedBytes", 2700, 1900, 0xFFFFFFFFFFFFFFFFull, false},
  };
  TempDir dir;
  for (const LengthCase& c : cases) {
    RecordingWriter w;
    w.SetVersion(c.version / 100, c.version % 100);
    AudioFormatInfo format = synth::DefaultFormat(0x1);
    ByteWriter rate;
    rate.U32(c.bytesPerSec);
    std::copy(rate.Bytes().begin(), rate.Bytes().end(), format.formatRecord.begin() + 8);
    synth::AddFormatChunks(w, format);
    w.SetDataPayload(std::vector<std::uint8_t>(38 * 10, 0x40));
    FrameIndex index;
    index.audioLength = c.audioLength;
    index.entries.push_back({0, 0});
    const std::vector<std::uint8_t> tabl = index.WriteChunk(c.version, 1);
    w.AddTrailing("tabl", {tabl.begin() + 12, tabl.end() - 8});
    const std::string path = dir.File(std::string(c.name) + ".ksf");
    ASSERT_TRUE(w.WriteFile(path)) << c.name;

    std::unique_ptr<DataSourceFile> input = DataSourceFile::OpenForReading(path, nullptr);
    KSFFile file;
    COneErrInfo err;
    EXPECT_EQ(file.AnalyzeSource(input.get(), &err), c.opens) << c.name << ": " << err.GetReport();
    if (c.opens) continue;
    EXPECT_EQ(err.kind, kErrKindProgram) << c.name;
    EXPECT_EQ(err.code, kErrDamagedFile) << c.name;
    EXPECT_EQ(err.GetText(), KSFFile::kTextInvalid) << c.name;
  }
}

}  // namespace
