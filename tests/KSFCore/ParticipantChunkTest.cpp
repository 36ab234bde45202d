// Remote-conference participant records ("ptci"): the items each file
// version carries, the older forms (the mask as id, a stream index for the
// video mask, one channel entry from the record's own items), the failures
// of missing items, and the channels and streams the participants bring.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/conference/ParticipantChunk.h"
#include "KSFCore/conference/ParticipantList.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"

namespace {

// Builds a stream description where only width and source name vary. The other fields are fixed so
// that read-back records compare equal.
VideoStreamDesc Stream(std::int32_t width, const std::string& name) {
  VideoStreamDesc d;
  d.width = width;
  d.height = 240;
  d.fourCC = 0x34363248;
  d.bitsPerPixel = 24;
  d.quality = 80;
  d.frameRate = 15;
  d.remoteConference = true;
  d.formatBlock.assign(44, 7);
  d.codecName = "H264";
  d.sourceName = name;
  return d;
}

// A participant with every item a 27.00 record can carry.
ParticipantRecord Full() {
  ParticipantRecord r;
  r.id = 77;
  r.hasType = true;
  r.type = 2;
  r.name = "Doe";
  r.firstName = "Jane";
  r.displayName = "Jane Doe (remote)";
  r.role = "Witness";
  r.audioMask = 0x30;
  r.videoMask = 0x4;
  r.bookmarkId = 12;
  r.channelName = "Mic";
  r.channelDescription = "Laptop";
  r.channelRole = "W";
  r.stream = Stream(320, "Cam");
  // The two channels' audio masks, 0x10 and 0x20, together make the record's 0x30.
  r.channels = {{0x10, 0x4, "L", "left", "r1"}, {0x20, 0, "R", "right", "r2"}};
  // Only the first phase carries a stream; versions below 2500 lose it.
  r.phases = {{5, 8000, 1234, 1, 0x30, 0x4, Stream(640, "")}, {6, 16000, 5678, 0, 0, 0, {}}};
  r.fragments = {{7, 100, 200, 1, 0x10, true, "en", "note"}, {8, 300, 400, 0, 0x10, false, "", ""}};
  r.streamEntries = {{1, 999, 2}, {0, 1999, 0}};
  r.bcEntries = {{1, 50, 0x10, 3}, {0, 60, 0, 0}};
  return r;
}

// What of Full() a file of version v keeps.
ParticipantRecord KeptBy(int v) {
  // Starts from Full and removes, version by version, what each threshold does not carry. The
  // lower the version, the more is cleared.
  ParticipantRecord r = Full();
  if (v < 2700) r.role.clear();
  if (v < 2600) {
    r.streamEntries.clear();
    r.bcEntries.clear();
  }
  if (v < 2500) r.phases[0].stream.reset();
  if (v < 2400) {
    r.channelRole.clear();
    for (auto& c : r.channels) c.role.clear();
    r.fragments.clear();
  }
  // Below 2300 the id is the audio mask (0x30). The single channel entry is built from the
  // record's own masks, name and description.
  if (v < 2300) {
    r.id = r.audioMask;
    r.channels = {{0x30, 0x4, "Mic", "Laptop", ""}};
  }
  if (v < 2100) r.stream->sourceName.clear();  // the binary form has no name
  return r;
}

// The second record checks the id rule with a different mask (0x40) and shows that an absent
// stream stays absent.
TEST(ParticipantChunk, EachVersionKeepsItsItems) {
  ParticipantRecord second = Full();
  second.id = 78;
  second.audioMask = 0x40;
  second.stream.reset();
  for (const int v : {2000, 2100, 2200, 2300, 2400, 2500, 2600, 2700}) {
    std::vector<std::uint8_t> chunk;
    // Both records are written and read back at each version, with no error info passed.
    ASSERT_TRUE(ParticipantChunk::Write({Full(), second}, v, chunk, nullptr)) << v;
    std::vector<ParticipantRecord> read;
    ASSERT_TRUE(ParticipantChunk::Read(chunk.data(), chunk.size(), v, read, nullptr)) << v;
    ASSERT_EQ(read.size(), 2u) << v;
    EXPECT_EQ(read[0], KeptBy(v)) << v;
    // Below 2300 the read id is the audio mask, 0x40, not the written 78.
    EXPECT_EQ(read[1].id, v < 2300 ? 0x40u : 78u) << v;
    EXPECT_FALSE(read[1].stream) << v;

    // Below 21.00 the text declares windows-1252.
    const std::string text(chunk.begin(), chunk.end());
    EXPECT_EQ(text.find("windows-1252") != std::string::npos, v < 2100) << v;
  }
}

// Each record is a 4-byte length followed by its text, and all are wrapped as a "ptci" chunk, so
// tests can feed hand-written records.
std::vector<std::uint8_t> ChunkOf(const std::vector<std::string>& records) {
  ByteWriter w;
  for (const std::string& r : records) w.U32(static_cast<std::uint32_t>(r.size())).Text(r);
  return chunk::Wrap("ptci", w.Bytes());
}

// Puts an HD element under a Root element with a UTF-8 declaration.
std::string Xml(const std::string& hd) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root>" + hd + "</Root>";
}

// Both halves set to 0, used for the ps and fp items of phases.
constexpr const char* kZero = "N64Low=\"0\" N64High=\"0\"";

// At 2200 the record has no id. It is read from ac (5), and vf is a stream index, so vf 2 becomes
// video mask 4. The phase and the one channel entry inherit these masks.
TEST(ParticipantChunk, OlderRecordsTakeTheMaskAsIdAndAStreamIndex) {
  const std::string hd =
      std::string("<HD ac=\"5\" vf=\"2\" ty=\"1\" bm=\"3\"><nm><![CDATA[Bo]]></nm>") +
      "<ph0 bm=\"7\" tp=\"1\"><ps " + kZero + "/><fp " + kZero + "/></ph0></HD>";
  const std::vector<std::uint8_t> chunk = ChunkOf({Xml(hd)});
  std::vector<ParticipantRecord> read;
  ASSERT_TRUE(ParticipantChunk::Read(chunk.data(), chunk.size(), 2200, read, nullptr));
  ASSERT_EQ(read.size(), 1u);
  const ParticipantRecord& r = read[0];
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.videoMask, 4u);
  ASSERT_EQ(r.phases.size(), 1u);
  EXPECT_EQ(r.phases[0].audioMask, 5u);
  EXPECT_EQ(r.phases[0].videoMask, 4u);
  ASSERT_EQ(r.channels.size(), 1u);
  EXPECT_EQ(r.channels[0].audioMask, 5u);
  EXPECT_EQ(r.channels[0].videoMask, 4u);

  // Written back, the mask is an index again and there is no id.
  std::string text;
  // Writing back at 2200 turns the mask 4 into index 2 again and leaves out any id.
  ASSERT_TRUE(r.Write(2200, text, nullptr));
  EXPECT_NE(text.find("vf=\"2\""), std::string::npos) << text;
  EXPECT_EQ(text.find("id="), std::string::npos) << text;
}

// Without ty only the id is kept: vf=1, the name and any channels are not read.
TEST(ParticipantChunk, ARecordWithoutTypeKeepsOnlyItsId) {
  const std::string hd = "<HD ac=\"3\" id=\"9\" vf=\"1\"><nm><![CDATA[x]]></nm></HD>";
  const std::vector<std::uint8_t> chunk = ChunkOf({Xml(hd)});
  std::vector<ParticipantRecord> read;
  ASSERT_TRUE(ParticipantChunk::Read(chunk.data(), chunk.size(), 2600, read, nullptr));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, 9u);
  EXPECT_FALSE(read[0].hasType);
  EXPECT_EQ(read[0].videoMask, 0u);
  EXPECT_TRUE(read[0].name.empty());
  EXPECT_TRUE(read[0].channels.empty());
}

// Each broken record must fail as a damaged file with a point starting with the given prefix and a
// detail naming the item.
TEST(ParticipantChunk, Failures) {
  const std::string ps = std::string("<ps ") + kZero + "/>";
  const std::string fp = std::string("<fp ") + kZero + "/>";
  struct Case {
    const char* what;
    int version;
    std::vector<std::uint8_t> chunk;
    std::string point;
    std::string ext;  // a part of the detail
  };
  // The length case writes bytes 9,0,0,0, read as length 9, but only three text bytes follow.
  const std::vector<Case> cases = {
      {"no id from 23.00", 2300,
       ChunkOf({Xml("<HD ac=\"1\" ty=\"1\"><ch0 ac=\"1\" vf=\"0\"/></HD>")}),
       "PTCIRECORDX0003:PTCRMISSITEM002", "item=HD/id"},
      {"no ac before 23.00", 2200, ChunkOf({Xml("<HD ty=\"1\"/>")}),
       "PTCIRECORDX0003:PTCRMISSITEM002", "item=HD/ac"},
      {"a phase without its data offset", 2300,
       ChunkOf(
           {Xml("<HD ac=\"1\" id=\"1\" ty=\"1\"><ch0 ac=\"1\" vf=\"0\"/><ph0 bm=\"1\" tp=\"0\">" +
                ps + "</ph0></HD>")}),
       "PTCIRECORDX0003:PTCRMISSITEM002", "item=HD/ph0/fp"},
      {"a begin phase without its streams", 2300,
       ChunkOf({Xml("<HD ac=\"1\" id=\"1\" ty=\"1\"><ch0 ac=\"1\" vf=\"0\"/>"
                    "<ph0 bm=\"1\" tp=\"1\" ac=\"1\">" +
                    ps + fp + "</ph0></HD>")}),
       "PTCIRECORDX0003:PTCRMISSITEM002", "item=HD/ph0/vf"},
      {"a fragment begin without tl", 2400,
       ChunkOf({Xml("<HD ac=\"1\" id=\"1\" ty=\"1\"><ch0 ac=\"1\" vf=\"0\"/>"
                    "<fr0 bm=\"1\" tp=\"1\" ac=\"1\">" +
                    ps + fp + "</fr0></HD>")}),
       "PTCIRECORDX0003:PTCRMISSITEM002", "item=HD/fr0/tl"},
      {"no channel entry", 2300, ChunkOf({Xml("<HD ac=\"1\" id=\"4\" ty=\"1\"/>")}),
       "PTCIRECORDX0003:PTCRNOCHANNL004", "id=4"},
      {"stream information without its size", 2100,
       ChunkOf({Xml("<HD ac=\"1\" ty=\"1\"><ITEM RESY=\"1\"/></HD>")}),
       "PTCIRECORDX0003:PTCRVIDEOINF003:VSTR", "item=HD/ITEM"},
      {"not a tree", 2300, ChunkOf({"x"}), "PTCIRECORDX0003:PTCRPARSEXML001", "length=1"},
      {"no HD element", 2300, ChunkOf({Xml("<HX ac=\"1\"/>")}), "PTCIRECORDX0003:PTCRMISSITEM002",
       "item=HD"},
      {"a length past the payload", 2300,
       chunk::Wrap("ptci", std::vector<std::uint8_t>{9, 0, 0, 0, '<', 'R', '/'}), "PTCIRECLENG0002",
       "length=9"},
      {"an empty chunk", 2300, chunk::Wrap("ptci", std::vector<std::uint8_t>{}), "PTCICHUNKSZ0001",
       "size=20"},
  };
  // read starts with one record. Each failing case must leave it untouched.
  for (const Case& c : cases) {
    COneErrInfo err;
    std::vector<ParticipantRecord> read{Full()};
    EXPECT_FALSE(ParticipantChunk::Read(c.chunk.data(), c.chunk.size(), c.version, read, &err))
        << c.what;
    // rfind at position 0 returns 0 only when the point begins with the expected prefix.
    EXPECT_EQ(err.GetPoint().rfind(c.point, 0), 0u) << c.what << ": " << err.GetPoint();
    EXPECT_NE(err.GetExt().find(c.ext), std::string::npos) << c.what << ": " << err.GetExt();
    EXPECT_EQ(err.kind, kErrKindProgram) << c.what;
    EXPECT_EQ(err.code, kErrDamagedFile) << c.what;
    EXPECT_EQ(read.size(), 1u) << c.what;  // left as it was
  }
  // A payload below 5 bytes holds no record.
  const auto tiny = chunk::Wrap("ptci", std::vector<std::uint8_t>{1, 0, 0, 0});
  std::vector<ParticipantRecord> read{Full()};
  EXPECT_TRUE(ParticipantChunk::Read(tiny.data(), tiny.size(), 2300, read, nullptr));
  EXPECT_TRUE(read.empty());
}

// Gives channel i the audio mask 1 << i (1, 2, 4 and so on) and the stream mask passed for it.
ParticipantRecord Named(const std::string& name, const std::string& first,
                        const std::string& display, std::vector<std::uint32_t> channelStreams) {
  ParticipantRecord r;
  r.hasType = true;
  r.name = name;
  r.firstName = first;
  r.displayName = display;
  std::uint32_t channel = 1;
  for (const std::uint32_t s : channelStreams) {
    r.channels.push_back({channel, s, "", "", ""});
    channel <<= 1;
  }
  return r;
}

// The stream masks below name streams by bit: 0x2 is stream 1, 0x8 stream 3, 0x10 stream 4, 0x20
// stream 5 and 0x80 stream 7.
TEST(ParticipantList, ChannelsAndNamedStreams) {
  // The judge names stream 1 by a begin phase and again by a channel entry.
  ParticipantRecord judge = Named("Roe", "Ann", "Judge Roe", {0x2});
  judge.stream = Stream(320, "");
  ParticipantRecord::Phase begin;
  begin.type = 1;
  begin.videoMask = 0x2;
  judge.phases.push_back(begin);
  // The clerk brings streams 3 and 4 with a named stream information.
  ParticipantRecord clerk = Named("Poe", "Bo", "", {0x8, 0x10});
  clerk.stream = Stream(640, "Cam");
  // The clerk's second channel now has audio mask 0x40 instead of 0x2.
  clerk.channels[1].audioMask = 0x40;
  // Without information: shares stream 3, and names stream 5 that nobody creates.
  const ParticipantRecord guest = Named("Guest", "", "", {0x8, 0x20});
  // Named after its first name when there is no display name.
  ParticipantRecord witness = Named("Wu", "Li", "", {0x80});
  // The display name is empty and the stream has no source name, so the stream is named after the
  // first name.
  witness.stream = Stream(160, "");

  ParticipantList list;
  list.Build({judge, clerk, guest, witness}, BookmarkFormat{8000, 8000, 0});
  // The union of the channel audio masks: judge 0x1, clerk 0x1 and 0x40, guest 0x1 and 0x2,
  // witness 0x1. Together that is 0x43.
  EXPECT_EQ(list.ChannelMask(), 0x43u);
  EXPECT_EQ(ParticipantList::ChannelMaskLogLine(0x43), "Ptc channel mask = 0x00000043");

  struct Expected {
    std::uint32_t number;
    std::string name;
    std::int32_t width;
    bool shared;
  };
  // Stream 1 is listed once, although both a phase and a channel name it. Stream 3 is marked
  // shared because both the clerk and the guest use it. Stream 5, which no participant creates,
  // does not appear.
  const std::vector<Expected> expected = {{1, "Judge Roe", 320, false},
                                          {3, "Remote Conference 4", 640, true},
                                          {4, "Cam", 640, false},
                                          {7, "Li", 160, false}};
  const auto streams = list.NamedStreams();
  ASSERT_EQ(streams.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(streams[i].number, expected[i].number) << i;
    EXPECT_EQ(streams[i].desc.sourceName, expected[i].name) << i;
    EXPECT_EQ(streams[i].desc.width, expected[i].width) << i;
    EXPECT_EQ(streams[i].shared, expected[i].shared) << i;
  }
  // Saving gives back the records as they were.
  EXPECT_EQ(list.Records()[1], clerk);
}

}  // namespace
