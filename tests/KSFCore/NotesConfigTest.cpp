// The notes configuration as each version's "meta" chunk carries it, read
// through the real metadata reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/metadata/MetaChunk.h"
#include "KSFCore/metadata/NotesConfig.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A minimal mono meta with a single channel bit and no extra format bytes, so only the notes parts
// vary between cases.
MetaChunk BaseMeta() {
  MetaChunk m;
  AudioFormatInfo::WaveFields f{AudioFormatInfo::kTagSpeex, 1, 8000, 2000, 1, 16, 0};
  m.audio.formatRecord = AudioFormatInfo::BuildRecord(f, {});
  m.audio.channelMask = 0x1;
  return m;
}

// Both the dock and the fix configuration are set. The second fix field is an empty pair, to check
// that empty entries round-trip.
NotesConfig FullConfig() {
  NotesConfig c;
  DockNota::Config d;
  d.type = 1;
  d.version = 4;
  d.notesDefined = true;
  d.notesTitle = "Remarks";
  d.of = "o";
  DockNota::Field f;
  f.used = true;
  f.title = "Room";
  f.defaultValue = "4B";
  f.choices = {"4A", "4B"};
  d.fields = {f};
  c.dock = d;
  FixNota fix;
  fix.version = 2;
  fix.cin = 1;
  fix.fields = {{"Clerk", "J. Doe"}, {"", ""}};
  c.fix = fix;
  return c;
}

// Builds the "meta" chunk for version, reads it back and loads the notes.
bool LoadThrough(const MetaChunk& meta, int version, NotesConfig& out, COneErrInfo* err,
                 const MetaChunk::NotesWriter& writer = {}) {
  // ReadChunk gets no error object, so a read failure would throw. Only the result of Load is
  // returned to the caller.
  const std::optional<Bytes> chunk = meta.BuildChunk(version, writer);
  EXPECT_TRUE(chunk.has_value());
  MetaChunk read;
  EXPECT_TRUE(read.ReadChunk(chunk->data(), chunk->size(), version, nullptr));
  return out.Load(read, version, err);
}

// The tree form round-trips unchanged at 2100, 2699 and 2700. Template() keeps the configured
// "Room" title at field 0 and shows "Officer" at field 1, which FullConfig never defines.
TEST(NotesConfigMeta, TreeFormRoundTrips) {
  const NotesConfig config = FullConfig();
  for (const int version : {2100, 2699, 2700}) {
    SCOPED_TRACE(version);
    NotesConfig read;
    ASSERT_TRUE(LoadThrough(BaseMeta(), version, read, nullptr, config.Writer()));
    EXPECT_EQ(read, config);
    const DockNota t = read.Template();
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.fields[0].title, "Room");
    EXPECT_EQ(t.fields[1].title, "Officer");
  }
  // When the fix configuration is left out of the writer, it stays absent after loading rather
  // than appearing as an empty one.
  NotesConfig noFix = config;
  noFix.fix.reset();
  NotesConfig read;
  ASSERT_TRUE(LoadThrough(BaseMeta(), 2100, read, nullptr, noFix.Writer()));
  EXPECT_EQ(read, noFix);
}

// The binary dock configuration, placed after the marker, is read at 1800 and 2099. It yields only
// the dock, never a fix configuration.
TEST(NotesConfigMeta, BinaryFormAfterTheMarker) {
  DockNota::Config d = *FullConfig().dock;
  MetaChunk meta = BaseMeta();
  meta.notesConfig = DockNota::BuildBinary(d).value_or(Bytes{});
  for (const int version : {1800, 2099}) {
    SCOPED_TRACE(version);
    NotesConfig read;
    ASSERT_TRUE(LoadThrough(meta, version, read, nullptr));
    EXPECT_EQ(read.dock, d);
    EXPECT_FALSE(read.fix.has_value());
  }
  // Before 18.00 the marker is not looked for; without one there is nothing.
  NotesConfig read;
  ASSERT_TRUE(LoadThrough(meta, 1799, read, nullptr));
  EXPECT_FALSE(read.dock.has_value());
  // Without a binary configuration at 2099 there is no dock, and the template reports that it is
  // not loaded.
  ASSERT_TRUE(LoadThrough(BaseMeta(), 2099, read, nullptr));
  EXPECT_FALSE(read.dock.has_value());
  EXPECT_FALSE(read.Template().loaded);
}

// At 1200, texts[1] becomes a type 0 dock with the single field index 1 and its text as the
// default. texts[7] is not turned into a field, as the single-field check shows. The template adds
// a "Judge" title at field 1, leaves field 0 unused and counts two fields in use.
TEST(NotesConfigMeta, LegacyCaseTexts) {
  MetaChunk judgeOnly = BaseMeta();
  judgeOnly.legacyCase.texts[1] = "Hon. Smith";
  judgeOnly.legacyCase.texts[7] = "ignored while the court set has text";
  NotesConfig read;
  ASSERT_TRUE(LoadThrough(judgeOnly, 1200, read, nullptr));
  ASSERT_TRUE(read.dock.has_value());
  EXPECT_EQ(read.dock->type, 0);
  ASSERT_EQ(read.dock->fields.size(), 1u);
  EXPECT_EQ(read.dock->fields[0].index, 1);
  EXPECT_TRUE(read.dock->fields[0].used);
  EXPECT_EQ(read.dock->fields[0].defaultValue, "Hon. Smith");
  EXPECT_TRUE(read.dock->notesDefined);
  const DockNota t = read.Template();
  EXPECT_EQ(t.usedCount, 2);
  EXPECT_EQ(t.fields[1].title, "Judge");
  EXPECT_FALSE(t.fields[0].used);
  EXPECT_EQ(t.notes.title, "Notes");

  // texts[6] and texts[11] give a type 1 dock whose second field has index 5, and "Reporter"
  // becomes that field's default.
  MetaChunk interview = BaseMeta();
  interview.legacyCase.texts[6] = "C-9";
  interview.legacyCase.texts[11] = "Reporter";
  ASSERT_TRUE(LoadThrough(interview, 900, read, nullptr));
  ASSERT_TRUE(read.dock.has_value());
  EXPECT_EQ(read.dock->type, 1);
  ASSERT_EQ(read.dock->fields.size(), 2u);
  EXPECT_EQ(read.dock->fields[1].index, 5);
  EXPECT_EQ(read.Template().fields[5].defaultValue, "Reporter");

  // A chunk with no case texts gives no dock, and neither does version 899 even when texts are
  // present.
  ASSERT_TRUE(LoadThrough(BaseMeta(), 1200, read, nullptr));
  EXPECT_FALSE(read.dock.has_value());
  ASSERT_TRUE(LoadThrough(judgeOnly, 899, read, nullptr));
  EXPECT_FALSE(read.dock.has_value());
}

// Each case must fail with its outer point at the start of the error and its inner point somewhere
// in it, with error code 2. The NotesConfig passed in must stay equal to FullConfig.
TEST(NotesConfigMeta, DamagedConfigurationsFail) {
  using Element = ItemTree::Element;
  // Adds a DOCKNOTA element with DT 0 and, only when asked, VJ 1.
  auto dock = [](ItemTree& t, Element meta, bool withVersion) {
    const Element d = t.AddElement(meta, "DOCKNOTA");
    return t.SetInt(d, "DT", 0) && (!withVersion || t.SetInt(d, "VJ", 1));
  };
  struct Case {
    const char* name;
    MetaChunk::NotesWriter writer;
    const char* outer;
    const char* inner;
  };
  // With no writer at 2100, the dock configuration fails on a missing DT, as the "empty DOCKNOTA"
  // case expects.
  const std::vector<Case> cases = {
      {"empty DOCKNOTA", {}, "NCFGDOCKNOTA001", "DNOTTYPEDT00002"},
      {"DOCKNOTA without VJ", [&](ItemTree& t, Element m) { return dock(t, m, false); },
       "NCFGDOCKNOTA001", "DNOTVERSIONVJ03"},
      {"FIXNOTA without VJ",
       [&](ItemTree& t, Element m) { return dock(t, m, true) && t.AddElement(m, "FIXNOTA"); },
       "NCFGFIXNOTA0002", "FNOTVERSIONVJ02"},
      {"LW without CIN",
       [&](ItemTree& t, Element m) {
         // The FIXNOTA gets a VJ and an LW child that has no CIN.
         const Element f = t.AddElement(m, "FIXNOTA");
         return dock(t, m, true) && t.SetInt(f, "VJ", 1) && t.AddElement(f, "LW");
       },
       "NCFGFIXNOTA0002", "FNOTLWCINREQ003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotesConfig read = FullConfig();
    COneErrInfo err;
    EXPECT_FALSE(LoadThrough(BaseMeta(), 2100, read, &err, c.writer));
    EXPECT_EQ(err.GetPoint().rfind(c.outer, 0), 0u) << err.GetPoint();
    EXPECT_NE(err.GetPoint().find(c.inner), std::string::npos) << err.GetPoint();
    EXPECT_EQ(err.code, 2);
    EXPECT_EQ(read, FullConfig()) << "unchanged on failure";
  }

  // Text that is not XML after the marker fails the binary configuration at 1800. Without an error
  // object, the same failure is thrown.
  MetaChunk meta = BaseMeta();
  const std::string junk = "no xml";
  meta.notesConfig.assign(junk.begin(), junk.end());
  NotesConfig read;
  COneErrInfo err;
  EXPECT_FALSE(LoadThrough(meta, 1800, read, &err));
  EXPECT_EQ(err.GetPoint().rfind("NCFGBINARYCFG03", 0), 0u) << err.GetPoint();
  EXPECT_THROW(LoadThrough(meta, 1800, read, nullptr), COneErrInfo);
}

}  // namespace
