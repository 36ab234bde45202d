// The sessions and recordings list ("rinf"): reading the recorder's tree,
// writing it back item for item, and the chunks that must be refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/metadata/SessionList.h"
#include "WinCommon/COneErrInfo.h"

namespace {

constexpr const char* kDeclUtf8 = R"(<?xml version="1.0" encoding="utf-8"?>)";

// Wraps the XML text in a "rinf" envelope of 12 leading and 8 trailing bytes, so an empty string
// gives the 20-byte chunk used at the end of the refusal test.
std::vector<std::uint8_t> Chunk(const std::string& xml) {
  return chunk::Wrap("rinf", reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
}

// Strips the 12-byte header and 8-byte trailer; the chunk must be at least 20 bytes long.
std::string Payload(const std::vector<std::uint8_t>& c) {
  return std::string(c.begin() + 12, c.end() - 8);
}

// Device type and line are derived from the channel so that every input differs in every field;
// channel 2, for example, writes TYPEDV="20" and LINEDV="-2".
InputRec Input(std::int32_t channel, const char* name, const char* extra, FileTime stop) {
  InputRec in;
  in.channel = channel;
  in.deviceType = channel * 10;
  in.deviceName = name;
  in.extraData = extra;
  in.videoStop = stop;
  in.line = -channel;
  in.sync = 1;
  return in;
}

// Two sessions, three audio inputs, one video input, every optional part.
SessionList FullList() {
  // Values sit at the edges: a negative begin position, an end position wider than 32 bits, a
  // control sum near the top of uint32, a non-ASCII name, an empty mirror subfolder, and extra
  // data containing "]]>" that a plain CDATA section could not hold.
  SessionList l;
  l.subfolder = "Court 4\\2014";
  SessionRec a;
  a.start = 130384512000000000ULL;
  a.stop = 130384548001234567ULL;
  a.beginPos = -1;
  a.endPos = 0x123456789ALL;
  a.controlSum = 0xFFFFFFF0u;
  a.audioInputs = {Input(1, "Judge", "", 0), Input(2, "Witness \xC3\xA9", "gain=3", 0)};
  a.videoInputs = {Input(0, "Camera", "", 130384548009999999ULL)};
  a.mirrorMode = 2;
  a.mirrorDestType = -3;
  a.mirrorFile = "\\\\server\\share\\x.ksf";
  a.mirrorSubfolder = "";
  a.splitNumber = 7;
  a.splitFolder = "parts";
  SessionRec b;
  b.start = 130384600000000000ULL;
  b.stop = 130384700000000000ULL;
  b.audioInputs = {Input(3, "Clerk", "<]]>&", 0)};
  l.sessions = {a, b};
  return l;
}

TEST(SessionListTest, RoundTripsEveryItemInEveryVersion) {
  // 2099 and 2100 bracket the switch of declared encoding from windows-1252 to utf-8.
  for (const int version : {1100, 2099, 2100, 2700}) {
    SCOPED_TRACE(version);
    const SessionList original = FullList();
    std::vector<std::uint8_t> first;
    ASSERT_TRUE(original.Write(version, first, nullptr));
    const std::string declared = version < 2100 ? "windows-1252" : "utf-8";
    // `<?xml version="1.0" ` is 20 characters, so the encoding attribute must come right after it.
    EXPECT_EQ(Payload(first).find("encoding=\"" + declared + "\""), 20u);

    SessionList read;
    ASSERT_TRUE(read.Read(first.data(), first.size(), version, nullptr));
    EXPECT_EQ(read.subfolder, original.subfolder);
    EXPECT_EQ(read.sessions, original.sessions);

    std::vector<std::uint8_t> second;
    ASSERT_TRUE(read.Write(version, second, nullptr));
    // Writing what was read must give the same bytes, so reading drops nothing and writing depends
    // only on the list.
    EXPECT_EQ(second, first);
  }
}

TEST(SessionListTest, WritesTheRecordersItemsInItsOrder) {
  SessionList l;
  l.subfolder = "sub";
  SessionRec s;
  s.start = 1;
  // A 64-bit time is split into 32-bit halves, so 0x100000002 writes as FTLow="2" FTHigh="1".
  s.stop = 0x100000002ULL;
  s.endPos = 5;
  s.controlSum = 7;
  s.mirrorFile = "m";
  s.splitNumber = 3;
  s.splitFolder = "f";
  // An audio input's stop time is kept in memory but is not part of its form.
  s.audioInputs = {Input(1, "mic", "x", 99)};
  // A video input with an empty name still writes an empty NAMEDV section, followed by its STOPVID
  // time.
  s.videoInputs = {Input(2, "", "", 5)};
  l.sessions = {s};
  std::vector<std::uint8_t> c;
  ASSERT_TRUE(l.Write(2100, c, nullptr));
  // The header is the tag with "#bgn" and four bytes, here all zero.
  EXPECT_EQ(std::string(c.begin(), c.begin() + 12), std::string("rinf#bgn\0\0\0\0", 12));
  EXPECT_EQ(std::string(c.end() - 8, c.end()), "rinf#end");
  EXPECT_EQ(Payload(c),
            std::string(kDeclUtf8) +
                "<Root><ISUBFOLD><![CDATA[sub]]></ISUBFOLD><LISTSESS><RECSESS CTRLSUM=\"7\">"
                "<STARTREC FTLow=\"1\" FTHigh=\"0\" /><STOPREC FTLow=\"2\" FTHigh=\"1\" />"
                "<POSXEND N64Low=\"5\" N64High=\"0\" />"
                "<RECMIRR MMODE=\"0\" MDSTTYPE=\"0\"><MFILE><![CDATA[m]]></MFILE>"
                "<MSUBFOLD><![CDATA[]]></MSUBFOLD></RECMIRR>"
                "<RECSPLIT SNUMB=\"3\"><SFOLD><![CDATA[f]]></SFOLD></RECSPLIT>"
                "<LISTCHA><RECCHA NUMBCH=\"1\" TYPEDV=\"10\" LINEDV=\"-1\" SYNCH=\"1\">"
                "<NAMEDV><![CDATA[mic]]></NAMEDV><EXTDATA><![CDATA[x]]></EXTDATA></RECCHA>"
                "</LISTCHA><LISTCHV><RECCHV NUMBCH=\"2\" TYPEDV=\"20\" LINEDV=\"-2\" SYNCH=\"1\">"
                "<NAMEDV><![CDATA[]]></NAMEDV><STOPVID FTLow=\"5\" FTHigh=\"0\" /></RECCHV>"
                "</LISTCHV></RECSESS></LISTSESS></Root>\n");
}

// STOPVID under an audio input is read into videoStop (9) but never written back. A begin position
// of 0 writes no POSXBGN. ISUBFOLD is written even when it is empty.
TEST(SessionListTest, OptionalItemsReadAsZeroAndEmpty) {
  const std::string xml =
      std::string(kDeclUtf8) +
      "<Root><LISTSESS><RECSESS><STARTREC FTLow=\"1\" FTHigh=\"0\"/>"
      "<STOPREC FTLow=\"2\" FTHigh=\"0\"/><LISTCHA><RECCHA NUMBCH=\"4\" TYPEDV=\"1\" "
      "LINEDV=\"0\" SYNCH=\"0\"><NAMEDV><![CDATA[a]]></NAMEDV>"
      "<STOPVID FTLow=\"9\" FTHigh=\"0\"/></RECCHA></LISTCHA><LISTCHV/></RECSESS>"
      "</LISTSESS></Root>";
  const auto c = Chunk(xml);
  SessionList l;
  ASSERT_TRUE(l.Read(c.data(), c.size(), 2100, nullptr));
  EXPECT_EQ(l.subfolder, "");
  ASSERT_EQ(l.sessions.size(), 1u);
  const SessionRec& s = l.sessions[0];
  EXPECT_EQ(s.beginPos, 0);
  EXPECT_EQ(s.controlSum, 0u);
  EXPECT_EQ(s.mirrorFile, "");
  EXPECT_EQ(s.splitFolder, "");
  EXPECT_TRUE(s.videoInputs.empty());
  ASSERT_EQ(s.audioInputs.size(), 1u);
  EXPECT_EQ(s.audioInputs[0].videoStop, 9u);
  EXPECT_EQ(s.audioInputs[0].extraData, "");

  std::vector<std::uint8_t> back;
  ASSERT_TRUE(l.Write(2100, back, nullptr));
  const std::string text = Payload(back);
  EXPECT_EQ(text.find("STOPVID"), std::string::npos);
  EXPECT_EQ(text.find("POSXBGN"), std::string::npos);
  EXPECT_NE(text.find("<ISUBFOLD><![CDATA[]]></ISUBFOLD>"), std::string::npos);
}

// An empty list clears the output vector, here pre-filled with {1,2,3}, and still reports success.
TEST(SessionListTest, EmptyListsWriteNoChunkAndATreeWithoutSessionsReadsEmpty) {
  SessionList l;
  std::vector<std::uint8_t> c{1, 2, 3};
  ASSERT_TRUE(l.Write(2100, c, nullptr));
  EXPECT_TRUE(c.empty());

  l.subfolder = "only";
  // A subfolder alone gives a chunk with no LISTSESS. Reading that chunk replaces the two sessions
  // already in `read` with none.
  ASSERT_TRUE(l.Write(1100, c, nullptr));
  EXPECT_EQ(Payload(c),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
            "<Root><ISUBFOLD><![CDATA[only]]></ISUBFOLD></Root>\n");
  SessionList read;
  read.sessions.resize(2);
  ASSERT_TRUE(read.Read(c.data(), c.size(), 1100, nullptr));
  EXPECT_EQ(read.subfolder, "only");
  EXPECT_TRUE(read.sessions.empty());
}

// Each case drops one required item and names the error point it must report: STOPREC, MSUBFOLD
// under RECMIRR, SFOLD under RECSPLIT, LISTCHV, NAMEDV, SYNCH, and finally a document cut off
// before its closing tags.
TEST(SessionListTest, RefusesChunksWithoutRequiredItems) {
  const std::string times =
      "<STARTREC FTLow=\"1\" FTHigh=\"0\"/><STOPREC FTLow=\"2\" FTHigh=\"0\"/>";
  const std::string input =
      "<RECCHA NUMBCH=\"1\" TYPEDV=\"1\" LINEDV=\"1\" SYNCH=\"1\"><NAMEDV><![CDATA[n]]></NAMEDV>"
      "</RECCHA>";
  const std::string lists = "<LISTCHA>" + input + "</LISTCHA><LISTCHV/>";
  // Builds a whole document with one session around the given inner items.
  auto session = [&](const std::string& inner) {
    return std::string(kDeclUtf8) + "<Root><LISTSESS><RECSESS>" + inner +
           "</RECSESS></LISTSESS></Root>";
  };
  struct Case {
    std::string xml;
    const char* tag;
  } cases[] = {
      {session(times.substr(0, times.find("<STOPREC")) + lists), "SLSTSESSREQ0003"},
      {session(times +
               "<RECMIRR MMODE=\"1\" MDSTTYPE=\"1\"><MFILE><![CDATA[m]]></MFILE>"
               "</RECMIRR>" +
               lists),
       "SLSTMIRRREQ0004"},
      {session(times + "<RECSPLIT SNUMB=\"1\"/>" + lists), "SLSTSPLTREQ0005"},
      {session(times + "<LISTCHA>" + input + "</LISTCHA>"), "SLSTSESSREQ0003"},  // no LISTCHV
      {session(times + "<LISTCHA><RECCHA NUMBCH=\"1\" TYPEDV=\"1\" LINEDV=\"1\" SYNCH=\"1\"/>"
                       "</LISTCHA><LISTCHV/>"),
       "SLSTINPTREQ0006"},  // no NAMEDV
      {session(times + "<LISTCHA/><LISTCHV><RECCHV NUMBCH=\"1\" TYPEDV=\"1\" LINEDV=\"1\">"
                       "<NAMEDV><![CDATA[n]]></NAMEDV></RECCHV></LISTCHV>"),
       "SLSTINPTREQ0006"},  // no SYNCH
      {std::string(kDeclUtf8) + "<Root><LISTSESS>", "SLSTPARSEXM0002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto bytes = Chunk(c.xml);
    // Starting from the full list lets the check below show that a failed read changes nothing.
    SessionList l = FullList();
    COneErrInfo err;
    EXPECT_FALSE(l.Read(bytes.data(), bytes.size(), 2100, &err));
    EXPECT_EQ(err.GetPoint(), c.tag);
    EXPECT_EQ(err.kind, kErrKindProgram);
    EXPECT_EQ(err.code, kErrDamagedFile);
    // A failed read leaves what was there.
    EXPECT_EQ(l.sessions, FullList().sessions);
  }
  // The same session with its lists reads.
  const auto good = Chunk(session(times + lists));
  SessionList l;
  EXPECT_TRUE(l.Read(good.data(), good.size(), 2100, nullptr));

  // A chunk of 20 bytes has no payload; without a record the error is thrown.
  const auto empty = Chunk("");
  try {
    l.Read(empty.data(), empty.size(), 2100, nullptr);
    ADD_FAILURE() << "no error thrown";
  } catch (const COneErrInfo& e) {
    EXPECT_EQ(e.GetPoint(), "SLSTCHUNKSZ0001");
  }
}

}  // namespace
