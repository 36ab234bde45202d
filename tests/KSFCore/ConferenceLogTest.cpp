// Conference logs ("prot"): records of unknown kinds and opaque bodies come
// back byte for byte, titles of older files, enciphered text and event logs
// of newer ones, and the records that are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/conference/ConferenceLogChunk.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays out one record as a one-byte kind, 32-bit flags and a 64-bit value, 13 bytes of header in
// all, followed by the body.
Bytes Record(std::uint8_t kind, std::uint32_t flags, std::uint64_t value, Bytes body) {
  ByteWriter w;
  w.U8(kind).U32(flags).U64(value).Raw(body.data(), body.size());
  return w.Bytes();
}

// Enciphers the body in place with the record key, in the form a stored enciphered title takes.
Bytes Enciphered(Bytes body) {
  FieldCipher::CryptWithKey(CipherKeys::Get(CipherKeys::Key::RecordKey), body.data(), body.data(),
                            body.size());
  return body;
}

// Titles of older files end in a NUL, so nul chooses whether the text is stored with its end.
Bytes TextOf(const std::string& s, bool nul) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

// Puts a 32-bit length before each record and wraps them all as a "prot" chunk.
Bytes ChunkOf(const std::vector<Bytes>& records) {
  ByteWriter w;
  for (const Bytes& r : records)
    w.U32(static_cast<std::uint32_t>(r.size())).Raw(r.data(), r.size());
  return chunk::Wrap("prot", w.Bytes());
}

TEST(ConferenceLogChunk, WrittenBackByteForByte) {
  // Kinds the reader does not know, even a three-byte record shorter than any header, and bodies
  // it does not read are kept as bytes. Writing at the same version therefore gives back the chunk
  // unchanged.
  const Bytes chunk = ChunkOf({
      Record(7, 0xDEADBEEF, 42, TextOf("anything at all", false)),  // an unknown kind
      Bytes{9, 1, 2},                                               // unknown and short
      Record(2, 1, 5, Enciphered(TextOf("Hearing 12", true))),      // enciphered title
      Record(3, 2, 6, TextOf("\x01\x02 not read", false)),          // an opaque body
      Record(2, 0, 0, TextOf("", true)),
  });
  std::vector<ConferenceLog> logs;
  ASSERT_TRUE(ConferenceLogChunk::Read(chunk.data(), chunk.size(), 2600, logs, nullptr));
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_TRUE(logs[0].OpaqueKind());
  EXPECT_EQ(logs[0].kind, 7);
  // The record with flags 1 holds an enciphered title, which reads back as plain text.
  EXPECT_EQ(logs[2].title, "Hearing 12");
  EXPECT_EQ(logs[2].value, 5u);
  EXPECT_TRUE(logs[3].OpaqueBody());
  // The kind-3 body is not read at 2600, so its title shows "<unknown>".
  EXPECT_EQ(logs[3].title, "<unknown>");

  Bytes written;
  ASSERT_TRUE(ConferenceLogChunk::Write(logs, 2600, written, nullptr));
  EXPECT_EQ(written, chunk);
}

// At 2701 both logs are stored as XML trees inside their records.
TEST(ConferenceLogChunk, TextAndEventLogsAsTrees) {
  ConferenceLog text;
  text.kind = ConferenceLog::kTextLog;
  text.flags = ConferenceLog::kFlagEnciphered;
  text.value = 0x1122334455667788u;
  text.title = "Session 3";
  text.bias = -60;
  text.entries = {{133000000000000000, 0xFF, "connected"}, {133000000010000000, 0, "left"}};

  ConferenceLog events;
  events.kind = ConferenceLog::kEventLog;
  events.events = {{4, 133000000000000000, 8, "join",
                    ConferenceLog::Detail{2, "Bo", 1, 3, true, false, true, false}},
                   {5, 133000000020000000, 0, "", std::nullopt}};

  Bytes chunk;
  ASSERT_TRUE(ConferenceLogChunk::Write({text, events}, 2701, chunk, nullptr));
  const std::string stored(chunk.begin(), chunk.end());
  // The text log's flag enciphers its entries, so their words do not show in the stored bytes,
  // while the event log's tree does.
  EXPECT_EQ(stored.find("connected"), std::string::npos);  // enciphered
  EXPECT_NE(stored.find("<brd"), std::string::npos);       // not enciphered
  EXPECT_EQ(stored.find("bias=\"65535\""), std::string::npos);

  std::vector<ConferenceLog> read;
  ASSERT_TRUE(ConferenceLogChunk::Read(chunk.data(), chunk.size(), 2701, read, nullptr));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], text);
  EXPECT_EQ(read[1], events);
  // The event log never set its bias, so it reads back as kNoBias, and no bias is stored as 65535.
  EXPECT_EQ(read[1].bias, ConferenceLog::kNoBias);
}

TEST(ConferenceLogChunk, Failures) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  struct Case {
    const char* what;
    int version;
    Bytes chunk;
    std::string point;
  };
  // Twelve bytes of 2 give kind 2, one byte short of the 13-byte header. In {'a',0,'b',0} the
  // title ends at the first NUL with bytes still left. A declared length of 20 has one byte behind
  // it, and two bytes cannot hold a length.
  const std::vector<Case> cases = {
      {"a text log shorter than its header", 2600, ChunkOf({Bytes(12, 2)}),
       "PROTRECORDX0003:CLOGRECSHORT001"},
      {"a title without its end", 2600, ChunkOf({Record(2, 0, 0, TextOf("abc", false))}),
       "PROTRECORDX0003:CLOGBODYTEXT002"},
      {"a title that does not fill the body", 2600,
       ChunkOf({Record(3, 0, 0, Bytes{'a', 0, 'b', 0})}), "PROTRECORDX0003:CLOGBODYTEXT002"},
      {"an event without its code", 2701,
       ChunkOf({Record(
           3, 0, 0,
           TextOf(xml + "<Root><brd><tm N64Low=\"1\" N64High=\"0\"/></brd></Root>", false))}),
       "PROTRECORDX0003:CLOGMISSITEM004"},
      {"an event detail without cls", 2701,
       ChunkOf(
           {Record(3, 0, 0,
                   TextOf(xml + "<Root><brd ev=\"1\" tp=\"2\" stp=\"1\" vi=\"1\" srv=\"1\" "
                                "cli=\"1\" stt=\"1\"><tm N64Low=\"1\" N64High=\"0\"/></brd></Root>",
                          false))}),
       "PROTRECORDX0003:CLOGMISSITEM004"},
      {"a body that is not a tree", 2701, ChunkOf({Record(2, 0, 0, TextOf("Hearing", true))}),
       "PROTRECORDX0003:CLOGPARSEXML003"},
      {"a length past the payload", 2600, chunk::Wrap("prot", Bytes{20, 0, 0, 0, 7}),
       "PROTRECLENG0002"},
      {"a length cut short", 2600, chunk::Wrap("prot", Bytes{1, 0}), "PROTRECLENG0002"},
  };
  for (const Case& c : cases) {
    COneErrInfo err;
    // Starts with one log so that the check below shows a failed read leaves the vector as it was.
    std::vector<ConferenceLog> logs(1);
    EXPECT_FALSE(ConferenceLogChunk::Read(c.chunk.data(), c.chunk.size(), c.version, logs, &err))
        << c.what;
    // rfind from position 0 tests for a prefix: the point must begin with the record tag and, for
    // faults inside a record, the inner tag.
    EXPECT_EQ(err.GetPoint().rfind(c.point, 0), 0u) << c.what << ": " << err.GetPoint();
    EXPECT_EQ(err.code, kErrDamagedFile) << c.what;
    EXPECT_EQ(logs.size(), 1u) << c.what;
  }
}

}  // namespace
