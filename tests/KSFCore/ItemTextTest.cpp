// The payload trees' direct text paths against Mini-XML: parsing a text in
// the printer's form straight (ItemText), printing a tree of plain elements
// straight, and the bookmark list read and written without a tree. Each is
// compared with the library path on random documents, on bookmark lists of
// every layout version and on texts changed byte by byte; the results
// (tree, failure, list, bytes) must be the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/container/ItemText.h"
#include "KSFCore/container/ItemTree.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Path = ItemTree::TextPath;

// Texts with what matters to both paths: markup characters, the CDATA end,
// multi-byte and broken UTF-8, a byte order mark, control bytes, blanks.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "a <b> & \"c\" 'd'",
    "ends ]]> inside ]]>",
    "]]>",
    "]]",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    "broken \xC3 \xFF \xED\xA0\x80 end",
    "\xEF\xBB\xBF"
    "bom",
    "tab\there\r\nline\nx",
    "ctl\x01\x1F"
    "x",
    std::string("nul\0after", 9),
    "   ",
    "<![CDATA[nested]]>",
};

const char* const kNames[] = {"A", "ITEM", "bm", "POS", "X_1", "n.s:x-y"};

// A random tree as the chunk writers build them.
void AddRandom(ItemTree& tree, ItemTree::Element parent, std::mt19937& random, int depth) {
  std::uniform_int_distribution<int> count(0, 5), kind(0, 5), name(0, 5),
      text(0, static_cast<int>(kTexts.size()) - 1);
  std::uniform_int_distribution<std::int32_t> number(-2147483647 - 1, 2147483647);
  const int n = count(random);
  for (int i = 0; i < n; ++i) {
    const char* childName = kNames[name(random)];
    switch (kind(random)) {
      case 0:
        tree.SetInt(parent, childName, number(random));
        break;
      case 1:
        tree.SetString(parent, childName, kTexts[static_cast<std::size_t>(text(random))]);
        break;
      case 2: {
        const std::string& t = kTexts[static_cast<std::size_t>(text(random))];
        tree.SetBinary(parent, childName, t.data(), t.size());
        break;
      }
      case 3:
        tree.SetInt64(parent, childName, static_cast<std::int64_t>(number(random)) * 977);
        break;
      default:
        if (depth < 4) AddRandom(tree, tree.AddElement(parent, childName), random, depth + 1);
        break;
    }
  }
}

std::string Printed(const ItemTree& tree, Path path = Path::kLibrary) {
  return tree.SaveDocument(false, path).value_or("<none>");
}

// Parses both ways: the same outcome and, when parsed, the same tree (the
// library prints both alike), which prints alike both ways.
void ExpectSameParse(std::string_view text) {
  ItemTree direct, library;
  const bool d = direct.ParseDocument(text.data(), text.size(), Path::kDirect);
  const bool l = library.ParseDocument(text.data(), text.size(), Path::kLibrary);
  ASSERT_EQ(d, l) << text;
  if (d) {
    ASSERT_EQ(Printed(direct), Printed(library)) << text;
    ASSERT_EQ(Printed(library, Path::kDirect), Printed(library)) << text;
  }
}

// The text changed at one random place: a byte replaced, removed or added.
std::string Changed(std::string text, std::mt19937& random) {
  static const char kBytes[] = "<>/ \n\"'&=!?[]-Ab0\x01\x80\xC3";
  std::uniform_int_distribution<std::size_t> at(0, text.size() - 1), byte(0, sizeof kBytes - 2);
  const std::size_t i = at(random);
  switch (at(random) % 3) {
    case 0:
      text[i] = kBytes[byte(random)];
      break;
    case 1:
      text.erase(i, 1);
      break;
    default:
      text.insert(i, 1, kBytes[byte(random)]);
      break;
  }
  return text;
}

TEST(ItemText, ParsesAndPrintsAsTheLibraryDoes) {
  std::mt19937 random(17);
  int direct = 0;
  for (int i = 0; i < 400; ++i) {
    ItemTree tree;
    ASSERT_TRUE(tree.NewDocument());
    AddRandom(tree, tree.Root(), random, 0);
    const std::string printed = Printed(tree);
    ASSERT_EQ(Printed(tree, Path::kDirect), printed);
    std::string prepared = ItemText::Prepare(printed.data(), printed.size());
    direct += ItemText::Scan(prepared) ? 1 : 0;
    ExpectSameParse(printed);
    // A tree read back prints alike both ways too.
    ItemTree back;
    ASSERT_TRUE(back.ParseDocument(printed.data(), printed.size()));
    ASSERT_EQ(Printed(back, Path::kDirect), Printed(back));
    for (int k = 0; k < 10; ++k) ExpectSameParse(Changed(printed, random));
  }
  // Most printed documents are read directly (others hold texts the
  // library would change, such as a byte order mark).
  EXPECT_GT(direct, 200);
}

TEST(ItemText, TextsInOtherFormsAreLeftToTheLibrary) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const std::vector<std::string> cases = {
      decl + "<Root />",
      decl + "<Root />\n",
      decl + "<Root/>",
      decl + "<Root A=\"1\" A=\"2\" />",
      decl + "<Root A='1' />",
      decl + "<Root A=\"&amp;\" />",
      decl + "<Root A=\"x y\" />",
      decl + "<Root><!-- c --></Root>",
      decl + "<Root> <A /></Root>",
      decl + "<Root><A></A></Root>",
      decl + "<Root><A><![CDATA[x]]>text</A></Root>",
      decl + "<Root><A /></Root><B />",
      decl + "<Root><A></B></Root>",
      decl + "<Root><A>",
      decl + "<Root></Root >",
      decl + "\n<Root />",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Root><A><![CDATA[caf\xE9]]></A></Root>",
      "<?xml version=\"1.0\"?><Root />",
      "<Root />",
      decl + "<Root><A><![CDATA[\xEF\xBB\xBF]]></A></Root>",
      decl + "<Root><A><![CDATA[a]]]></A></Root>",
      decl + "<Root><?pi x?></Root>",
  };
  for (const std::string& text : cases) ExpectSameParse(text);
}

// Numbers as atoi reads them, at and past every limit.
TEST(ItemText, AttributesReadAsNumbersAsTheTreeReadsThem) {
  const char* const values[] = {"0",
                                "-0",
                                "+7",
                                "-",
                                "+",
                                "12abc",
                                "00012",
                                "1.5",
                                "1e3",
                                "a",
                                "2147483647",
                                "2147483648",
                                "-2147483648",
                                "-2147483649",
                                "4294967296",
                                "9223372036854775807",
                                "9223372036854775808",
                                "-9223372036854775808",
                                "-9223372036854775809",
                                "99999999999999999999999",
                                "-99999999999999999999999"};
  for (const char* v : values) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root V=\"" +
                             std::string(v) + "\"><T N64Low=\"" + v + "\" N64High=\"" + v +
                             "\" /></Root>\n";
    std::string prepared = ItemText::Prepare(text.data(), text.size());
    const std::optional<ItemText> direct = ItemText::Scan(prepared);
    ASSERT_TRUE(direct) << v;
    ItemTree tree;
    ASSERT_TRUE(tree.ParseDocument(text.data(), text.size(), Path::kLibrary));
    EXPECT_EQ(direct->GetInt(direct->Root(), "V"), tree.GetInt(tree.Root(), "V")) << v;
    EXPECT_EQ(direct->GetInt64(direct->Root(), "T"), tree.GetInt64(tree.Root(), "T")) << v;
  }
}

// A printed byte item and text item, as the writers that print without a
// tree put them together.
TEST(ItemText, PrintedItemsAreTheTreesText) {
  for (const std::string& t : kTexts) {
    ItemTree tree;
    ASSERT_TRUE(tree.NewDocument());
    tree.SetBinary(tree.Root(), "BOOK", t.data(), t.size());
    tree.SetString(tree.Root(), "NOTE", t);
    const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root>" +
                                 ItemTree::BytesItemText("BOOK", t.data(), t.size()) +
                                 ItemTree::TextItemText("NOTE", t) + "</Root>\n";
    EXPECT_EQ(Printed(tree), expected) << t;
  }
}

// Random bookmark lists of every layout version: written both ways to the
// same bytes, read back both ways to the same list; changed texts read to
// the same list or the same failure.
TEST(ItemText, BookmarkListsReadAndWriteAsThroughTheTree) {
  std::mt19937 random(5);
  const int versions[] = {300,  399,  400,  700,  800,  899,  900,  1000, 1299,
                          1300, 1900, 2099, 2100, 2200, 2699, 2700, 2701};
  std::uniform_int_distribution<int> kind(0, 15), text(0, static_cast<int>(kTexts.size()) - 1),
      count(0, 12);
  std::uniform_int_distribution<std::int64_t> place(-1, 400000);
  std::uniform_int_distribution<std::uint32_t> bits(0, 0xFFFFFFFFu);
  const BookmarkFormat format{8000, 16000, 0};
  for (const int version : versions) {
    for (int l = 0; l < 12; ++l) {
      BookmarkList list;
      list.format = format;
      list.editVer = l % 3 == 0 ? 0 : bits(random) % 50;
      const int n = count(random);
      for (int i = 0; i < n; ++i) {
        Bookmark b;
        b.idMark = bookmark_kind::MakeId(static_cast<BookmarkKind>(kind(random)),
                                         static_cast<std::uint32_t>(i + 1));
        b.posMark = place(random);
        b.positionUnknown = b.posMark < 0;
        if (b.positionUnknown) b.posMark = 0;
        b.fPosMark = place(random) * 3;
        b.crTimeUtc = (static_cast<FileTime>(bits(random)) << 20) + bits(random);
        b.crTimeLoc = (static_cast<FileTime>(bits(random)) << 20) + bits(random);
        b.audTime = l % 2 == 0 ? 0 : b.crTimeLoc + 17;
        b.publNote = kTexts[static_cast<std::size_t>(text(random))];
        b.privNote = kTexts[static_cast<std::size_t>(text(random))];
        b.speaker = kTexts[static_cast<std::size_t>(text(random))];
        b.color = i % 4 == 0 ? -1 : static_cast<std::int32_t>(bits(random) & 0xFFFFFF);
        b.flagMark = i % 3 == 0 ? 0 : bits(random) % 16;
        b.attachFlag = bits(random) % 4;
        b.attachSize = place(random);
        b.attachName = kTexts[static_cast<std::size_t>(text(random))];
        b.dockType = static_cast<std::int32_t>(bits(random) % 3);
        if (b.Kind() == BookmarkKind::BeginRedaction)
          b.playMode = 1 + static_cast<int>(bits(random) % 4);
        if (b.Kind() == BookmarkKind::Note && (b.flagMark & Bookmark::kFlagCad) != 0) {
          b.cad.position = 0x1F40 + i;
          b.cad.channels = {0, 3};
        }
        list.records.push_back(b);
      }
      SCOPED_TRACE("version " + std::to_string(version));
      std::vector<std::uint8_t> direct, tree;
      std::string directText, treeText;
      ASSERT_TRUE(list.Write(version, direct, &directText, nullptr, Path::kDirect));
      ASSERT_TRUE(list.Write(version, tree, &treeText, nullptr, Path::kLibrary));
      ASSERT_EQ(directText, treeText);
      ASSERT_EQ(direct, tree);

      std::vector<std::string> texts = {treeText};
      for (int k = 0; k < 6; ++k) texts.push_back(Changed(treeText, random));
      for (const std::string& t : texts) {
        BookmarkList a, b;
        COneErrInfo errA, errB;
        const bool okA = a.ReadPayload(t.data(), t.size(), version, format, &errA, Path::kDirect);
        const bool okB = b.ReadPayload(t.data(), t.size(), version, format, &errB, Path::kLibrary);
        ASSERT_EQ(okA, okB) << t;
        EXPECT_EQ(errA.GetPoint(), errB.GetPoint());
        EXPECT_EQ(errA.GetExt(), errB.GetExt());
        EXPECT_EQ(a.records, b.records) << t;
        EXPECT_EQ(a.editVer, b.editVer);
      }
    }
  }
}

}  // namespace
