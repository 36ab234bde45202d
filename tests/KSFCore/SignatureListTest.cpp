// Signatures ("sign") in their three forms: binary below 21.00, two blobs
// up to 21.99, the full list from 22.00.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/metadata/SignatureList.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// XML declaration that opens every tree-form payload; the expected texts start with it and the
// writer reproduces it exactly.
constexpr const char* kDecl = R"(<?xml version="1.0" encoding="utf-8"?>)";

// Wraps an XML text as a "sign" chunk, the input the two-blob and list forms read; an empty string
// gives an envelope with no payload.
Bytes TreeChunk(const std::string& xml) {
  return chunk::Wrap("sign", reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
}

// Strips the 12 bytes chunk::Wrap puts before the payload and the 8 it puts after, so the written
// text can be compared as a string; the chunk must hold at least those 20 bytes.
std::string Payload(const Bytes& c) {
  return std::string(c.begin() + 12, c.end() - 8);
}

// The binary payload: form version, then each part with its length.
Bytes BinaryChunk(std::uint32_t form, const std::vector<Bytes>& parts) {
  // The damaged-length case below lays out the same shape by hand: a form word, a length word of
  // 5, then only two bytes.
  ByteWriter w;
  w.U32(form);
  for (const Bytes& p : parts) w.U32(static_cast<std::uint32_t>(p.size())).Raw(p.data(), p.size());
  return chunk::Wrap("sign", w.Bytes());
}

// Builds a record with only data, part number and certificate set, every other field left at its
// default, so it compares equal to what the binary and two-blob forms read back.
SignatureRec Rec(Bytes data, std::uint32_t part, std::uint32_t cert) {
  SignatureRec r;
  r.data = std::move(data);
  r.part = part;
  r.certificate = cert;
  return r;
}

// Fills every field the list form stores, so a list round trip can be checked with whole-record
// equality; process is the all-ones value and the stamp text is empty.
SignatureRec FullRec(Bytes data, std::uint32_t part, std::uint32_t cert) {
  SignatureRec r = Rec(std::move(data), part, cert);
  r.process = 0xFFFFFFFFu;
  r.time = 130384548001234567ULL;
  r.signText = "sig";
  r.signerName = "Hon. J. Doe";
  r.user = "jdoe";
  r.machine = "BENCH-2";
  r.stampText = "";
  return r;
}

TEST(SignatureListTest, BinaryFormReadsTwoPartsAndWritesThemBack) {
  // Form 1 with parts of 3 and 2 bytes; reading numbers them part 1 and part 2 with certificate 1
  // each, and writing at the same version must give the input bytes exactly.
  const Bytes chunk = BinaryChunk(1, {{0xDE, 0xAD, 0x00}, {0x42, 0x43}});
  SignatureList l;
  ASSERT_TRUE(l.Read(chunk.data(), chunk.size(), 2050, nullptr));
  ASSERT_EQ(l.records.size(), 2u);
  EXPECT_EQ(l.records[0], Rec({0xDE, 0xAD, 0x00}, 1, 1));
  EXPECT_EQ(l.records[1], Rec({0x42, 0x43}, 2, 1));
  Bytes back;
  ASSERT_TRUE(l.Write(2050, back, nullptr));
  EXPECT_EQ(back, chunk);

  // Any form version reads; saving writes 1. Bytes after the tail part are
  // not part of the signature.
  Bytes other = BinaryChunk(7, {{1}, {2}, {3}});
  // Reading replaces the two records read above: only the first two of the three parts come back,
  // written under form 1.
  ASSERT_TRUE(l.Read(other.data(), other.size(), 1100, nullptr));
  ASSERT_TRUE(l.Write(1100, back, nullptr));
  EXPECT_EQ(back, BinaryChunk(1, {{1}, {2}}));
}

TEST(SignatureListTest, TwoBlobTreeReadsAndWritesWithVersionOne) {
  // VERS 7, the mixed-case TaIL tag and upper-case hex all read; the writer sets VERS back to 1,
  // so only its own output is later compared byte for byte.
  const Bytes chunk = TreeChunk(std::string(kDecl) +
                                "<Root><SIGN VERS=\"7\"><DATA><![CDATA[00AB]]></DATA>"
                                "<TaIL><![CDATA[ff]]></TaIL></SIGN></Root>");
  SignatureList l;
  ASSERT_TRUE(l.Read(chunk.data(), chunk.size(), 2150, nullptr));
  ASSERT_EQ(l.records.size(), 2u);
  EXPECT_EQ(l.records[0], Rec({0x00, 0xAB}, 1, 1));
  EXPECT_EQ(l.records[1], Rec({0xFF}, 2, 1));
  Bytes back;
  ASSERT_TRUE(l.Write(2150, back, nullptr));
  // The written hex is lower case, so 00AB reads as 0x00 0xAB and comes back as 00ab; a line feed
  // follows </Root>.
  EXPECT_EQ(Payload(back), std::string(kDecl) +
                               "<Root><SIGN VERS=\"1\"><DATA><![CDATA[00ab]]></DATA>"
                               "<TaIL><![CDATA[ff]]></TaIL></SIGN></Root>\n");
  // A second read and write of the writer's own output must be byte-identical, so the text is
  // stable after one pass.
  Bytes again;
  ASSERT_TRUE(l.Read(back.data(), back.size(), 2150, nullptr));
  ASSERT_TRUE(l.Write(2150, again, nullptr));
  EXPECT_EQ(again, back);
}

TEST(SignatureListTest, FullListRoundTripsByteForByte) {
  SignatureList l;
  l.records = {FullRec({1, 0xAB}, 1, 1), FullRec({2}, 2, 0), FullRec({3, 4, 5}, 9, 1)};
  // UTF-8 text holding the CDATA terminator ]]> must still come back unchanged through the list
  // form.
  l.records[2].signText = "caf\xC3\xA9 ]]> end";
  Bytes first;
  ASSERT_TRUE(l.Write(2200, first, nullptr));
  SignatureList read;
  // Written at 2200, read at 2700: every version from 2200 up uses the list form, and each field,
  // including part 9 and certificate 0, comes back equal.
  ASSERT_TRUE(read.Read(first.data(), first.size(), 2700, nullptr));
  EXPECT_EQ(read.records, l.records);
  Bytes second;
  ASSERT_TRUE(read.Write(2200, second, nullptr));
  EXPECT_EQ(second, first);

  // A bare record: the fields Rec leaves unset are written as process 0 and empty CDATA texts, and
  // time 3 as FTLow 3 with FTHigh 0.
  SignatureList one;
  one.records = {Rec({1, 0xAB}, 1, 1)};
  one.records[0].time = 3;
  one.records[0].signText = "s";
  // Write replaces the earlier contents of first rather than appending, since the payload must
  // equal this text alone.
  ASSERT_TRUE(one.Write(2200, first, nullptr));
  EXPECT_EQ(Payload(first),
            std::string(kDecl) +
                "<Root><SIGN VERS=\"1\"><LISTCR><NODECR CRPART=\"1\" CRCERT=\"1\" CRPROC=\"0\">"
                "<CRDATA><![CDATA[01ab]]></CRDATA><CRTIME FTLow=\"3\" FTHigh=\"0\" />"
                "<CRSIGN><![CDATA[s]]></CRSIGN><CRNAME><![CDATA[]]></CRNAME>"
                "<CRUSER><![CDATA[]]></CRUSER><CRMACH><![CDATA[]]></CRMACH>"
                "<CRSTSA><![CDATA[]]></CRSTSA></NODECR></LISTCR></SIGN></Root>\n");
}

TEST(SignatureListTest, TheVersionChoosesTheForm) {
  SignatureList l;
  // Two part-2 records, one with certificate 0; the older forms keep only the certificate-1
  // records, so parts 1 and 2 survive while the list form keeps all three.
  l.records = {FullRec({1, 2}, 1, 1), FullRec({9}, 2, 0), FullRec({3}, 2, 1)};
  struct Case {
    int version;
    std::size_t records;  // what reading the written chunk gives
  } cases[] = {{1100, 2}, {2099, 2}, {2100, 2}, {2199, 2}, {2200, 3}, {2799, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes out;
    ASSERT_TRUE(l.Write(c.version, out, nullptr));
    const std::string text = Payload(out);
    // rfind at position 0 tests only whether the text starts with the XML declaration; the binary
    // form starts with its form word instead.
    EXPECT_EQ(text.rfind("<?xml", 0) == 0, c.version >= 2100);
    EXPECT_EQ(text.find("LISTCR") != std::string::npos, c.version >= 2200);
    SignatureList read;
    ASSERT_TRUE(read.Read(out.data(), out.size(), c.version, nullptr));
    ASSERT_EQ(read.records.size(), c.records);
    if (c.records == 2) {
      // The certificate-0 record is left out of the older forms.
      EXPECT_EQ(read.records[0], Rec({1, 2}, 1, 1));
      EXPECT_EQ(read.records[1], Rec({3}, 2, 1));
    } else {
      EXPECT_EQ(read.records, l.records);
    }
  }
  Bytes binary;
  ASSERT_TRUE(l.Write(2099, binary, nullptr));
  // At 2099 the writer gives exactly form 1 with data {1, 2} and tail {3}, the same bytes the
  // binary helper builds.
  EXPECT_EQ(binary, BinaryChunk(1, {{1, 2}, {3}}));
}

TEST(SignatureListTest, NothingToStoreWritesNoChunk) {
  SignatureList l;
  // out starts non-empty to show that Write clears it when there is nothing to store, and still
  // returns true.
  Bytes out{1};
  ASSERT_TRUE(l.Write(2200, out, nullptr));
  EXPECT_TRUE(out.empty());
  // A lone certificate-0 record is dropped by both older forms, leaving nothing to write, while
  // the list form at 2200 does store it.
  l.records = {FullRec({1}, 1, 0)};
  for (const int version : {2050, 2150}) {
    out = {1};
    ASSERT_TRUE(l.Write(version, out, nullptr));
    EXPECT_TRUE(out.empty());
  }
  ASSERT_TRUE(l.Write(2200, out, nullptr));
  EXPECT_FALSE(out.empty());
}

TEST(SignatureListTest, RefusesToWriteAChunkThatWouldNotReadBack) {
  struct Case {
    int version;
    std::vector<SignatureRec> records;
  } cases[] = {
      {2050, {Rec({1}, 1, 1)}},                  // one part only
      {2050, {Rec({}, 1, 1), Rec({2}, 2, 1)}},   // empty data part
      {2150, {Rec({1}, 1, 1), Rec({2}, 3, 1)}},  // no tail part
      {2250, {Rec({}, 1, 0)}},                   // empty blob
  };
  // Each case would give a chunk the reader refuses: Write returns false, leaves out empty and
  // reports the same error point whatever the form.
  for (const Case& c : cases) {
    SignatureList l;
    l.records = c.records;
    Bytes out{1};
    COneErrInfo err;
    EXPECT_FALSE(l.Write(c.version, out, &err)) << c.version;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(err.GetPoint(), "SGLSNOREAD00007");
  }
}

TEST(SignatureListTest, RefusesDamagedChunks) {
  const std::string root = std::string(kDecl) + "<Root>";
  const std::string node =
      "<NODECR CRPART=\"1\" CRCERT=\"1\" CRPROC=\"0\"><CRDATA><![CDATA[01]]></CRDATA>"
      "<CRTIME FTLow=\"3\" FTHigh=\"0\"/><CRSIGN><![CDATA[]]></CRSIGN>"
      "<CRNAME><![CDATA[]]></CRNAME><CRUSER><![CDATA[]]></CRUSER>"
      "<CRMACH><![CDATA[]]></CRMACH>";
  // The cases cover binary parts that are missing, empty or run past the payload, a chunk too
  // short for its envelope, tree forms missing VERS, the tail or the SIGN node, an empty or
  // unfinished XML text, and a list node without CRSTSA.
  struct Case {
    int version;
    Bytes chunk;
    const char* tag;
  } cases[] = {
      {2050, BinaryChunk(1, {{1}, {}}), "SGLSBINPART0002"},
      {2050, BinaryChunk(1, {{}, {1}}), "SGLSBINPART0002"},
      {2050, BinaryChunk(1, {{1}}), "SGLSBINPART0002"},
      {2050, Bytes(19, 0), "SGLSCHUNKSZ0001"},
      {2050, chunk::Wrap("sign", Bytes{}), "SGLSBINPART0002"},
      // A length that runs past the payload.
      {2050, chunk::Wrap("sign", Bytes{1, 0, 0, 0, 5, 0, 0, 0, 1, 2}), "SGLSBINPART0002"},
      {2150, TreeChunk(root + "<SIGN VERS=\"1\"><DATA><![CDATA[01]]></DATA></SIGN></Root>"),
       "SGLSITEMREQ0004"},
      {2150,
       TreeChunk(root + "<SIGN><DATA><![CDATA[01]]></DATA><TaIL><![CDATA[02]]></TaIL>"
                        "</SIGN></Root>"),
       "SGLSITEMREQ0004"},
      {2150,
       TreeChunk(root + "<SIGN VERS=\"1\"><DATA><![CDATA[01]]></DATA>"
                        "<TaIL><![CDATA[]]></TaIL></SIGN></Root>"),
       "SGLSITEMREQ0004"},
      {2150, TreeChunk(root + "</Root>"), "SGLSITEMREQ0004"},
      {2150, TreeChunk(""), "SGLSCHUNKSZ0001"},
      {2150, TreeChunk(root + "<SIGN"), "SGLSPARSEXM0003"},
      {2200, TreeChunk(root + "<SIGN VERS=\"1\"></SIGN></Root>"), "SGLSITEMREQ0004"},
      {2200,
       TreeChunk(root + "<SIGN VERS=\"1\"><LISTCR>" + node + "</NODECR></LISTCR></SIGN></Root>"),
       "SGLSNODEREQ0005"},  // no CRSTSA
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.tag);
    SignatureList l;
    // A record present before the read shows that a failed read leaves records untouched; every
    // failure also carries kErrDamagedFile.
    l.records = {FullRec({7}, 1, 1)};
    COneErrInfo err;
    EXPECT_FALSE(l.Read(c.chunk.data(), c.chunk.size(), c.version, &err));
    EXPECT_EQ(err.GetPoint(), c.tag);
    EXPECT_EQ(err.code, kErrDamagedFile);
    ASSERT_EQ(l.records.size(), 1u);  // unchanged
  }
  // The same node with its last text reads.
  const Bytes good = TreeChunk(root + "<SIGN VERS=\"1\"><LISTCR>" + node +
                               "<CRSTSA><![CDATA[]]></CRSTSA></NODECR></LISTCR></SIGN></Root>");
  SignatureList l;
  EXPECT_TRUE(l.Read(good.data(), good.size(), 2200, nullptr));
  EXPECT_EQ(l.records.size(), 1u);
}

}  // namespace
