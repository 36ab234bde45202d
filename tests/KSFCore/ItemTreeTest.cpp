// The payload-tree wrapper: the exact text it prints for every kind of
// value, and what it accepts when reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/ItemTree.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Printed(const ItemTree& tree, bool windows1252 = false) {
  const std::optional<std::string> text = tree.SaveDocument(windows1252);
  return text.value_or("<none>");
}

// Passes the view's pointer and length, so the text needs no terminating NUL and may carry
// embedded NUL bytes, which later tests rely on.
bool Parse(ItemTree& tree, std::string_view text) {
  return tree.ParseDocument(text.data(), text.size());
}

// A tree whose root holds one element A with the given inner XML.
ItemTree ParsedWithA(std::string_view inner) {
  ItemTree tree;
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><A>" + std::string(inner) + "</A></Root>";
  // EXPECT rather than ASSERT because the helper returns a value; a failed parse is still
  // reported, and the lookups in the calling test then fail as well.
  EXPECT_TRUE(Parse(tree, text)) << text;
  return tree;
}

// Every printed document starts with this declaration; the windows-1252 variant is derived from it
// by replacing "utf-8".
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

TEST(ItemTreeWrite, EveryValueKindIsPrintedExactly) {
  ItemTree tree;
  ASSERT_TRUE(tree.NewDocument());
  const ItemTree::Element meta = tree.AddElement(tree.Root(), "META");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(tree.SetInt(meta, "USECHNL", 2));
  // Spells INT32_MIN without an out-of-range literal; it must print as "-2147483648".
  EXPECT_TRUE(tree.SetInt(meta, "NEG", -2147483647 - 1));
  EXPECT_TRUE(tree.SetBool(meta, "VPTC", true));
  EXPECT_TRUE(tree.SetString(meta, "FMTNAME", "Speex <&> \xC3\xA9"));
  EXPECT_TRUE(tree.SetString(meta, "EMPTY", ""));
  // Binary values print as lowercase hex pairs inside CDATA: 0x00, 0xAB, 0x7F becomes "00ab7f".
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_TRUE(tree.SetBinary(meta, "FMTDATA", bytes, sizeof bytes));
  // A null pointer with zero length is accepted and prints empty CDATA; a null pointer with a
  // nonzero length is refused.
  EXPECT_TRUE(tree.SetBinary(meta, "NOBYTES", nullptr, 0));
  EXPECT_TRUE(tree.SetInt64(meta, "MINUS1", -1));
  // 64-bit values are split into two signed 32-bit halves: 0x1'FFFFFFFE gives low 0xFFFFFFFE,
  // printed -2, and high 1.
  EXPECT_TRUE(tree.SetInt64(meta, "BIG", 0x00000001FFFFFFFELL));
  // File times use their own attribute names FTLow and FTHigh; low 0x80000002 read as int32 is
  // -2147483646 and high 0x80000001 is -2147483647.
  EXPECT_TRUE(tree.SetFileTime(meta, "TIMECR", 0x80000001'80000002ULL));
  const ItemTree::Element list = tree.AddElement(meta, "LISTCHNL");
  tree.AddElement(list, "ITEM");
  tree.AddElement(list, "ITEM");

  // Ints and bools become attributes of their element. Strings and binaries become child elements
  // holding CDATA. 64-bit values and file times become empty children with two attributes.
  // Children appear in the order they were added, and the text ends with one newline.
  const std::string expected = std::string(kDeclaration) +
                               "<Root><META USECHNL=\"2\" NEG=\"-2147483648\" VPTC=\"1\">"
                               "<FMTNAME><![CDATA[Speex <&> \xC3\xA9]]></FMTNAME>"
                               "<EMPTY><![CDATA[]]></EMPTY>"
                               "<FMTDATA><![CDATA[00ab7f]]></FMTDATA>"
                               "<NOBYTES><![CDATA[]]></NOBYTES>"
                               "<MINUS1 N64Low=\"-1\" N64High=\"-1\" />"
                               "<BIG N64Low=\"-2\" N64High=\"1\" />"
                               "<TIMECR FTLow=\"-2147483646\" FTHigh=\"-2147483647\" />"
                               "<LISTCHNL><ITEM /><ITEM /></LISTCHNL>"
                               "</META></Root>\n";
  EXPECT_EQ(Printed(tree), expected);

  std::string windows = expected;
  // Only the encoding name in the declaration differs; the body bytes of this tree are identical
  // in both encodings.
  windows.replace(windows.find("utf-8"), 5, "windows-1252");
  EXPECT_EQ(Printed(tree, true), windows);
}

TEST(ItemTreeWrite, EveryValueReadsBackAfterPrintingAndParsing) {
  ItemTree out;
  ASSERT_TRUE(out.NewDocument());
  const ItemTree::Element m = out.AddElement(out.Root(), "META");
  const Bytes bytes = {0x00, 0xFF, 0x10, 0xAB};
  out.SetInt(m, "I", -7);
  out.SetString(m, "T", "line\r\nnext\ttab");
  out.SetString(m, "E", "");
  out.SetBinary(m, "B", bytes.data(), bytes.size());
  out.SetInt64(m, "N", -1234567890123LL);
  // INT64_MIN and an all-ones file time put both halves at their extremes, so a sign or carry slip
  // in splitting or joining would show.
  out.SetInt64(m, "X", INT64_MIN);
  out.SetFileTime(m, "F", 0xFFFFFFFF'FFFFFFFFULL);
  const std::string text = Printed(out);

  ItemTree in;
  ASSERT_TRUE(Parse(in, text));
  const ItemTree::Element r = in.FindElement(in.Root(), "META");
  ASSERT_TRUE(r);
  EXPECT_EQ(in.GetInt(r, "I"), -7);
  EXPECT_EQ(in.GetString(r, "T"), "line\r\nnext\ttab");
  EXPECT_EQ(in.GetString(r, "E"), "");
  EXPECT_EQ(in.GetBinary(r, "B"), bytes);
  EXPECT_EQ(in.GetInt64(r, "N"), -1234567890123LL);
  EXPECT_EQ(in.GetInt64(r, "X"), INT64_MIN);
  EXPECT_EQ(in.GetFileTime(r, "F"), 0xFFFFFFFF'FFFFFFFFULL);
  // Reprinting the parsed tree must reproduce the text byte for byte, so parsing has to keep
  // element and attribute order.
  EXPECT_EQ(Printed(in), text);
}

TEST(ItemTreeWrite, TextsThatWouldBreakTheDocumentAreStoredSafely) {
  struct Case {
    std::string written;
    std::string readBack;
  };
  // The printer must keep "]]>" from closing the CDATA early. Each byte that cannot stay is
  // replaced by one "?" or dropped, so the five bad bytes of the fifth case give five "?".
  const Case cases[] = {
      {"a]]>b", "a]]>b"},                     // CDATA terminator inside the text
      {"]]>]]>", "]]>]]>"},                   // at both ends, twice
      {"x\x01y\x1Fz", "xyz"},                 // control bytes the printer drops
      {"caf\xE9 noir", "caf? noir"},          // a windows-1252 byte
      {"\xC0\x80\xED\xA0\x80ok", "?????ok"},  // overlong NUL, surrogate half
      {std::string("cut\0here", 8), "cut"},   // a NUL ends the text
  };
  for (const Case& c : cases) {
    ItemTree out;
    ASSERT_TRUE(out.NewDocument());
    ASSERT_TRUE(out.SetString(out.Root(), "T", c.written));
    ItemTree in;
    ASSERT_TRUE(Parse(in, Printed(out))) << Printed(out);
    EXPECT_EQ(in.GetString(in.Root(), "T"), c.readBack) << Printed(out);
  }
}

TEST(ItemTreeWrite, SettingAgainReplacesTheItem) {
  ItemTree tree;
  ASSERT_TRUE(tree.NewDocument("Doc"));
  const ItemTree::Element root = tree.Root();
  tree.SetString(root, "T", "old");
  // Setting a name again replaces the existing child or attribute instead of adding a second one
  // of the same name.
  tree.SetString(root, "T", "new");
  tree.SetInt64(root, "N", 5);
  tree.SetInt64(root, "N", -5);
  tree.SetInt(root, "I", 1);
  tree.SetInt(root, "I", 2);
  EXPECT_EQ(Printed(tree), std::string(kDeclaration) +
                               "<Doc I=\"2\"><T><![CDATA[new]]></T>"
                               "<N N64Low=\"-5\" N64High=\"-1\" /></Doc>\n");
  // The first removal succeeds; the second finds nothing named T and returns false.
  EXPECT_TRUE(tree.RemoveElement(root, "T"));
  EXPECT_FALSE(tree.RemoveElement(root, "T"));
  EXPECT_FALSE(tree.FindElement(root, "T"));
}

TEST(ItemTreeWrite, MissingElementsAndBadNamesAreRefused) {
  ItemTree tree;
  // Before NewDocument there is no document at all: nothing can be saved and Root is an empty
  // handle.
  EXPECT_FALSE(tree.SaveDocument(false).has_value());
  EXPECT_FALSE(tree.Root());
  ASSERT_TRUE(tree.NewDocument());
  // A default-constructed Element is an empty handle; every call given one fails, returns nothing,
  // or counts zero.
  const ItemTree::Element none;
  const ItemTree::Element root = tree.Root();
  EXPECT_FALSE(tree.AddElement(none, "A"));
  EXPECT_FALSE(tree.SetString(none, "A", "x"));
  EXPECT_FALSE(tree.SetInt(none, "A", 1));
  EXPECT_FALSE(tree.GetInt64(none, "A").has_value());
  EXPECT_EQ(tree.CountItems(none), 0u);
  // Refused names: null, empty, containing a space, quote or '>', starting with a digit, or
  // starting with markup characters such as "!" or "?".
  for (const char* bad :
       {static_cast<const char*>(nullptr), "", "A B", "1A", "A\"", "![CDATA[", "?xml", "A>"}) {
    EXPECT_FALSE(tree.AddElement(root, bad)) << (bad ? bad : "null");
    EXPECT_FALSE(tree.SetInt(root, bad, 1)) << (bad ? bad : "null");
    EXPECT_FALSE(tree.SetBinary(root, bad, "x", 1)) << (bad ? bad : "null");
  }
  EXPECT_FALSE(tree.SetBinary(root, "B", nullptr, 3));
  // A root name that fails the same checks makes NewDocument fail without leaving a document
  // behind.
  EXPECT_FALSE(tree.NewDocument("bad name"));
  EXPECT_FALSE(tree.HasDocument());
}

TEST(ItemTreeRead, BytesAcceptEitherCaseAndRefuseAnythingElse) {
  struct Case {
    const char* cdata;
    std::optional<Bytes> value;
  };
  // Hex digits are accepted in either case. Odd lengths, non-hex characters, surrounding spaces
  // and empty CDATA are all refused as a whole, not read partially.
  const Case cases[] = {
      {"00ab", Bytes{0x00, 0xAB}}, {"00AB", Bytes{0x00, 0xAB}}, {"fF", Bytes{0xFF}},
      {"0a0", std::nullopt},       {"0g", std::nullopt},        {" 00", std::nullopt},
      {"00 ", std::nullopt},       {"", std::nullopt},
  };
  for (const Case& c : cases) {
    ItemTree tree = ParsedWithA(std::string("<B><![CDATA[") + c.cdata + "]]></B>");
    const ItemTree::Element a = tree.FindElement(tree.Root(), "A");
    EXPECT_EQ(tree.GetBinary(a, "B"), c.value) << c.cdata;
  }
  // B holds the right digits but as plain text, C is an empty element and D is absent; each yields
  // no value.
  ItemTree tree = ParsedWithA("<B>00ab</B><C/>");
  const ItemTree::Element a = tree.FindElement(tree.Root(), "A");
  EXPECT_FALSE(tree.GetBinary(a, "B").has_value());  // plain text, not CDATA
  EXPECT_FALSE(tree.GetBinary(a, "C").has_value());
  EXPECT_FALSE(tree.GetBinary(a, "D").has_value());
}

TEST(ItemTreeRead, TextNeedsCdata) {
  // S has whitespace after its CDATA section, which is tolerated and read as "x"; P, M and Missing
  // have no CDATA.
  ItemTree tree = ParsedWithA("<E><![CDATA[]]></E><P>plain</P><M/><S><![CDATA[x]]> </S>");
  const ItemTree::Element a = tree.FindElement(tree.Root(), "A");
  EXPECT_EQ(tree.GetString(a, "E"), "");
  EXPECT_FALSE(tree.GetString(a, "P").has_value());
  EXPECT_FALSE(tree.GetString(a, "M").has_value());
  EXPECT_FALSE(tree.GetString(a, "Missing").has_value());
  EXPECT_EQ(tree.GetString(a, "S"), "x");
  // Names are compared exactly, letter case included.
  EXPECT_FALSE(tree.GetString(a, "e").has_value());
}

TEST(ItemTreeRead, IntegersReadLikeAtoi) {
  struct Case {
    const char* attribute;
    std::optional<std::int32_t> value;
    std::optional<bool> flag;
  };
  // GetInt skips leading spaces, takes the sign and digits, and ignores trailing junk, so "abc"
  // reads 0. GetBool is true only for a nonzero value. "4294967295" wraps to -1. A missing
  // attribute gives no value for both getters.
  const Case cases[] = {
      {"V=\"12\"", 12, true},         {"V=\" -12x\"", -12, true},
      {"V=\"abc\"", 0, false},        {"V=\"0\"", 0, false},
      {"V=\"2\"", 2, true},           {"W=\"1\"", std::nullopt, std::nullopt},
      {"V=\"4294967295\"", -1, true},
  };
  for (const Case& c : cases) {
    ItemTree tree;
    const std::string text = std::string("<Root ") + c.attribute + "/>";
    ASSERT_TRUE(Parse(tree, text)) << text;
    EXPECT_EQ(tree.GetInt(tree.Root(), "V"), c.value) << c.attribute;
    EXPECT_EQ(tree.GetBool(tree.Root(), "V"), c.flag) << c.attribute;
  }
}

TEST(ItemTreeRead, SixtyFourBitItemsNeedBothHalves) {
  // L and H each carry one half only. U's low half 4294967295 is taken as the unsigned 0xFFFFFFFF,
  // with no sign extension into the high half.
  ItemTree tree = ParsedWithA(
      "<N N64Low=\"-1\" N64High=\"-1\"/><L N64Low=\"5\"/><H N64High=\"5\"/>"
      "<U N64Low=\"4294967295\" N64High=\"0\"/>"
      "<T FTLow=\"-2\" FTHigh=\"1\"/><TL FTLow=\"1\"/><W N64Low=\"1\" N64High=\"1\"/>");
  const ItemTree::Element a = tree.FindElement(tree.Root(), "A");
  EXPECT_EQ(tree.GetInt64(a, "N"), -1);
  EXPECT_FALSE(tree.GetInt64(a, "L").has_value());
  EXPECT_FALSE(tree.GetInt64(a, "H").has_value());
  EXPECT_EQ(tree.GetInt64(a, "U"), 0xFFFFFFFFLL);
  // Low -2 is 0xFFFFFFFE and high 1 supplies bit 32, giving 0x1'FFFFFFFE.
  EXPECT_EQ(tree.GetFileTime(a, "T"), 0x1'FFFFFFFEULL);
  EXPECT_FALSE(tree.GetFileTime(a, "TL").has_value());
  // Each kind has its own attribute names.
  EXPECT_FALSE(tree.GetFileTime(a, "W").has_value());
  EXPECT_FALSE(tree.GetInt64(a, "T").has_value());
}

TEST(ItemTreeRead, ListItemsAreTheChildElementsWhateverTheirNames) {
  // The whitespace text, comment and stray "text" between the children are not items. OTHER counts
  // even though its name differs, and X nested inside the third item is not counted.
  ItemTree tree = ParsedWithA(
      "<LIST>\n  <ITEM n=\"1\"/>\n  <!-- note --><OTHER n=\"2\"/>text<ITEM n=\"3\"><X/></ITEM>\n"
      "</LIST><EMPTY/>");
  const ItemTree::Element a = tree.FindElement(tree.Root(), "A");
  const ItemTree::Element list = tree.FindElement(a, "LIST");
  EXPECT_EQ(tree.CountItems(list), 3u);
  std::vector<std::int32_t> order;
  // NextItem takes the list as well as the current item, so it can refuse an item that belongs to
  // another parent.
  for (ItemTree::Element item = tree.FirstItem(list); item; item = tree.NextItem(list, item)) {
    order.push_back(tree.GetInt(item, "n").value_or(-1));
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 3}));
  const ItemTree::Element empty = tree.FindElement(a, "EMPTY");
  EXPECT_EQ(tree.CountItems(empty), 0u);
  EXPECT_FALSE(tree.FirstItem(empty));
  // An item of another list is not followed.
  EXPECT_FALSE(tree.NextItem(empty, tree.FirstItem(list)));
}

TEST(ItemTreeRead, AcceptanceOfWholeDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    const char* rootName;
  };
  const std::string decl(kDeclaration);
  // The declaration is optional, surrounding whitespace and text after the root are allowed, and
  // the root may have any valid name. Everything in the failing half is refused as a whole
  // document.
  const Case cases[] = {
      {"plain", decl + "<Root/>", true, "Root"},
      {"other root name", decl + "<Doc/>", true, "Doc"},
      {"no declaration", "<Root><A/></Root>", true, "Root"},
      {"comment before root", decl + "<!-- c --><Root/>", true, "Root"},
      {"text after root", "<Root/>trailing", true, "Root"},
      {"whitespace around", "\r\n" + decl + "\n<Root/>\n", true, "Root"},
      {"declaration only", decl, false, nullptr},
      {"empty", "", false, nullptr},
      {"two roots without declaration", "<A/><B/>", false, nullptr},
      {"unclosed", decl + "<Root><A>", false, nullptr},
      {"mismatched", decl + "<Root></A>", false, nullptr},
      {"unknown entity", decl + "<Root>&foo;</Root>", false, nullptr},
      {"cut CDATA", decl + "<Root><T><![CDATA[abc", false, nullptr},
      {"not XML", "hello", false, nullptr},
  };
  for (const Case& c : cases) {
    ItemTree tree;
    ASSERT_TRUE(tree.NewDocument());  // a failed parse must drop the old tree
    EXPECT_EQ(Parse(tree, c.text), c.parses) << c.name;
    // HasDocument must follow the result, so a failed parse leaves no document rather than the
    // tree created just before.
    EXPECT_EQ(tree.HasDocument(), c.parses) << c.name;
    if (c.parses) {
      EXPECT_TRUE(tree.SetInt(tree.Root(), "Z", 1)) << c.name;
      // Checks that the parsed root keeps its own name and accepts a new attribute.
      EXPECT_NE(Printed(tree).find(std::string("<") + c.rootName + " Z=\"1\""), std::string::npos)
          << c.name;
    }
  }
}

TEST(ItemTreeRead, StrayControlBytesAreDropped) {
  // The literal is split after "\x02" so the following '2' is not read as part of the hex escape.
  // Control bytes in text, attribute values and CDATA are all removed, so V reads "12".
  const std::string text = std::string(kDeclaration) +
                           "<Root>\x01<A V=\"1\x02"
                           "2\"><![CDATA[a\x01\x1F"
                           "b]]></A>\x7F</Root>";
  ItemTree tree;
  ASSERT_TRUE(Parse(tree, text));
  EXPECT_EQ(tree.GetString(tree.Root(), "A"), "ab");
  EXPECT_EQ(tree.GetInt(tree.FindElement(tree.Root(), "A"), "V"), 12);
}

TEST(ItemTreeRead, TheGivenLengthAndAnEmbeddedNulEndTheText) {
  const std::string doc = std::string(kDeclaration) + "<Root><T><![CDATA[x]]></T></Root>";
  ItemTree tree;
  // The NUL ends the text before "<junk", so the document still parses.
  std::string withNul = doc + std::string("\0<junk", 6);
  EXPECT_TRUE(tree.ParseDocument(withNul.data(), withNul.size()));
  EXPECT_TRUE(tree.ParseDocument(doc.data(), doc.size()));
  // Seven bytes fewer drops "</Root>", leaving the root unclosed.
  EXPECT_FALSE(tree.ParseDocument(doc.data(), doc.size() - 7));  // without "</Root>"
  // A null pointer is refused even with a nonzero length.
  EXPECT_FALSE(tree.ParseDocument(nullptr, 10));
}

TEST(ItemTreeRead, Windows1252TextsAreRepaired) {
  // The body mixes one lone high byte with a valid two-byte UTF-8 sequence.
  const std::string body = "<Root><T><![CDATA[Caf\xE9 au lait \xC3\xA9]]></T></Root>";
  ItemTree tree;
  ASSERT_TRUE(Parse(tree, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + body));
  // Under the windows-1252 declaration the lone byte becomes "?" and the valid sequence is kept
  // unchanged.
  EXPECT_EQ(tree.GetString(tree.Root(), "T"), "Caf? au lait \xC3\xA9");
  // Declared UTF-8, the same bytes are not repaired and do not parse.
  ItemTree utf8;
  EXPECT_FALSE(Parse(utf8, std::string(kDeclaration) + body));
}

TEST(ItemTreeRead, SanitizeRepairsByteByByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each byte of a complete but disallowed sequence, or a stray byte, becomes its own "?". A
  // sequence cut short by the end of the text or by a NUL becomes a single "?", and a NUL ends the
  // result.
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE9 ", "? "},
      {"a\xC3(b", "a?(b"},
      {"\xED\xA0\x80", "???"},           // surrogate half: lead and both continuations
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // the last code point before the surrogates
      {"\x80\xBF\xF8\xFF", "????"},
      {"ok\xE2\x82", "ok?"},  // cut by the end of the text
      {std::string("ok\xC3\0tail", 7), "ok?"},
      {std::string("a\0b", 3), "a"},
      {"\xF0\x9F\x98", "?"},
  };
  // Sanitize is static and needs no document.
  for (const Case& c : cases) EXPECT_EQ(ItemTree::Sanitize(c.in), c.out) << c.in;
}

TEST(ItemTreeChunk, ChunksRoundTripAndShortOnesAreRefused) {
  ItemTree out;
  ASSERT_TRUE(out.NewDocument());
  out.SetString(out.Root(), "T", "x");
  // Saves the tree as a chunk of kind "info", with the windows-1252 flag set.
  const auto chunk = out.SaveChunk("info", true);
  ASSERT_TRUE(chunk.has_value());
  const std::string text = Printed(out, true);
  // Twenty bytes of framing: a 12-byte start of "info#bgn" plus four zero bytes, and an 8-byte
  // "info#end".
  ASSERT_EQ(chunk->size(), text.size() + 20);
  EXPECT_EQ(std::string(chunk->begin(), chunk->begin() + 12), std::string("info#bgn\0\0\0\0", 12));
  EXPECT_EQ(std::string(chunk->begin() + 12, chunk->end() - 8), text);
  EXPECT_EQ(std::string(chunk->end() - 8, chunk->end()), "info#end");
  // A three-letter kind is refused.
  EXPECT_FALSE(out.SaveChunk("inf", false).has_value());

  ItemTree in;
  ASSERT_TRUE(in.ParseChunk(chunk->data(), chunk->size()));
  EXPECT_EQ(in.GetString(in.Root(), "T"), "x");
  // The first 20 bytes are framing only; this is refused, and the document parsed just before is
  // dropped.
  EXPECT_FALSE(in.ParseChunk(chunk->data(), 20));
  EXPECT_FALSE(in.HasDocument());
}

TEST(ItemTreeChunk, TreesMoveWithTheirElements) {
  ItemTree a;
  ASSERT_TRUE(a.NewDocument());
  const ItemTree::Element e = a.AddElement(a.Root(), "E");
  // Element handles stay valid across a move: e, taken from a, still works on b, and a is left
  // without a document.
  ItemTree b = std::move(a);
  EXPECT_FALSE(a.HasDocument());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_TRUE(b.SetString(e, "T", "kept"));
  EXPECT_EQ(b.GetString(b.FindElement(b.Root(), "E"), "T"), "kept");
}

}  // namespace
