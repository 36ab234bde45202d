// Video stream descriptors: the binary "vdeo" layouts by version, the tree
// form, and the default stream names.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/formats/VideoStreamDesc.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Header40() {
  Bytes h(40);
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i + 1);
  return h;
}

VideoStreamDesc Sample() {
  VideoStreamDesc d;
  d.width = 640;
  d.height = -480;        // bottom-up bitmaps store a negative height
  d.fourCC = 0x34363248;  // "H264"
  d.bitsPerPixel = 24;
  d.quality = 7500;
  d.frameRate = 25;
  d.remoteConference = true;
  d.formatBlock = Header40();
  d.formatBlock.insert(d.formatBlock.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
  d.codecName = "H.264";
  d.driverFile = "drv.dll";
  d.fileVersion = "1.2";
  d.productVersion = "3.4";
  return d;
}

// What the binary layout of `version` carries of the sample.
VideoStreamDesc Expected(int version) {
  VideoStreamDesc d = Sample();
  if (version < 600) d.quality = 0;
  if (version < 301) {
    d.formatBlock.clear();
    d.frameRate = 0;
  } else if (version < 901) {
    d.formatBlock.resize(40);
  }
  if (version < 2000) d.remoteConference = false;
  return d;
}

TEST(VideoStreamBinary, RoundTripsPerVersion) {
  for (const int version : {300, 301, 599, 600, 900, 901, 1999, 2000, 2700}) {
    SCOPED_TRACE(version);
    const Bytes chunk = Sample().BuildVdeoChunk(version);
    VideoStreamDesc read;
    COneErrInfo err;
    ASSERT_TRUE(read.ReadVdeoChunk(chunk.data(), chunk.size(), version, &err)) << err.GetPoint();
    EXPECT_EQ(read, Expected(version));
  }
}

TEST(VideoStreamBinary, QualityFieldFromVersion600) {
  const Bytes v599 = Sample().BuildVdeoPayload(599);
  const Bytes v600 = Sample().BuildVdeoPayload(600);
  EXPECT_EQ(std::string(v599.begin() + 14, v599.begin() + 19), std::string("H.264"));
  EXPECT_EQ(v600[14], 7500 & 0xFF);
  EXPECT_EQ(v600[15], 7500 >> 8);
  EXPECT_EQ(std::string(v600.begin() + 18, v600.begin() + 23), std::string("H.264"));
}

TEST(VideoStreamBinary, CodecDataFollowsTheHeader) {
  // Hand-made 20.00 payload: the codec data sits between rate and flag.
  ByteWriter w;
  w.I32(320).I32(240).U32(0x44495658).U16(12);
  w.I32(50);
  w.Text(std::string("XviD\0\0\0\0", 8));
  w.Raw(Header40().data(), 40).I32(15);
  w.Raw(Bytes{0x11, 0x22, 0x33}.data(), 3);
  w.I32(0);
  const Bytes chunk = chunk::Wrap("vdeo", w.Bytes());
  VideoStreamDesc d;
  ASSERT_TRUE(d.ReadVdeoChunk(chunk.data(), chunk.size(), 2000, nullptr));
  EXPECT_EQ(d.frameRate, 15);
  EXPECT_FALSE(d.remoteConference);
  EXPECT_EQ(d.codecName, "XviD");
  ASSERT_EQ(d.formatBlock.size(), 43u);
  EXPECT_EQ(Bytes(d.formatBlock.begin(), d.formatBlock.begin() + 40), Header40());
  EXPECT_EQ(d.CodecDataSize(), 3u);
  EXPECT_EQ(d.CodecData()[0], 0x11);
  EXPECT_EQ(d.CodecData()[2], 0x33);
}

TEST(VideoStreamBinary, ALastByteIsNoText) {
  // Below 3.01 nothing follows the texts; a single byte left is not read.
  ByteWriter w;
  w.I32(1).I32(2).U32(3).U16(4);
  w.Text(std::string("a\0b\0c\0x", 7));
  const Bytes chunk = chunk::Wrap("vdeo", w.Bytes());
  VideoStreamDesc d;
  ASSERT_TRUE(d.ReadVdeoChunk(chunk.data(), chunk.size(), 300, nullptr));
  EXPECT_EQ(d.fileVersion, "c");
  EXPECT_EQ(d.productVersion, "");
  EXPECT_TRUE(d.formatBlock.empty());
}

TEST(VideoStreamBinary, DamagedChunksFail) {
  const Bytes full2000 = Sample().BuildVdeoPayload(2000);
  const Bytes full901 = Sample().BuildVdeoPayload(901);
  const std::size_t textsEnd = 18 + 6 + 8 + 4 + 4;  // fixed fields and four texts
  struct Case {
    const char* what;
    Bytes payload;
    int version;
    const char* tag;
  };
  const Case cases[] = {
      {"empty", {}, 901, "VSTRVDEOSIZE001"},
      {"fixed fields cut", Bytes(full901.begin(), full901.begin() + 16), 901, "VSTRVDEOFIXD002"},
      {"text without end", Bytes(full901.begin(), full901.begin() + 21), 901, "VSTRVDEOTEXT003"},
      {"rate missing", Bytes(full901.begin(), full901.begin() + textsEnd + 42), 901,
       "VSTRVDEOBMIH004"},
      {"flag missing", Bytes(full2000.begin(), full2000.begin() + textsEnd + 46), 2000,
       "VSTRVDEOVPTC005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes chunk = chunk::Wrap("vdeo", c.payload);
    VideoStreamDesc d;
    COneErrInfo err;
    EXPECT_FALSE(d.ReadVdeoChunk(chunk.data(), chunk.size(), c.version, &err));
    EXPECT_EQ(err.GetPoint(), c.tag);
    EXPECT_EQ(d, VideoStreamDesc()) << "a failed read changes nothing";
  }
}

TEST(VideoStreamTree, RoundTripAndRequiredItems) {
  VideoStreamDesc sample = Sample();
  sample.fourCC = 0xFFFFFFFF;
  sample.sourceName = "Bench";
  ItemTree tree;
  ASSERT_TRUE(tree.NewDocument());
  ASSERT_TRUE(sample.WriteTree(tree, tree.AddElement(tree.Root(), "ITEM")));
  const std::string text = tree.SaveDocument(false).value();

  ItemTree parsed;
  ASSERT_TRUE(parsed.ParseDocument(text.data(), text.size()));
  VideoStreamDesc read;
  ASSERT_TRUE(read.ReadTree(parsed, parsed.FindElement(parsed.Root(), "ITEM"), nullptr));
  EXPECT_EQ(read, sample);

  // Each required item removed in turn fails the descriptor.
  for (const char* item : {"RESX", "RESY", "FOURCC", "BITS", "QUAL", "RATE", "BMIDATA"}) {
    SCOPED_TRACE(item);
    std::string damaged = text;
    const std::string attr = std::string(" ") + item + "=\"";
    std::size_t at = damaged.find(attr);
    if (at != std::string::npos) {
      damaged.replace(at + 1, 1, "Z");  // rename the attribute
    } else {
      at = damaged.find(std::string("<") + item + ">");
      ASSERT_NE(at, std::string::npos);
      const std::size_t end = damaged.find("]]>", at);
      damaged.replace(at, end - at, std::string("<") + item + "><![CDATA[");  // empty bytes
    }
    ItemTree t;
    ASSERT_TRUE(t.ParseDocument(damaged.data(), damaged.size())) << damaged;
    VideoStreamDesc d;
    COneErrInfo err;
    EXPECT_FALSE(d.ReadTree(t, t.FindElement(t.Root(), "ITEM"), &err));
    EXPECT_TRUE(err.HasPoint());
  }
}

TEST(VideoStreamTree, OptionalItemsDefault) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><ITEM RESX=\"1\" RESY=\"2\" FOURCC=\"3\" "
      "BITS=\"4\" QUAL=\"5\" RATE=\"6\"><BMIDATA><![CDATA[00ff]]></BMIDATA></ITEM></Root>";
  ItemTree t;
  ASSERT_TRUE(t.ParseDocument(text.data(), text.size()));
  VideoStreamDesc d;
  d.codecName = "stale";
  ASSERT_TRUE(d.ReadTree(t, t.FindElement(t.Root(), "ITEM"), nullptr));
  EXPECT_FALSE(d.remoteConference);
  EXPECT_EQ(d.codecName, "");
  EXPECT_EQ(d.sourceName, "");
  EXPECT_EQ(d.formatBlock, (Bytes{0x00, 0xFF}));
}

TEST(VideoStreamNames, UnnamedStreamsGetTheirPosition) {
  std::vector<VideoStreamDesc> streams(3);
  streams[0].sourceName = "Judge";
  streams[2].sourceName = "Witness";
  VideoStreamDesc::NameUnnamedStreams(streams);
  EXPECT_EQ(streams[0].sourceName, "Judge");
  EXPECT_EQ(streams[1].sourceName, "Stream 2");
  EXPECT_EQ(streams[2].sourceName, "Witness");
}

}  // namespace
