// The frame index read straight from the writer's text against the same
// index read through the payload tree: recordings of versions with binary
// and with tree indexes, and texts in other spellings, which the direct
// reading must leave to the tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/frames/FrameIndex.h"
#include "KSFCore/frames/FrameIndexText.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

using TreeReading = FrameIndex::TreeReading;

// Frames the text as a "tabl" chunk; its payload is taken back with chunk::Payload, and the
// payload size is 20 bytes less than the chunk.
std::vector<std::uint8_t> TablChunk(std::string_view payload) {
  return chunk::Wrap("tabl", reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

// Records the result, the location tag and the index read, so that two readings can be compared
// field by field even when both fail.
struct Outcome {
  bool ok = false;
  std::string point;
  FrameIndex index;
};

Outcome Read(const std::vector<std::uint8_t>& chunk, int version, TreeReading reading) {
  Outcome o;
  // A fresh error record for each read keeps one reading's location tag out of the other's
  // outcome.
  COneErrInfo err;
  o.ok = o.index.ReadChunk(chunk.data(), chunk.size(), version, 1, err, reading);
  o.point = err.GetPoint();
  return o;
}

// An index is compared through its audio length, its step and its entries.
void ExpectSameIndex(const FrameIndex& a, const FrameIndex& b) {
  EXPECT_EQ(a.audioLength, b.audioLength);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.entries, b.entries);
}

// Recordings as the synthesiser writes them: 20 s of two channels with an
// index entry every second; the index read when the recording is opened
// (direct reading where the form allows) must equal the whole-tree reading
// of the same chunk. Binary indexes are written again in tree form and
// read both ways.
class FrameIndexRecordings : public testing::TestWithParam<int> {};

// The version is split as major = version / 100 and minor = version % 100, so 2701 writes version
// 27.1 and 602 writes 6.2.
TEST_P(FrameIndexRecordings, DirectAndTreeReadingGiveOneIndex) {
  const int version = GetParam();
  TempDir dir;
  const std::string path = dir.File("index.ksf");
  {
    RecordingWriter writer;
    writer.SetVersion(version / 100, version % 100);
    RecordingSynth synth;
    synth.channelMask = 0x3;
    synth.audio = true;
    synth.duration = 20.0;
    synth.indexStep = 1;
    std::string error;
    ASSERT_TRUE(synth.Apply(writer, &error)) << error;
    ASSERT_TRUE(writer.WriteFile(path, &error)) << error;
  }
  auto input = DataSourceFile::OpenForReading(path, nullptr);
  KSFFile file;
  COneErrInfo err;
  ASSERT_TRUE(file.AnalyzeSource(input.get(), &err)) << err.GetReport();
  const FrameIndex& opened = file.Container().Index();
  // Twenty seconds with one entry per second should give at least 19 entries.
  ASSERT_GE(opened.entries.size(), 19u);

  std::vector<std::uint8_t> tree;
  // From KSFVersion::kTrees on, the chunk's bytes come out of the trailing region, and Scan must
  // be able to read them directly; older versions hold a binary index, so the index found at open
  // time is written again in tree form.
  if (version >= KSFVersion::kTrees) {
    const auto [offset, size] = file.Container().FindDirEntry("tabl", 0);
    const KSFContainer::Region& tail = file.Container().Trailing();
    ASSERT_TRUE(tail.Holds(offset, size));
    // The directory offset is a file position; subtracting tail.offset turns it into an index into
    // tail.bytes, which stays in range because Holds has confirmed that the whole span lies
    // inside.
    const auto* at = tail.bytes.data() + (offset - tail.offset);
    tree.assign(at, at + size);
    ASSERT_TRUE(FrameIndexText::Scan(chunk::Payload(tree.data()), chunk::PayloadSize(size)))
        << "the writer's text should be read directly";
  } else {
    tree = opened.WriteChunk(KSFVersion::kTrees, 2);
  }
  // Both readings of the same tree chunk must succeed and give the index found when the file was
  // opened.
  for (const TreeReading reading : {TreeReading::kFast, TreeReading::kWholeTree}) {
    const Outcome o = Read(tree, KSFVersion::kTrees, reading);
    ASSERT_TRUE(o.ok) << o.point;
    ExpectSameIndex(o.index, opened);
  }
}

// Each instance is named after its version, for example V2701.
INSTANTIATE_TEST_SUITE_P(Versions, FrameIndexRecordings,
                         testing::Values(300, 602, 2000, 2100, 2701),
                         [](const testing::TestParamInfo<int>& param) {
                           return "V" + std::to_string(param.param);
                         });

// Texts the direct reading takes and texts it must leave to the tree: the
// result (index or failure with its location tag) is the tree's in every case.
TEST(FrameIndexText, EverySpellingReadsAsTheTreeReadsIt) {
  // The body holds one ALEN and two items, the second with a negative PA and N64Low, so that
  // signed spellings are exercised; cases marked direct must be taken by Scan, the others must be
  // declined, and either way the two readings agree.
  const std::string head = R"(<?xml version="1.0" encoding="utf-8"?><Root>)";
  const std::string item1 = R"(<ITEM PA="1000"><PF N64Low="36293" N64High="0" /></ITEM>)";
  const std::string item2 = R"(<ITEM PA="-16"><PF N64Low="-1" N64High="255" /></ITEM>)";
  const std::string alen = R"(<ALEN N64Low="54720000" N64High="1" />)";
  const std::string body = R"(<TABL STEP="1">)" + alen + "<POS>" + item1 + item2 + "</POS></TABL>";
  struct Case {
    const char* what;
    std::string text;
    bool direct;  // the direct reading takes it
  };
  const std::vector<Case> cases = {
      {"the writer's form", head + body + "</Root>\n", true},
      {"without the final line feed", head + body + "</Root>", true},
      {"no entries", head + R"(<TABL STEP="3">)" + alen + "</TABL></Root>\n", true},
      {"extreme numbers",
       head + R"(<TABL STEP="-255">)" +
           R"(<ALEN N64Low="-2147483648" N64High="2147483647" /><POS>)" +
           R"(<ITEM PA="4294967295"><PF N64Low="0099" N64High="-0" /></ITEM>)" +
           "</POS></TABL></Root>",
       true},
      {"a number of eleven digits",
       head + R"(<TABL STEP="1">)" + alen + R"(<POS><ITEM PA="42949672950">)" +
           R"(<PF N64Low="1" N64High="0" /></ITEM></POS></TABL></Root>)",
       false},
      {"a plus sign", head + R"(<TABL STEP="+1">)" + alen + "</TABL></Root>", false},
      {"a character reference", head + R"(<TABL STEP="&#50;">)" + alen + "</TABL></Root>", false},
      {"attributes in another order",
       head + R"(<TABL STEP="1"><ALEN N64High="1" N64Low="54720000" /></TABL></Root>)", false},
      {"white space between items",
       head + R"(<TABL STEP="1">)" + alen + "<POS>\n  " + item1 + "\n  " + item2 +
           "\n</POS></TABL></Root>",
       false},
      {"a comment", head + R"(<TABL STEP="1"><!-- x -->)" + alen + "</TABL></Root>", false},
      {"items of another name",
       head + R"(<TABL STEP="1">)" + alen +
           R"(<POS><E PA="7"><PF N64Low="9" N64High="0" /></E></POS></TABL></Root>)",
       false},
      {"an empty list", head + R"(<TABL STEP="1">)" + alen + "<POS></POS></TABL></Root>", false},
      {"another root name", R"(<?xml version="1.0" encoding="utf-8"?><Top>)" + body + "</Top>",
       false},
      {"a windows-1252 declaration",
       R"(<?xml version="1.0" encoding="windows-1252"?><Root>)" + body + "</Root>", false},
      {"a control byte", head + body.substr(0, 20) + "\x01" + body.substr(20) + "</Root>", false},
      {"text after the root", head + body + "</Root>x", false},
      {"a step of 0", head + R"(<TABL STEP="0">)" + alen + "</TABL></Root>", false},
      {"a step of 256", head + R"(<TABL STEP="256">)" + alen + "</TABL></Root>", false},
      {"no ALEN", head + R"(<TABL STEP="1"></TABL></Root>)", false},
      {"an item without PF",
       head + R"(<TABL STEP="1">)" + alen + R"(<POS><ITEM PA="1" /></POS></TABL></Root>)", false},
      {"an unclosed list", head + R"(<TABL STEP="1">)" + alen + "<POS>" + item1 + "</TABL></Root>",
       false},
      {"a cut text", (head + body + "</Root>").substr(0, 150), false},
  };
  for (const Case& c : cases) {
    // Every failure below then names the case.
    SCOPED_TRACE(c.what);
    const auto chunk = TablChunk(c.text);
    // Scan is given the text's own length as the payload size.
    EXPECT_EQ(FrameIndexText::Scan(chunk::Payload(chunk.data()), c.text.size()).has_value(),
              c.direct);
    const Outcome fast = Read(chunk, KSFVersion::kTrees, TreeReading::kFast);
    const Outcome tree = Read(chunk, KSFVersion::kTrees, TreeReading::kWholeTree);
    // When Scan declines a text, the fast reading must match the whole-tree reading, including the
    // failure result and its location tag, not only the values.
    EXPECT_EQ(fast.ok, tree.ok);
    EXPECT_EQ(fast.point, tree.point);
    ExpectSameIndex(fast.index, tree.index);
  }
}

// The values the direct reading takes from the writer's form, spelled out.
TEST(FrameIndexText, ValuesOfTheWritersForm) {
  // The writer's own form must give back the written values unchanged, including an audio length
  // of 0x123456789 and an entry value of 0xFFFFFFFFFF, both beyond 32 bits; the payload size is
  // the chunk size less its 20 framing bytes.
  FrameIndex written;
  written.audioLength = 0x123456789ull;
  written.step = 2;
  written.entries = {{0, 0}, {1000, 4000}, {0xFFFFFFF0u, 0xFFFFFFFFFFull}};
  const auto chunk = written.WriteChunk(KSFVersion::kTrees, 1);
  const auto values = FrameIndexText::Scan(chunk::Payload(chunk.data()), chunk.size() - 20);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->audioLength, 0x123456789ull);
  EXPECT_EQ(values->step, 2);
  EXPECT_EQ(values->entries, written.entries);
}

}  // namespace
