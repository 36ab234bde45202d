// The docket template: its DOCKNOTA element in the tree and binary forms,
// building the template, and the two renderings of docket-note texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KSFCore/annotations/DockNota.h"
#include "KSFCore/container/ItemTree.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Element = ItemTree::Element;

// Every member is derived from the index, so fields differ from one another. Even indexes are
// required, shown follows used, dataLength is 40 + index (index 1 gives 41) and fieldType is index
// + 1.
DockNota::Field MakeField(std::int32_t index, bool used, std::string title, std::string def) {
  DockNota::Field f;
  f.index = index;
  f.used = used;
  f.required = index % 2 == 0;
  f.inList = true;
  f.shown = used;
  f.dataLength = 40 + index;
  f.fieldType = index + 1;
  f.title = std::move(title);
  f.templ = "tp" + std::to_string(index);
  f.defaultValue = std::move(def);
  return f;
}

// Sets every configuration member. It includes an unused field with an empty title, a title with
// non-ASCII bytes, a default containing "]]>" and "&" that must survive XML writing, and an empty
// choice.
DockNota::Config FullConfig() {
  DockNota::Config c;
  c.type = 1;
  c.version = 3;
  c.notesDefined = true;
  c.notesTitle = "Remarks";
  c.notesDescription = "free text";
  c.of = "of-text";
  c.dp = "dp-text";
  c.fields = {MakeField(0, true, "Matter", "M-1"), MakeField(1, false, "", ""),
              MakeField(2, true, "Clerk \xC3\xA9", "<]]>&")};
  c.fields[0].choices = {"Civil", "Criminal", ""};
  return c;
}

// Writes the element under a new tree's root, saves the tree to text, parses that text into a
// second tree and reads DOCKNOTA back from it. The version is required only when the input has
// one. A failed save becomes empty text, so the parse expectation fails instead of the test
// crashing.
DockNota::Config ReadBack(const DockNota::Config& c) {
  ItemTree tree;
  EXPECT_TRUE(tree.NewDocument());
  EXPECT_TRUE(DockNota::WriteElement(c, tree, tree.Root()));
  const std::string text = tree.SaveDocument(false).value_or("");
  ItemTree again;
  EXPECT_TRUE(again.ParseDocument(text.data(), text.size()));
  DockNota::Config out;
  EXPECT_TRUE(DockNota::ReadElement(again, again.FindElement(again.Root(), "DOCKNOTA"),
                                    c.version.has_value(), out, nullptr));
  return out;
}

TEST(DockNotaElement, TreeAndBinaryFormsRoundTrip) {
  const DockNota::Config c = FullConfig();
  EXPECT_EQ(ReadBack(c), c);

  const auto bytes = DockNota::BuildBinary(c);
  ASSERT_TRUE(bytes.has_value());
  // The binary form declares the windows-1252 encoding in its XML head.
  EXPECT_NE(std::string(bytes->begin(), bytes->end()).find("encoding=\"windows-1252\""),
            std::string::npos);
  DockNota::Config out;
  ASSERT_TRUE(DockNota::ReadBinary(bytes->data(), bytes->size(), out, nullptr));
  EXPECT_EQ(out, c);

  // A configuration whose root carries the items itself reads the same.
  const std::string bare =
      "<?xml version=\"1.0\"?><Root DT=\"1\"><FL><F UF=\"1\" RF=\"0\" IF=\"0\" SH=\"1\" "
      "TF=\"7\"><TL><![CDATA[Room]]></TL></F></FL></Root>";
  ASSERT_TRUE(DockNota::ReadBinary(reinterpret_cast<const std::uint8_t*>(bare.data()), bare.size(),
                                   out, nullptr));
  // DT becomes the type. Without VJ the binary read still succeeds and leaves the version empty,
  // and a field without a data length reads as 0.
  EXPECT_EQ(out.type, 1);
  EXPECT_FALSE(out.version.has_value());
  ASSERT_EQ(out.fields.size(), 1u);
  EXPECT_EQ(out.fields[0].title, "Room");
  EXPECT_EQ(out.fields[0].dataLength, 0);
}

// A lone field with index 3 is written at position 3, so reading back gives four fields, with the
// gaps unused. Loading either configuration yields equal templates, so gaps count as absent
// fields.
TEST(DockNotaElement, FieldsWithGapsAreWrittenAtTheirIndex) {
  DockNota::Config c;
  c.fields = {MakeField(3, true, "", "x")};
  const DockNota::Config out = ReadBack(c);
  ASSERT_EQ(out.fields.size(), 4u);
  EXPECT_FALSE(out.fields[1].used);
  EXPECT_EQ(out.fields[3], c.fields[0]);
  DockNota a;
  DockNota b;
  a.Load(c);
  b.Load(out);
  EXPECT_EQ(a, b);
}

// A DOCKNOTA element from its attribute texts (the field's attributes last).
bool ReadText(const std::string& dockAttrs, const std::string& fieldAttrs, bool requireVersion,
              DockNota::Config& out, COneErrInfo* err) {
  // The field child is named ITEM here and F in the bare configuration above; the reader accepts
  // both as fields.
  const std::string xml = "<?xml version=\"1.0\"?><Root><DOCKNOTA " + dockAttrs + "><FL><ITEM " +
                          fieldAttrs + "/></FL></DOCKNOTA></Root>";
  ItemTree tree;
  EXPECT_TRUE(tree.ParseDocument(xml.data(), xml.size()));
  return DockNota::ReadElement(tree, tree.FindElement(tree.Root(), "DOCKNOTA"), requireVersion, out,
                               err);
}

// DT is always required, VJ only when requireVersion is set, and UF, RF, IF, SH and TF are
// required on every field. On failure the read returns false, leaves the output alone and fills
// the record with code 2, a point containing the case's tag and an extension naming the missing
// item and the field index.
TEST(DockNotaElement, MissingRequiredItemsFail) {
  const std::string dock = "DT=\"0\" VJ=\"2\"";
  const std::string field = "UF=\"1\" RF=\"0\" IF=\"0\" SH=\"1\" TF=\"4\"";
  struct Case {
    std::string dockAttrs;
    std::string fieldAttrs;
    bool requireVersion;
    const char* tag;  // nullptr: the element reads
    const char* ext;
  };
  const std::vector<Case> cases = {
      {dock, field, true, nullptr, ""},
      {"DT=\"0\"", field, false, nullptr, ""},
      {"DT=\"0\"", field, true, "DNOTVERSIONVJ03", "item=VJ"},
      {"VJ=\"2\"", field, false, "DNOTTYPEDT00002", "item=DT"},
      {dock, "RF=\"0\" IF=\"0\" SH=\"1\" TF=\"4\"", true, "DNOTFIELDREQ004", "item=FL/UF field=0"},
      {dock, "UF=\"1\" IF=\"0\" SH=\"1\" TF=\"4\"", true, "DNOTFIELDREQ004", "item=FL/RF field=0"},
      {dock, "UF=\"1\" RF=\"0\" SH=\"1\" TF=\"4\"", true, "DNOTFIELDREQ004", "item=FL/IF field=0"},
      {dock, "UF=\"1\" RF=\"0\" IF=\"0\" TF=\"4\"", true, "DNOTFIELDREQ004", "item=FL/SH field=0"},
      {dock, "UF=\"1\" RF=\"0\" IF=\"0\" SH=\"1\"", true, "DNOTFIELDREQ004", "item=FL/TF field=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dockAttrs + " / " + c.fieldAttrs);
    DockNota::Config out;
    // Presetting the type to 9 makes both outcomes visible: a successful read overwrites it with
    // DT 0, while a failed one leaves 9.
    out.type = 9;
    COneErrInfo err;
    const bool ok = ReadText(c.dockAttrs, c.fieldAttrs, c.requireVersion, out, &err);
    EXPECT_EQ(ok, c.tag == nullptr);
    if (c.tag == nullptr) {
      EXPECT_EQ(out.type, 0);
      ASSERT_EQ(out.fields.size(), 1u);
      EXPECT_EQ(out.fields[0].fieldType, 4);
      continue;
    }
    EXPECT_EQ(out.type, 9) << "a failed read leaves the output alone";
    EXPECT_NE(err.GetPoint().find(c.tag), std::string::npos);
    EXPECT_EQ(err.GetExt(), c.ext);
    EXPECT_EQ(err.code, 2);
  }
  DockNota::Config out;
  // With no record, the missing DT throws instead of returning false.
  EXPECT_THROW(ReadText("", field, false, out, nullptr), COneErrInfo);
  COneErrInfo err;
  // Six bytes that are not XML fail at the parse stage of the binary read.
  EXPECT_FALSE(DockNota::ReadBinary(reinterpret_cast<const std::uint8_t*>("no xml"), 6, out, &err));
  EXPECT_NE(err.GetPoint().find("DNOTBINPARSE005"), std::string::npos);
}

// After ten complete fields, an eleventh ITEM carrying only TF is appended. The read still
// succeeds with ten fields, so items past ten are ignored rather than checked; if checked, this
// one would fail for lacking UF.
TEST(DockNotaElement, TakesAtMostTenFields) {
  DockNota::Config c;
  for (int i = 0; i < 10; ++i) c.fields.push_back(MakeField(i, true, "", ""));
  ItemTree tree;
  ASSERT_TRUE(tree.NewDocument());
  ASSERT_TRUE(DockNota::WriteElement(c, tree, tree.Root()));
  const Element list = tree.FindElement(tree.FindElement(tree.Root(), "DOCKNOTA"), "FL");
  const Element extra = tree.AddElement(list, "ITEM");
  ASSERT_TRUE(tree.SetInt(extra, "TF", 1));  // neither complete nor read
  DockNota::Config out;
  ASSERT_TRUE(
      DockNota::ReadElement(tree, tree.FindElement(tree.Root(), "DOCKNOTA"), false, out, nullptr));
  EXPECT_EQ(out.fields.size(), 10u);
}

// An unloaded template still has ten fields titled "Field N". DefaultTitles gives a title set per
// type: type 0 has "Field07" at index 6, type 7 has "Legal Reporter" at index 5.
TEST(DockNotaTemplate, LoadAppliesTypeDefaultsAndConfiguredFields) {
  const DockNota none;
  EXPECT_FALSE(none.loaded);
  EXPECT_EQ(none.fields[6].title, "Field 7");
  EXPECT_EQ(none.TemplateTitles(1), DockNota::DefaultTitles(1));
  EXPECT_EQ(DockNota::DefaultTitles(0)[6], "Field07");
  EXPECT_EQ(DockNota::DefaultTitles(7)[5], "Legal Reporter");

  DockNota court;
  DockNota::Config c;
  // Only field 1 is used, yet usedCount is 2; the interview case has 2 used fields and a count of
  // 3. The count therefore includes the notes entry on top of the used fields.
  c.fields = {MakeField(0, false, "", ""), MakeField(1, true, "", "Hon. Smith"),
              MakeField(2, false, "Prosecutor", "")};
  court.Load(c);
  EXPECT_TRUE(court.loaded);
  EXPECT_EQ(court.fields[1].title, "Judge") << "an empty TL keeps the default title";
  EXPECT_EQ(court.fields[1].defaultValue, "Hon. Smith");
  EXPECT_EQ(court.fields[1].dataLength, 41);
  EXPECT_EQ(court.fields[2].title, "Prosecutor");
  EXPECT_EQ(court.fields[9].title, "Field 10");
  EXPECT_EQ(court.usedCount, 2);
  // Without notesDefined the notes title stays at the default.
  EXPECT_EQ(court.notes.title, "Notes");

  DockNota interview;
  interview.Load(FullConfig());
  EXPECT_EQ(interview.type, 1);
  EXPECT_EQ(interview.fields[0].title, "Matter");
  EXPECT_EQ(interview.fields[0].choices.size(), 3u);
  // Field 1 is unused with an empty title, so it keeps the type-1 default; field 3 is not
  // configured at all and keeps its default as well.
  EXPECT_EQ(interview.fields[1].title, "Officer");
  EXPECT_EQ(interview.fields[3].title, "Occurrence");
  EXPECT_EQ(interview.usedCount, 3);
  EXPECT_EQ(interview.notes.title, "Remarks");
  EXPECT_EQ(interview.notes.description, "free text");
  EXPECT_EQ(interview.notes.dp, "dp-text");

  // The first line counts the configured fields (3, while usedCount is 3 for a different reason).
  // Each field line holds four flag letters in the order used, required, inList, shown, with '-'
  // for false. Field 0 (all true) gives "URIS"; field 1 (only inList) gives "--I-".
  EXPECT_EQ(interview.LogLines(),
            (std::vector<std::string>{
                "Nota fields=3", "0: fl=URIS, t=1, tit=[Matter], def=[M-1], templ=[tp0]",
                "1: fl=--I-, t=2, tit=[Officer], def=[], templ=[tp1]",
                "2: fl=URIS, t=3, tit=[Clerk \xC3\xA9], def=[<]]>&], templ=[tp2]"}));
  EXPECT_EQ(none.LogLines(), std::vector<std::string>{"Nota fields=0"});
}

// Labels are the given titles followed by a colon, matched case-sensitively, and values are
// trimmed. The notes value (slot 10) runs to the end of the text, line breaks included. Round one
// finds labels in title order; round two finds titles that appear before one already found.
// "Comment::" with two colons also stands for the notes.
TEST(DocketText, SplitFindsLabelsInTwoRounds) {
  const DockNota::Titles court = DockNota::DefaultTitles(0);
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::size_t, const char*>> values;  // the non-empty ones
  };
  const std::vector<Case> cases = {
      {"in order, trimmed",
       "Docket No.:  12 \r\nJudge:\tSmith\r\nNotes: late\r\nstart\r\n",
       {{0, "12"}, {1, "Smith"}, {10, "late\r\nstart"}}},
      {"a free line first is dropped", "Hello\r\nJudge: Smith\r\n", {{1, "Smith"}}},
      {"a title before an earlier-found one is found in round two",
       "Judge: Smith\r\nDocket No.: 12\r\n",
       {{0, "12"}, {1, "Smith"}}},
      {"the comment label stands for the notes",
       "Judge: A\r\nComment:: see file",
       {{1, "A"}, {10, "see file"}}},
      {"the comment label before other labels, round two",
       "Comment:: first\r\nDefendant: Doe",
       {{5, "Doe"}, {10, "first"}}},
      {"one colon is no comment label", "Comment: x", {}},
      {"labels are case-sensitive", "judge: Smith", {}},
      {"an empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DockNota::Values expected;
    // Only the non-empty values are listed; every other slot is expected absent from the result.
    for (const auto& [i, v] : c.values) expected[i] = v;
    EXPECT_EQ(DockNota::SplitDocketText(c.text, court), expected);
  }
}

// The stored form maps template titles back to the type's default titles: "Matter" becomes "Docket
// No." and "Remarks" becomes "Notes". The displayed form uses template titles and lists every used
// field, empty or not. Field 2 is used with an empty title, so it shows under its default
// "Plaintiff Attorney".
TEST(DocketText, StoredAndDisplayedForms) {
  DockNota tmpl;
  DockNota::Config c;
  c.notesTitle = "Remarks";
  c.fields = {MakeField(0, true, "Matter", ""), MakeField(1, false, "", ""),
              MakeField(2, true, "", "")};
  tmpl.Load(c);

  // The user edits the displayed text, which carries the template's titles.
  const std::string edited = "Matter: 12-CV\r\nJudge: Smith\r\nRemarks: ok\r\n";
  const std::string stored = tmpl.StoredDocketText(edited, 0);
  EXPECT_EQ(stored, "Docket No.: 12-CV\r\nJudge: Smith\r\nNotes: ok\r\n");
  // Displayed: every used field (1 and 3) and the notes entry, plus the
  // non-empty Judge.
  EXPECT_EQ(tmpl.DisplayedDocketText(stored, 0),
            "Matter: 12-CV\r\nJudge: Smith\r\nPlaintiff Attorney: \r\nRemarks: ok\r\n");
  // Displaying and then storing again gives the stored text unchanged.
  EXPECT_EQ(tmpl.StoredDocketText(tmpl.DisplayedDocketText(stored, 0), 0), stored);

  // The interview set for any DOCKTYPE other than 0; no template: default
  // titles both ways, only non-empty lines stored, and the displayed form
  // keeps the notes entry, which is always used.
  const DockNota none;
  // DOCKTYPE 2 selects the interview titles, so "Officer" and "Field07" are both recognised and
  // kept as they are.
  EXPECT_EQ(none.StoredDocketText("Officer: Dibble\r\nField07: x\r\n", 2),
            "Officer: Dibble\r\nField07: x\r\n");
  EXPECT_EQ(none.DisplayedDocketText("Officer: Dibble\r\n", 1), "Officer: Dibble\r\nNotes: \r\n");
  // Text with no recognised label stores as nothing at all.
  EXPECT_EQ(none.StoredDocketText("just words", 0), "");
}

}  // namespace
