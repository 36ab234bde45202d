// The "meta" chunk: the tree of 21.00 on and the older "mt" tree, round
// trips per version and the failures of damaged trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/metadata/MetaChunk.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a notes writer that adds a DOCKNOTA and a FIXNOTA element under the meta element, each
// holding one integer. It returns false if either SetInt fails. The round-trip test reads DT = 1
// and VJ = 3 back through DockNota() and FixNota().
MetaChunk::NotesWriter SampleNotes() {
  return [](ItemTree& tree, ItemTree::Element meta) {
    const ItemTree::Element dock = tree.AddElement(meta, "DOCKNOTA");
    const ItemTree::Element fix = tree.AddElement(meta, "FIXNOTA");
    return tree.SetInt(dock, "DT", 1) && tree.SetInt(fix, "VJ", 3);
  };
}

// Every part the chunk carries gets a non-default value, so a field that a version drops shows up
// as a mismatch. Mask 0x5 has two set bits, which matches the two listed channels, and the mask
// tests below start from that.
MetaChunk Sample() {
  MetaChunk m;
  // The two bytes passed to BuildRecord are extra format bytes after the wave fields, so the round
  // trip also covers a record longer than the bare fields.
  AudioFormatInfo::WaveFields f{AudioFormatInfo::kTagSpeex, 2, 16000, 4000, 2, 16, 2};
  m.audio.formatRecord = AudioFormatInfo::BuildRecord(f, {0x12, 0x34});
  m.audio.formatName = "Speex wideband";
  m.audio.channelMask = 0x5;
  m.audio.channels = {{"Judge", "bench mic", "judge"}, {"Witness", "", "witness"}};
  VideoStreamDesc v;
  v.width = 352;
  v.height = 288;
  v.fourCC = 0x3447504D;
  v.bitsPerPixel = 12;
  v.quality = 80;
  v.frameRate = 30;
  v.formatBlock = Bytes(44, 0x5A);
  v.codecName = "MPEG-4";
  v.sourceName = "Bench";
  // Both streams start as copies of v. The second one then loses its source name and becomes a
  // remote conference, so swapped or merged streams would no longer compare equal.
  m.streams = {v, v};
  m.streams[1].sourceName.clear();
  m.streams[1].remoteConference = true;
  m.properties.appName = "Recorder";
  m.properties.userLogin = "clerk";
  m.properties.fileId = "F-1";
  m.properties.creationTime = "2021-03-04 10:11:12";
  m.properties.machine = "COURT-7";
  // A nonzero time zone and split number let the version tests see these fields come back as zero
  // where a version does not carry them.
  m.properties.timeZone = -60;
  m.properties.appVersion = 2700;
  m.properties.appBuild = 123;
  m.properties.exportCount = 2;
  m.properties.splitNumber = 4;
  m.properties.registeredUser = "County Court";
  m.protection.haveRec = true;
  m.protection.passRec.fill(0x42);
  m.protection.checkOve.fill(0x17);
  return m;
}

// A failed build is recorded as a test failure and yields an empty vector, so the read that
// follows fails instead of touching a missing value.
Bytes Build(const MetaChunk& m, int version, const MetaChunk::NotesWriter& notes = {}) {
  std::optional<Bytes> chunk = m.BuildChunk(version, notes);
  EXPECT_TRUE(chunk.has_value());
  return chunk.value_or(Bytes{});
}

// The chunk after `edit` changed its parsed tree (meta is "META").
Bytes Edited(const Bytes& chunk, const std::function<void(ItemTree&, ItemTree::Element)>& edit) {
  // Parses the built chunk, hands the META element to edit, and saves the tree again as a "meta"
  // chunk. A failed save gives an empty vector.
  ItemTree tree;
  EXPECT_TRUE(tree.ParseChunk(chunk.data(), chunk.size()));
  edit(tree, tree.FindElement(tree.Root(), "META"));
  return tree.SaveChunk("meta", false).value_or(Bytes{});
}

// Role strings survive only from 2400 on and the time zone only from 2700 on. Below those versions
// the expected values are cleared before comparing, so every other field must still match exactly.
TEST(MetaChunkTree, RoundTripsPerVersion) {
  const MetaChunk sample = Sample();
  for (const int version : {2100, 2300, 2400, 2700}) {
    SCOPED_TRACE(version);
    const Bytes chunk = Build(sample, version, SampleNotes());
    MetaChunk read;
    COneErrInfo err;
    // GetPoint names the check at which reading stopped, which identifies the failing element for
    // a version.
    ASSERT_TRUE(read.ReadChunk(chunk.data(), chunk.size(), version, &err)) << err.GetPoint();

    AudioFormatInfo audio = sample.audio;
    if (version < 2400) {
      for (ChannelDesc& c : audio.channels) c.role.clear();
    }
    EXPECT_EQ(read.audio, audio);
    EXPECT_EQ(read.streams, sample.streams);
    AppProperties props = sample.properties;
    if (version < 2700) props.timeZone = 0;
    EXPECT_EQ(read.properties, props);
    EXPECT_EQ(read.protection, sample.protection);
    // DockNota() and FixNota() locate the elements the notes writer added, so the values set by
    // SampleNotes are read back through the parsed tree.
    EXPECT_EQ(read.Tree().GetInt(read.DockNota(), "DT"), 1);
    EXPECT_EQ(read.Tree().GetInt(read.FixNota(), "VJ"), 3);
  }
}

TEST(MetaChunkTree, RegisteredUserIsStoredEnciphered) {
  // Version 2100 is used with no notes writer; only the USERREG element is examined.
  const Bytes chunk = Build(Sample(), 2100);
  const std::string text(chunk.begin(), chunk.end());
  auto hex = [](const Bytes& b) {
    std::string s;
    // Each byte becomes two lower-case hex digits, high nibble first; for example, 0x5A becomes
    // "5a".
    for (std::uint8_t c : b) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
    return s;
  };
  const std::string plain = "County Court";
  const Bytes stored = AppProperties::EncipherUser(plain);
  // If enciphering returned the plain bytes unchanged, the absence check below would not prove
  // anything.
  EXPECT_NE(stored, Bytes(plain.begin(), plain.end()));
  EXPECT_NE(text.find("<USERREG><![CDATA[" + hex(stored) + "]]>"), std::string::npos) << text;
  EXPECT_EQ(text.find(plain), std::string::npos);
}

// Across these cases, the number of channels read equals the number of set bits in the mask. A
// missing list gives default channels, a short list is padded with defaults, and a long list is
// cut. For example, mask 0x7 with the two listed channels reads as Judge, Witness and an empty
// third channel.
TEST(MetaChunkTree, ChannelListIsFittedToTheMask) {
  // Sample(): mask 0x5 and two listed channels.
  auto withMask = [](std::int32_t mask, bool dropList) {
    return Edited(Build(Sample(), 2100), [=](ItemTree& t, ItemTree::Element meta) {
      const ItemTree::Element audio = t.FindElement(meta, "AUDIO");
      t.SetInt(audio, "USECHNL", mask);
      if (dropList) t.RemoveElement(audio, "LISTCHNL");
    });
  };
  // One MetaChunk is reused for all three reads. The exact sizes show that each read replaces the
  // channel list rather than appending to it.
  MetaChunk read;
  const Bytes noList = withMask(0x7, true);
  ASSERT_TRUE(read.ReadChunk(noList.data(), noList.size(), 2100, nullptr));
  EXPECT_EQ(read.audio.channels, std::vector<ChannelDesc>(3));

  const Bytes shortList = withMask(0x7, false);
  ASSERT_TRUE(read.ReadChunk(shortList.data(), shortList.size(), 2100, nullptr));
  ASSERT_EQ(read.audio.channels.size(), 3u);
  EXPECT_EQ(read.audio.channels[1].name, "Witness");
  EXPECT_EQ(read.audio.channels[2], ChannelDesc());

  const Bytes longList = withMask(0x1, false);
  ASSERT_TRUE(read.ReadChunk(longList.data(), longList.size(), 2100, nullptr));
  ASSERT_EQ(read.audio.channels.size(), 1u);
  EXPECT_EQ(read.audio.channels[0].name, "Judge");
}

// The same 2400 chunk read as 2300 loses the role. The version passed to ReadChunk decides what is
// read, not the version that wrote the chunk.
TEST(MetaChunkTree, RoleIsReadFrom2400Only) {
  const Bytes chunk = Build(Sample(), 2400);
  MetaChunk at2300;
  MetaChunk at2400;
  ASSERT_TRUE(at2300.ReadChunk(chunk.data(), chunk.size(), 2300, nullptr));
  ASSERT_TRUE(at2400.ReadChunk(chunk.data(), chunk.size(), 2400, nullptr));
  EXPECT_EQ(at2300.audio.channels[0].role, "");
  EXPECT_EQ(at2400.audio.channels[0].role, "judge");
}

// Each damaged chunk must fail at its own point. Only the start of the point is compared, using
// rfind at position 0. A nested reader's point follows a colon, as the stream case shows.
TEST(MetaChunkTree, DamagedTreesFail) {
  const Bytes good = Build(Sample(), 2100, SampleNotes());
  using Edit = std::function<void(ItemTree&, ItemTree::Element)>;
  auto audio = [](ItemTree& t, ItemTree::Element meta) { return t.FindElement(meta, "AUDIO"); };
  struct Case {
    const char* what;
    Bytes chunk;
    const char* point;
  };
  // The first two cases are wrapped by hand and are never parsed as a tree. The others start from
  // a good 2100 chunk and change one element.
  const Case cases[] = {
      {"20 bytes", chunk::Wrap("meta", Bytes{}), "MTACHUNKSIZE001"},
      {"not XML", chunk::Wrap("meta", Bytes(30, 'x')), "MTAPARSETREE002"},
      {"no META", Edited(good, Edit([](ItemTree& t, ItemTree::Element) {
                           t.RemoveElement(t.Root(), "META");
                         })),
       "MTAMETAELEM0003"},
      {"no FMTDATA", Edited(good, Edit([&](ItemTree& t, ItemTree::Element meta) {
                              t.RemoveElement(audio(t, meta), "FMTDATA");
                            })),
       "MTAFMTDATA00004"},
      {"USECHNL 0", Edited(good, Edit([&](ItemTree& t, ItemTree::Element meta) {
                             t.SetInt(audio(t, meta), "USECHNL", 0);
                           })),
       "MTAUSECHNL00005"},
      {"stream without BMIDATA",
       Edited(good, Edit([](ItemTree& t, ItemTree::Element meta) {
                const ItemTree::Element list =
                    t.FindElement(t.FindElement(meta, "VIDEO"), "LISTSTRM");
                // Only the second stream loses BMIDATA, so the first stream has been read by the
                // time the failure occurs.
                t.RemoveElement(t.NextItem(list, t.FirstItem(list)), "BMIDATA");
              })),
       "MTAVIDEOSTRM006:VSTRTREEBMID007"},
      {"no DOCKNOTA", Edited(good, Edit([](ItemTree& t, ItemTree::Element meta) {
                               t.RemoveElement(meta, "DOCKNOTA");
                             })),
       "MTADOCKNOTA0007"},
      {"no CRYPT", Edited(good, Edit([](ItemTree& t, ItemTree::Element meta) {
                            t.RemoveElement(meta, "CRYPT");
                          })),
       "MTACRYPTELEM008"},
      {"63-byte PASSREC", Edited(good, Edit([](ItemTree& t, ItemTree::Element meta) {
                                   // PASSREC is replaced with 63 bytes, a length the reader
                                   // rejects.
                                   const Bytes b(63, 1);
                                   t.SetBinary(t.FindElement(meta, "CRYPT"), "PASSREC", b.data(),
                                               b.size());
                                 })),
       "MTACRYPTREAD009:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaChunk read;
    COneErrInfo err;
    EXPECT_FALSE(read.ReadChunk(c.chunk.data(), c.chunk.size(), 2100, &err));
    EXPECT_EQ(err.GetPoint().rfind(c.point, 0), 0u) << err.GetPoint();
    // Even cases that fail after VIDEO has been parsed leave streams empty, which shows that
    // nothing read is kept on failure.
    EXPECT_TRUE(read.streams.empty()) << "a failed read changes nothing";
  }
  MetaChunk read;
  const Bytes noCrypt = cases[7].chunk;
  // Without an error object, the same failure is thrown as a COneErrInfo instead of being returned
  // as false. cases[7] is the "no CRYPT" chunk.
  EXPECT_THROW(read.ReadChunk(noCrypt.data(), noCrypt.size(), 2100, nullptr), COneErrInfo);
}

// The versions straddle each boundary of the older tree. Case texts are read only from 900 to
// 1799, and the notes configuration only from 1800. Time zone and split number are never carried,
// and no DOCKNOTA element exists.
TEST(MetaChunkLegacy, RoundTripsPerVersion) {
  MetaChunk sample = Sample();
  sample.legacyCase.texts[1] = "Hon. Smith";
  sample.legacyCase.texts[7] = "Officer Dibble";
  // The configuration bytes include markup characters, a zero and 0xFF, so they must survive as
  // raw bytes rather than as text.
  sample.notesConfig = {'<', 'x', '/', '>', 0, 0xFF};
  for (const int version : {400, 600, 899, 901, 1799, 1800, 2000, 2099}) {
    SCOPED_TRACE(version);
    const Bytes chunk = Build(sample, version);
    MetaChunk read;
    COneErrInfo err;
    ASSERT_TRUE(read.ReadChunk(chunk.data(), chunk.size(), version, &err)) << err.GetPoint();
    EXPECT_EQ(read.audio.formatName, "Speex wideband");
    // The tree keeps the format name but not the format record, so the record is expected to be
    // empty.
    EXPECT_TRUE(read.audio.formatRecord.empty()) << "the record comes from wfmt";
    AppProperties props = sample.properties;
    props.timeZone = 0;
    props.splitNumber = 0;
    EXPECT_EQ(read.properties, props);
    const bool legacyCase = version >= 900 && version < 1800;
    EXPECT_EQ(read.legacyCase, legacyCase ? sample.legacyCase : MetaChunk::LegacyCaseItems());
    EXPECT_EQ(read.notesConfig, version >= 1800 ? sample.notesConfig : Bytes{});
    EXPECT_FALSE(read.DockNota());
  }
}

TEST(MetaChunkLegacy, NotesMarkerAndMissingElement) {
  // VERAPP on the mt element is the only value this minimal tree carries, and each successful case
  // expects appVersion 1800 from it.
  const std::string tree =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><mt VERAPP=\"1800\"/></Root>";
  struct Case {
    const char* what;
    std::string payload;
    bool ok;
    Bytes notes;
  };
  // Bytes after "##DKNOTA##" become the notes configuration. A single trailing byte yields
  // nothing, while two bytes are both kept. An upper-case MT element is not accepted as mt, so
  // that read fails even with a marker present and leaves the notes empty.
  const Case cases[] = {
      {"one byte after the marker", tree + "##DKNOTA##x", true, {}},
      {"two bytes after the marker", tree + "##DKNOTA##xy", true, {'x', 'y'}},
      {"no marker", tree, true, {}},
      {"no mt", "<?xml version=\"1.0\"?><Root><MT/></Root>##DKNOTA##xy", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes chunk = chunk::Wrap("meta", Bytes(c.payload.begin(), c.payload.end()));
    MetaChunk read;
    COneErrInfo err;
    EXPECT_EQ(read.ReadChunk(chunk.data(), chunk.size(), 1900, &err), c.ok);
    EXPECT_EQ(read.notesConfig, c.notes);
    if (c.ok) {
      EXPECT_EQ(read.properties.appVersion, 1800);
    } else {
      EXPECT_EQ(err.GetPoint(), "MTAMTELEMENT010");
    }
  }
}

}  // namespace
