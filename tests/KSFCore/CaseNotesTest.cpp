// The case notes: the "info" chunk in every version's form, the damaged
// chunks it refuses, the notes text and the ways the notes change.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemTree.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds notes from the three parts and leaves modified at its default, which the edit test
// expects to be false.
CaseNotes Notes(std::string text, std::vector<std::string> names, std::vector<std::string> values) {
  CaseNotes n;
  n.noteText = std::move(text);
  n.fieldNames = std::move(names);
  n.fieldValues = std::move(values);
  return n;
}

// Wraps raw text as an "info" chunk so that hand-made or damaged payloads can be fed to ReadChunk;
// an empty string gives an envelope with nothing inside.
Bytes Chunk(const std::string& xml) {
  return chunk::Wrap("info", reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
}

// Drops the first 12 and last 8 bytes, taken here as the envelope around the payload, so the chunk
// must be at least 20 bytes long.
std::string PayloadOf(const Bytes& c) {
  return std::string(c.begin() + 12, c.end() - 8);
}

TEST(CaseNotesChunk, EveryFormRoundTripsAtEveryVersion) {
  const std::vector<CaseNotes> forms = {
      Notes("late start\r\nsecond line", {}, {}),
      Notes("", {"Docket No.", "Judge"}, {"12-CV-7", ""}),
      Notes("comment \xC3\xA9 <]]>&", {"Judge", "", "Defendant"}, {"Smith", "no name", "Doe"}),
  };
  // The versions sit on both sides of 900, 2100 and 2700, so each form crosses every boundary;
  // from 2100 on, the payload no longer declares windows-1252.
  for (const int version : {399, 899, 900, 2099, 2100, 2699, 2700}) {
    for (const CaseNotes& notes : forms) {
      SCOPED_TRACE(testing::Message() << version << " " << notes.Text());
      Bytes chunk;
      ASSERT_TRUE(notes.WriteChunk(version, chunk, nullptr));
      const std::string payload = PayloadOf(chunk);
      EXPECT_EQ(payload.find("encoding=\"windows-1252\"") != std::string::npos, version < 2100);
      EXPECT_NE(payload.find("<NOTE>"), std::string::npos) << "NOTE is always written";
      EXPECT_EQ(payload.find("<FIXED>") != std::string::npos, notes.HasFields());
      // PayloadText must give exactly the bytes that WriteChunk wrapped.
      EXPECT_EQ(payload, notes.PayloadText(version).value_or(""));

      CaseNotes read;
      // Set beforehand so that the last check proves a successful read clears the flag.
      read.modified = true;
      ASSERT_TRUE(read.ReadChunk(chunk.data(), chunk.size(), version, nullptr));
      EXPECT_EQ(read, notes);
      EXPECT_EQ(read.fieldValues, notes.fieldValues);
      EXPECT_FALSE(read.modified);
    }
  }
}

// The output is filled first to show that WriteChunk empties it instead of appending; empty notes
// give an empty payload string, not an absent one.
TEST(CaseNotesChunk, EmptyNotesGiveNoChunk) {
  Bytes chunk = {1, 2, 3};
  ASSERT_TRUE(CaseNotes().WriteChunk(2100, chunk, nullptr));
  EXPECT_TRUE(chunk.empty());
  EXPECT_EQ(CaseNotes().PayloadText(2100), std::string());
}

TEST(CaseNotesChunk, MissingItemsReadEmptyAndDamagedChunksFail) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  CaseNotes read;
  // Each el carries only one of its two items, and the missing one reads as an empty string with
  // the entries kept in order: names "" and "n", values "v" and "". The absent NOTE gives empty
  // note text.
  const Bytes sparse = Chunk(decl +
                             "<Root><fl><FIXED><el><val><![CDATA[v]]></val></el>"
                             "<el><name><![CDATA[n]]></name></el></FIXED></fl></Root>");
  ASSERT_TRUE(read.ReadChunk(sparse.data(), sparse.size(), 2100, nullptr));
  EXPECT_EQ(read, Notes("", {"", "n"}, {"v", ""}));

  struct Case {
    const char* name;
    Bytes chunk;
    const char* tag;
  };
  // Each damaged chunk fails with code 2 and a point that names its tag, leaves the notes as they
  // were, and throws COneErrInfo when no record is passed. Names match by case, so FL is not taken
  // for fl.
  const std::vector<Case> cases = {
      {"envelope only", Chunk(""), "CNOTCHUNKSIZE01"},
      {"no tree", Chunk("just text"), "CNOTPARSETREE02"},
      {"no fl", Chunk(decl + "<Root><FL/></Root>"), "CNOTFLELEMENT03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseNotes notes = Notes("kept", {}, {});
    COneErrInfo err;
    EXPECT_FALSE(notes.ReadChunk(c.chunk.data(), c.chunk.size(), 2100, &err));
    EXPECT_NE(err.GetPoint().find(c.tag), std::string::npos) << err.GetPoint();
    EXPECT_EQ(err.code, 2);
    EXPECT_EQ(notes, Notes("kept", {}, {}));
    EXPECT_THROW(notes.ReadChunk(c.chunk.data(), c.chunk.size(), 2100, nullptr), COneErrInfo);
  }
}

TEST(CaseNotesChunk, TreeUnderAnotherParentAsTheHistoryKeepsIt) {
  const CaseNotes notes = Notes("text", {"Judge"}, {"Smith"});
  ItemTree tree;
  ASSERT_TRUE(tree.NewDocument());
  const ItemTree::Element info = tree.AddElement(tree.Root(), "INFO");
  ASSERT_TRUE(notes.WriteTree(tree, info));
  CaseNotes read;
  ASSERT_TRUE(read.ReadTree(tree, info, nullptr));
  EXPECT_EQ(read, notes);
  COneErrInfo err;
  // The notes were written under INFO, so reading from the root finds no fl item and fails.
  EXPECT_FALSE(read.ReadTree(tree, tree.Root(), &err));

  // ReadPayload takes the bare payload text, without the chunk envelope.
  const std::string payload = notes.PayloadText(2100).value_or("");
  CaseNotes fromText;
  ASSERT_TRUE(fromText.ReadPayload(payload.data(), payload.size(), nullptr));
  EXPECT_EQ(fromText, notes);
}

// A field shows as "name: value" only when its value is set, and a nameless field shows its value
// alone. "Notes:" heads the note text whenever there are fields, even if none is shown. Names
// without values add nothing.
TEST(CaseNotesText, RendersFieldsAndNotes) {
  EXPECT_EQ(Notes("late start", {"Judge", "Defendant"}, {"Smith", ""}).Text(),
            "Judge: Smith\r\nNotes:\r\nlate start");
  EXPECT_EQ(Notes("free\r\ntext", {}, {}).Text(), "free\r\ntext");
  EXPECT_EQ(Notes("", {"", "Judge"}, {"alone", "Smith"}).Text(), "alone\r\nJudge: Smith");
  EXPECT_EQ(Notes("only", {"Judge"}, {""}).Text(), "Notes:\r\nonly");
  EXPECT_EQ(Notes("", {"Judge"}, {}).Text(), "");
}

TEST(CaseNotesEdit, ChangesAreReportedAndMarked) {
  CaseNotes empty;
  // Clearing notes that are already empty, with null or with "", is no change.
  EXPECT_FALSE(empty.SetNoteText(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(empty.SetNoteText(""));
  EXPECT_FALSE(empty.modified);

  CaseNotes n = Notes("a", {"Judge"}, {"Smith"});
  EXPECT_FALSE(n.SetNoteText("a"));
  EXPECT_FALSE(n.modified);
  EXPECT_TRUE(n.SetNoteText("b"));
  EXPECT_TRUE(n.modified);
  EXPECT_EQ(n.noteText, "b");

  CaseNotes edited = Notes("b", {"Judge"}, {"Jones"});
  n.modified = false;
  // SetNotes compares the whole notes, fields included, so equal notes report no change and leave
  // modified as it was.
  EXPECT_FALSE(n.SetNotes(Notes("b", {"Judge"}, {"Smith"})));
  EXPECT_FALSE(n.modified);
  EXPECT_TRUE(n.SetNotes(edited));
  EXPECT_TRUE(n.modified);
  EXPECT_EQ(n, edited);

  struct Merge {
    const char* mine;
    const char* imported;
    bool append;
    const char* result;
    bool changed;
  };
  // Without append, the imported text replaces the own text, even when it is empty. With append,
  // the two are joined by a blank line, and an empty side gives the other alone. The fields never
  // take the imported ones.
  const std::vector<Merge> merges = {
      {"mine", "theirs", false, "theirs", true},
      {"mine", "", false, "", true},
      {"same", "same", false, "same", false},
      {"mine", "theirs", true, "mine\r\n\r\ntheirs", true},
      {"", "theirs", true, "theirs", true},
      {"mine", "", true, "mine", false},
  };
  for (const Merge& m : merges) {
    SCOPED_TRACE(testing::Message() << m.mine << "+" << m.imported << " " << m.append);
    CaseNotes target = Notes(m.mine, {"Judge"}, {"Smith"});
    EXPECT_EQ(target.MergeImported(Notes(m.imported, {"Other"}, {"x"}), m.append), m.changed);
    EXPECT_EQ(target, Notes(m.result, {"Judge"}, {"Smith"}));
    EXPECT_EQ(target.modified, m.changed);
  }
}

}  // namespace
