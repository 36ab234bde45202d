// The "mark" chunk: every record form written at the versions where the
// layout switches reads back equal; what each version stores and leaves
// out; positions, seal offsets, attachments, the CAD tag; audio times
// computed on reading; the old seal positions; the chunks that are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;

// 8000 samples per second at 2000 bytes per second: a position p is stored
// as the sample index 4p, so every whole position survives the round trip.
const BookmarkFormat kFormat{8000, 2000, 0};

// Every stamp in this file is counted from this point, through Sec.
constexpr FileTime kT0 = filetime::FromUnixSeconds(1700000000);  // a local stamp
// Converts seconds to a FileTime at 10,000,000 ticks per second. It is only used with non-negative
// seconds.
constexpr FileTime Sec(double s) {
  return kT0 + static_cast<FileTime>(s * 10'000'000);
}

// positionMs is derived from the position through kFormat, so a record read back with the same
// format can compare equal.
Bookmark Record(Kind kind, std::uint32_t seq, std::int64_t position) {
  Bookmark b;
  b.idMark = MakeId(kind, seq);
  b.posMark = position;
  b.positionMs = kFormat.PositionMsOf(position);
  return b;
}

// Returns the XML text that Write produces. The check confirms that the chunk is exactly that text
// plus the envelope's bytes.
std::string PayloadText(const BookmarkList& list, int version) {
  std::vector<std::uint8_t> chunk;
  std::string text;
  EXPECT_TRUE(list.Write(version, chunk, &text, nullptr));
  EXPECT_EQ(chunk.size(), text.size() + chunk::kEnvelopeBytes);
  return text;
}

// Writes and reads at the same version with kFormat. A failed read is reported but still returns
// the partly filled list.
BookmarkList ReadBack(const BookmarkList& list, int version) {
  std::vector<std::uint8_t> chunk;
  EXPECT_TRUE(list.Write(version, chunk, nullptr, nullptr));
  BookmarkList back;
  COneErrInfo err;
  EXPECT_TRUE(back.Read(chunk.data(), chunk.size(), version, kFormat, &err)) << err.GetReport();
  return back;
}

// UpdateFlags sets hasTimeMarkers and hasSealMarkers from the records; the round-trip test asserts
// both.
BookmarkList ListOf(std::vector<Bookmark> records, std::uint32_t editVer = 0) {
  BookmarkList l;
  l.records = std::move(records);
  l.editVer = editVer;
  l.format = kFormat;
  l.UpdateFlags();
  return l;
}

// Every kind of record, filled with exactly what a file of `version`
// stores for it, so that writing and reading must give it back unchanged.
BookmarkList FormsFor(int version) {
  // One record for each kind from 0 to 14, at positions 4000k + 2, so each kind has its own
  // position. Each field is set only from the version that stores it; a field set too early would
  // not come back, and the comparison would fail.
  std::vector<Bookmark> r;
  std::uint32_t seq = 1;
  for (std::uint32_t k = 0; k <= 14; ++k) {
    const Kind kind = static_cast<Kind>(k);
    Bookmark b = Record(kind, seq++, 4000 * k + 2);
    // A version stores either the UTC creation time or the audio time, split at kAudTimeVersion.
    if (version < BookmarkList::kAudTimeVersion)
      b.crTimeUtc = Sec(100 + k);
    else
      b.audTime = Sec(200 + k);
    b.crTimeLoc = Sec(k);
    b.publNote = "public \xC3\xA9 " + std::to_string(k) + " <&>";
    // Odd kinds get a private note and even kinds an empty one, so both cases are written.
    b.privNote = k % 2 ? "private" : "";
    if (version >= 400) b.speaker = "Speaker " + std::to_string(k);
    if (version >= 700) b.color = static_cast<std::int32_t>(0x102030 + k);
    // From 19.00 every kind except attachments gets 0x10 in FLAGMARK. Attachments set their flags
    // below.
    if (version >= 1900 && kind != Kind::AttachedFile) b.flagMark = 0x10;
    if (kind == Kind::AttachedFile && version >= 800) {
      b.fPosMark = 777;
      // The size needs more than 32 bits, so a 32-bit truncation would change it.
      b.attachSize = 0x1'0000'0001LL;
      b.attachName = "exhibit.pdf";
      b.flagMark = b.attachFlag = 4;
    }
    if (kind == Kind::DocketNote && version >= 900) b.dockType = 1;
    if (bookmark_kind::IsRedactionMarker(kind) && version >= 1000) b.fPosMark = 9000 + k;
    // Redaction play mode and distortion settings are set at every version.
    if (kind == Kind::BeginRedaction) {
      b.playMode = 3;
      b.distortion->channelMask = 5;
      b.distortion->streams[1].area = 0;
      b.distortion->streams[1].use = true;
      b.distortion->streams[1].width = 64;
    }
    if (bookmark_kind::IsSealMarker(kind)) {
      b.fPosMark = 5000 + k;
      // Up to kSealOffsetMaxVersion the position holds the data offset (see
      // SealMarkersKeepTheirDataOffsetBefore1300), so the expected position must equal fPosMark.
      if (version <= BookmarkList::kSealOffsetMaxVersion) {
        b.posMark = b.fPosMark;
        b.positionMs = kFormat.PositionMsOf(b.posMark);
      }
    }
    r.push_back(b);
  }
  // The unknown-position note keeps its local stamp, and carries an audio time only where that
  // time is stored.
  Bookmark unknown = Record(Kind::Note, seq++, 0);
  unknown.positionUnknown = true;
  unknown.crTimeLoc = Sec(50);
  if (version >= BookmarkList::kAudTimeVersion) unknown.audTime = Sec(51);
  r.push_back(unknown);
  if (version >= CadParams::kVersion) {
    Bookmark cad = Record(Kind::Note, seq++, 30);
    cad.flagMark = Bookmark::kFlagCad;
    cad.publNote = "with cad";
    // The CAD position uses 48 bits, and the channels reach up to 31.
    cad.cad.position = 0xABCDEF012345ULL;
    cad.cad.channels = {0, 3, 31};
    r.push_back(cad);
  }
  // The edit version is set only from 9.00 on.
  return ListOf(std::move(r), version >= 900 ? 7 : 0);
}

class MarkRoundTrip : public testing::TestWithParam<int> {};

TEST_P(MarkRoundTrip, EveryRecordFormReadsBackEqual) {
  const int version = GetParam();
  const BookmarkList written = FormsFor(version);
  BookmarkList back = ReadBack(written, version);
  BookmarkList expected = written;
  // Before kAudTimeVersion the audio time is not read from the file, so it is cleared before
  // comparing.
  if (version < BookmarkList::kAudTimeVersion) {
    // Not stored before 27.00: computed on reading (tested on its own below).
    for (Bookmark& b : back.records) b.audTime = 0;
  }
  ASSERT_EQ(back.records.size(), expected.records.size());
  for (std::size_t i = 0; i < back.records.size(); ++i) {
    // Record by record first, so a failure names the record, and then the whole list, which
    // includes editVer, format and flags.
    EXPECT_EQ(back.records[i], expected.records[i]) << "record " << i << " version " << version;
  }
  EXPECT_EQ(back, expected);
  EXPECT_TRUE(back.hasTimeMarkers);
  EXPECT_TRUE(back.hasSealMarkers);
}

// Each value sits on one side of a layout switch: 899/900, 2099/2100 and 2699/2700, with 399 as an
// early form.
INSTANTIATE_TEST_SUITE_P(Versions, MarkRoundTrip,
                         testing::Values(399, 899, 900, 2099, 2100, 2699, 2700));

// What each version writes, item by item.
struct ItemCase {
  const char* name;
  int version;
  Bookmark record;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// A note with an empty speaker.
Bookmark EmptyNote() {
  Bookmark b = Record(Kind::Note, 3, 0);
  b.speaker = "";
  return b;
}

// Sets flags, docket type, offset, speaker and colour at once, so each case shows which of them a
// version writes.
Bookmark WithFields(Kind kind, std::uint32_t flags, std::int32_t dockType) {
  Bookmark b = Record(kind, 3, 100);
  b.flagMark = b.attachFlag = flags;
  b.dockType = dockType;
  b.fPosMark = 1234;
  b.speaker = "S";
  b.color = 0x0000FF;
  return b;
}

TEST(MarkWrite, EachVersionWritesItsItems) {
  const std::vector<ItemCase> cases = {
      {"no colour from 9.00", 900, EmptyNote(), {"IDMARK=\"3\""}, {"COLOR", "PUBLNOTE", "SPEAKER"}},
      {"colour -1 before 9.00", 899, EmptyNote(), {"COLOR=\"-1\""}, {}},
      {"empty texts before 9.00",
       899,
       EmptyNote(),
       {"<PUBLNOTE><![CDATA[]]></PUBLNOTE>", "<PRIVNOTE><![CDATA[]]></PRIVNOTE>",
        "<SPEAKER><![CDATA[]]></SPEAKER>"},
       {}},
      {"ends after PRIVNOTE before 4.00",
       399,
       WithFields(Kind::Note, 0, 0),
       {"PRIVNOTE"},
       {"SPEAKER", "COLOR"}},
      {"ends after SPEAKER before 7.00", 699, WithFields(Kind::Note, 0, 0), {"SPEAKER"}, {"COLOR"}},
      {"CRTIMEUTC up to 26.99", 2699, EmptyNote(), {"<CRTIMEUTC", "<CRTIMELOC"}, {"AUDTIME"}},
      {"AUDTIME from 27.00", 2700, EmptyNote(), {"<AUDTIME", "<CRTIMELOC"}, {"CRTIMEUTC"}},
      {"windows-1252 below 21.00", 2099, EmptyNote(), {"encoding=\"windows-1252\""}, {"utf-8"}},
      {"utf-8 from 21.00", 2100, EmptyNote(), {"encoding=\"utf-8\""}, {"windows-1252"}},
      {"attachment before 8.00",
       799,
       WithFields(Kind::AttachedFile, 2, 0),
       {},
       {"ATTACH", "FPOSMARK"}},
      {"attachment flag up to 18.99",
       1899,
       WithFields(Kind::AttachedFile, 2, 0),
       {"ATTACHFLAG=\"2\"", "<FPOSMARK", "<ATTACHSIZE", "<ATTACHNAME><![CDATA[]]>"},
       {"FLAGMARK"}},
      {"attachment flags as FLAGMARK from 19.00",
       1900,
       WithFields(Kind::AttachedFile, 2, 0),
       {"FLAGMARK=\"2\""},
       {"ATTACHFLAG"}},
      {"docket type from 9.00", 900, WithFields(Kind::DocketNote, 0, 1), {"DOCKTYPE=\"1\""}, {}},
      {"docket type 0 left out", 900, WithFields(Kind::DocketNote, 0, 0), {}, {"DOCKTYPE"}},
      {"no docket type before 9.00", 899, WithFields(Kind::DocketNote, 0, 1), {}, {"DOCKTYPE"}},
      {"redaction offset from 10.00",
       1000,
       WithFields(Kind::EndRedaction, 0, 0),
       {"<FPOSMARK"},
       {}},
      {"no redaction offset before 10.00",
       999,
       WithFields(Kind::EndRedaction, 0, 0),
       {},
       {"FPOSMARK"}},
      {"seal offset from 13.00", 1300, WithFields(Kind::EndSeal, 0, 0), {"<FPOSMARK"}, {}},
      {"seal offset in POSMARK before 13.00",
       1299,
       WithFields(Kind::EndSeal, 0, 0),
       {"<POSMARK N64Low=\"1234\" N64High=\"0\""},
       {"FPOSMARK"}},
      {"no FLAGMARK up to 18.99", 1899, WithFields(Kind::Note, 8, 0), {}, {"FLAGMARK"}},
      {"FLAGMARK from 19.00", 1900, WithFields(Kind::Note, 8, 0), {"FLAGMARK=\"8\""}, {}},
  };
  // Each case writes a single record and looks for the substrings that must and must not appear in
  // the payload text. For the seal case before 13.00, POSMARK shows fPosMark 1234 in place of the
  // position 100.
  for (const ItemCase& c : cases) {
    const std::string text = PayloadText(ListOf({c.record}), c.version);
    for (const std::string& s : c.present) {
      EXPECT_NE(text.find(s), std::string::npos) << c.name << ": missing " << s << " in " << text;
    }
    for (const std::string& s : c.absent) {
      EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": has " << s << " in " << text;
    }
  }
}

TEST(MarkWrite, EditVersionOnlyWhenSetAndEmptyListStillFramed) {
  // An empty list still gets the XML declaration and a Root element but no bm element. Because
  // editVer is 0, EDITVER is left out.
  const std::string empty = PayloadText(ListOf({}), 2100);
  EXPECT_EQ(empty.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><Root", 0), 0u) << empty;
  EXPECT_EQ(empty.find("EDITVER"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("<bm"), std::string::npos) << empty;
  // A nonzero edit version is written as an attribute of Root.
  const std::string text = PayloadText(ListOf({}, 12), 2100);
  EXPECT_NE(text.find("<Root EDITVER=\"12\""), std::string::npos) << text;
}

TEST(MarkRead, UnknownPositionReadsAsZeroAndIsWrittenBackAsMinusOne) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><bm IDMARK=\"5\">"
      "<POSMARK N64Low=\"-1\" N64High=\"-1\"/></bm></Root>";
  const auto chunk =
      chunk::Wrap("mark", reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  BookmarkList list;
  // A position whose two halves are both -1 marks the position as unknown: it reads as 0 with the
  // flag set and is written back as -1 / -1.
  ASSERT_TRUE(list.Read(chunk.data(), chunk.size(), 2100, kFormat, nullptr));
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_TRUE(list.records[0].positionUnknown);
  EXPECT_EQ(list.records[0].posMark, 0);
  EXPECT_NE(PayloadText(list, 2100).find("<POSMARK N64Low=\"-1\" N64High=\"-1\""),
            std::string::npos);
}

TEST(MarkRead, PositionsConvertFromSamplesWithRounding) {
  const BookmarkFormat speex{16000, 3150, 0};
  Bookmark b = Record(Kind::Note, 1, 0);
  ItemTree tree;
  ASSERT_TRUE(tree.NewDocument());
  const auto bm = tree.AddElement(tree.Root(), "bm");
  ASSERT_TRUE(tree.SetInt(bm, "IDMARK", 1));
  // With 16000 samples per second and 3150 bytes per second, 16001 samples are 16001 × 3150 /
  // 16000 = 3150.2 bytes, which becomes 3150, or 1000 ms.
  ASSERT_TRUE(tree.SetInt64(bm, "POSMARK", 16001));  // 3150.19 bytes, 1.0000625 s
  ASSERT_TRUE(BookmarkList::ReadRecord(tree, bm, 2100, speex, b));
  EXPECT_EQ(b.posMark, 3150);
  EXPECT_EQ(b.positionMs, 1000u);
  // A format whose rate is zero converts any sample count to position 0.
  EXPECT_EQ(BookmarkFormat{}.PositionFromSamples(16001), 0);  // no rate: 0
  EXPECT_EQ(speex.SamplesFromPosition(3150), 16000);
}

TEST(MarkRead, SealMarkersKeepTheirDataOffsetBefore1300) {
  BookmarkList list = ListOf({Record(Kind::BeginSeal, 1, 0)});
  list.records[0].fPosMark = 4444;
  list.records[0].posMark = 1000;
  // At 1299 POSMARK holds the data offset 4444 and is taken unconverted. At 1300 the stored
  // position 1000 comes back.
  for (const int version : {1299, 1300}) {
    const BookmarkList back = ReadBack(list, version);
    const Bookmark& b = back.records.at(0);
    EXPECT_EQ(b.fPosMark, 4444) << version;
    // Before 13.00 POSMARK holds the data offset and is taken unconverted.
    EXPECT_EQ(b.posMark, version == 1299 ? 4444 : 1000) << version;
  }
}

TEST(MarkRead, AttachmentFlagsFollowTheVersion) {
  // Before 19.00 ATTACHFLAG is the truth, from 19.00 FLAGMARK.
  const std::string both =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><bm IDMARK=\"-1610612735\" FLAGMARK=\"1\" "
      "ATTACHFLAG=\"2\"/></Root>";  // kind 10
  const auto chunk =
      chunk::Wrap("mark", reinterpret_cast<const std::uint8_t*>(both.data()), both.size());
  // Both attributes are present. Before 19.00 ATTACHFLAG decides (2) and from 19.00 FLAGMARK does
  // (1); either way both fields end up with the same value.
  for (const auto& [version, flags] : {std::pair{1899, 2u}, std::pair{1900, 1u}}) {
    BookmarkList list;
    ASSERT_TRUE(list.Read(chunk.data(), chunk.size(), version, kFormat, nullptr));
    EXPECT_EQ(list.records[0].Kind(), Kind::AttachedFile);
    EXPECT_EQ(list.records[0].flagMark, flags) << version;
    EXPECT_EQ(list.records[0].attachFlag, flags) << version;
  }
}

TEST(MarkCad, TagTextAndParsingByVersion) {
  CadParams cad;
  cad.position = 0x1F40;
  cad.channels = {0, 3};
  // The position is written in uppercase hex and each channel in decimal, each item followed by a
  // space.
  EXPECT_EQ(cad.Tag(), "<cad_book_prm[cadpos1F40 cadch0 cadch3 ]>");

  Bookmark b = Record(Kind::Note, 1, 0);
  b.flagMark = Bookmark::kFlagCad;
  b.publNote = "text";
  b.cad = cad;
  // From 22.00 the tag is appended to the public note after a space inside the CDATA, and reading
  // splits it off again into cad.
  const std::string text = PayloadText(ListOf({b}), 2200);
  EXPECT_NE(text.find("<![CDATA[text <cad_book_prm[cadpos1F40 cadch0 cadch3 ]>]]>"),
            std::string::npos)
      << text;
  EXPECT_EQ(ReadBack(ListOf({b}), 2200).records[0].cad, cad);

  // Before 22.00 no tag is written, and a tag in the note stays text.
  EXPECT_EQ(PayloadText(ListOf({b}), 2199).find("cad_book_prm"), std::string::npos);
  // Below 22.00 a note that contains tag-like text must come back as plain text, with no CAD data
  // taken from it.
  b.cad = {};
  b.publNote = "text <cad_book_prm[cadpos1F40 cadch0 ]>";
  const BookmarkList old = ReadBack(ListOf({b}), 2199);
  EXPECT_EQ(old.records[0].publNote, b.publNote);
  EXPECT_FALSE(old.records[0].cad.Present());
}

TEST(MarkCad, ExtractEdgeCases) {
  struct Case {
    std::string note;
    std::string rest;
    CadParams params;
  };
  // A tag with trailing whitespace is removed along with that whitespace and the space before it.
  // A position of 0 or one with all bits set removes the tag but yields no data. An unclosed tag
  // is left untouched, and a plain note keeps its trailing space.
  const std::vector<Case> cases = {
      {"a <cad_book_prm[cadpos10 cadch7 ]> \r\n\t", "a", {0x10, {7}}},
      {"<cad_book_prm[cadpos0 cadch7 ]>", "", {}},                   // no position
      {"x<cad_book_prm[cadposFFFFFFFFFFFFFFFF cadch1 ]>", "x", {}},  // all bits set
      {"open <cad_book_prm[cadpos10 cadch7 ", "open <cad_book_prm[cadpos10 cadch7 ", {}},
      {"plain ", "plain ", {}},
  };
  for (const Case& c : cases) {
    std::string note = c.note;
    EXPECT_EQ(CadParams::Extract(note), c.params) << c.note;
    EXPECT_EQ(note, c.rest) << c.note;
  }
}

TEST(MarkRead, RefusedChunks) {
  // The first record is valid but the second has no IDMARK; one bad record is enough to refuse the
  // whole chunk.
  const std::string noId =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><bm IDMARK=\"1\"/><bm COLOR=\"3\"/></Root>";
  const std::string notXml = "this is not xml";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> chunk;
    const char* tag;
  };
  const std::vector<Case> cases = {
      {"envelope only", chunk::Wrap("mark", nullptr, 0), "BMRKCHUNKSZ0001"},
      {"not xml",
       chunk::Wrap("mark", reinterpret_cast<const std::uint8_t*>(notXml.data()), notXml.size()),
       "BMRKPARSEXM0002"},
      {"record without IDMARK",
       chunk::Wrap("mark", reinterpret_cast<const std::uint8_t*>(noId.data()), noId.size()),
       "BMRKIDMARKRQ003"},
  };
  // The error point must start with the case's tag. The read is refused as damaged, and the list
  // keeps its earlier content.
  for (const Case& c : cases) {
    BookmarkList list = ListOf({Record(Kind::Note, 9, 10)});
    const BookmarkList before = list;
    COneErrInfo err;
    EXPECT_FALSE(list.Read(c.chunk.data(), c.chunk.size(), 2100, kFormat, &err)) << c.name;
    EXPECT_EQ(err.GetPoint().rfind(c.tag, 0), 0u) << c.name << ": " << err.GetPoint();
    EXPECT_EQ(err.kind, kErrKindProgram) << c.name;
    EXPECT_EQ(err.code, kErrDamagedFile) << c.name;
    EXPECT_EQ(list, before) << c.name;
  }
  // With no error object, the same refusal is thrown as a COneErrInfo.
  BookmarkList list;
  EXPECT_THROW(list.Read(cases[0].chunk.data(), cases[0].chunk.size(), 2100, kFormat, nullptr),
               COneErrInfo);
}

// Audio times of a list read from a file before 27.00 (B = 2000 bytes/s).
TEST(MarkRead, AudioTimesAreComputedBefore2700AndReadFrom2700) {
  // At 2000 bytes per second, position 4000 is 2 s and 1000 is 0.5 s. The start is at T, the pause
  // at T+5 and the resume at T+60, both at position 4000.
  Bookmark start = Record(Kind::StartRecording, 1, 0);
  start.crTimeLoc = Sec(0);
  Bookmark pause = Record(Kind::Pause, 2, 4000);  // 2 s
  pause.crTimeLoc = Sec(5);
  Bookmark resume = Record(Kind::Resume, 3, 4000);
  resume.crTimeLoc = Sec(60);
  Bookmark early = Record(Kind::Note, 4, 1000);  // 0.5 s
  Bookmark atPause = Record(Kind::Note, 5, 4000);
  Bookmark unknown = Record(Kind::Note, 6, 0);
  unknown.positionUnknown = true;
  unknown.crTimeLoc = Sec(33);
  Bookmark stored = Record(Kind::Note, 7, 1000);
  stored.audTime = Sec(99);

  const BookmarkList list = ListOf({start, pause, resume, early, atPause, unknown, stored});
  // Read at 2699, audio times are computed. Time markers take their own stamp, and a note takes
  // the start's time plus its position as audio time, so 0.5 s gives T+0.5. The unknown-position
  // note takes its own local stamp.
  const BookmarkList old = ReadBack(list, 2699);
  EXPECT_EQ(old.records[0].audTime, Sec(0));  // a time marker: its own time
  EXPECT_EQ(old.records[2].audTime, Sec(60));
  EXPECT_EQ(old.records[3].audTime, Sec(0.5));  // start + 0.5 s of audio
  // Pause and Resume at one place: on reading the first hit stands.
  EXPECT_EQ(old.records[4].audTime, Sec(5));
  EXPECT_EQ(old.records[5].audTime, Sec(33));   // unknown position: its own time
  // The stored T+99 is not read at 2699, so the value is computed from the position instead.
  EXPECT_EQ(old.records[6].audTime, Sec(0.5));  // computed, not what was in memory

  const BookmarkList current = ReadBack(list, 2700);
  // At 2700 the stored values come back: 0 for a note that was never given an audio time, and T+99
  // for the one that was.
  EXPECT_EQ(current.records[4].audTime, 0u);  // stored as 0
  EXPECT_EQ(current.records[6].audTime, Sec(99));
}

TEST(MarkRead, OldSealPositionsAreRecomputedFromTheirDataOffsets) {
  // 5.00 to 12.99: the seal marker's position held its data offset.
  Bookmark seal = Record(Kind::BeginSeal, 1, 0);
  // Both the offset and the position hold 30000, which is how a file from this version range
  // stores a seal marker.
  seal.fPosMark = seal.posMark = 30000;
  Bookmark note = Record(Kind::Note, 2, 500);
  Bookmark start = Record(Kind::StartRecording, 3, 0);
  start.crTimeLoc = Sec(0);
  // Converts data offsets to seconds at 3000 per second, so 30000 is 10 s.
  const auto timeOf = [](std::uint64_t offset) { return double(offset) / 3000.0; };  // 10 s

  struct Case {
    int version;
    std::uint64_t audioLength;
    std::int64_t position;
  };
  // 10 s at 2000 bytes per second is about 20000. Cut down to a multiple of 38 that gives 526 × 38
  // = 19988. At version 500 the result is held to the audio length of 19000. Versions 499 and 1300
  // are left alone.
  for (const Case& c : {Case{1299, 1'000'000, 19988},  // 20000.49 cut to a multiple of 38
                        Case{500, 19000, 19000},       // at most the audio length
                        Case{499, 1'000'000, 30000},   // older: left alone
                        Case{1300, 1'000'000, 30000}}) {
    BookmarkList list = ListOf({start, seal, note});
    list.RecomputeOldSealPositions(c.version, timeOf, 38, c.audioLength);
    // Only the seal marker moves. Its data offset is kept, and the note's position stays 500.
    EXPECT_EQ(list.records[1].posMark, c.position) << c.version;
    EXPECT_EQ(list.records[1].fPosMark, 30000) << c.version;
    EXPECT_EQ(list.records[2].posMark, 500) << c.version;
    // When the position is recomputed, the milliseconds and the audio time follow it: the start's
    // time shifted by position / 2000 seconds.
    if (c.position != 30000) {
      EXPECT_EQ(list.records[1].positionMs, kFormat.PositionMsOf(c.position));
      EXPECT_EQ(list.records[1].audTime, TimeStamps::Shift(Sec(0), c.position / 2000.0));
    }
  }
}

}  // namespace
