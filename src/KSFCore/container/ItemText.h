#pragma once
// A payload tree read straight from its text when the text is in the form
// the tree printer gives: the XML declaration, then one element; elements
// of plain names with attributes of plain values (letters, digits and
// "_.:+-", each name once), written as <NAME ATTRS /> or <NAME ATTRS>
// children </NAME>; children are elements and CDATA sections of valid
// UTF-8; nothing between the tags; one line feed at the end or none.
// Mini-XML builds its tree with a function call for every character, and
// with thousands of bookmarks or a long byte item that was most of the
// time an opening took.
//
// Scan refuses every other text (white space between tags, comments,
// entities, other quoting, a byte order mark, bytes Mini-XML would refuse
// or change), and the caller then parses with Mini-XML: for the texts Scan
// takes, the tree it gives reads exactly like Mini-XML's (ItemTree builds
// its tree from it; the bookmark reader reads it directly).
//
// The read functions are those of ItemTree and behave the same, element
// for element. A plain value; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WinCommon/FileTime.h"

class ItemText {
 public:
  // Length of the strict UTF-8 sequence at text[i], 0 when there is none
  // (overlong forms, surrogates, values above U+10FFFF, cut sequences).
  static std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
  // Element and attribute names of the trees: a letter, '_' or ':', then
  // those, digits, '-' and '.'.
  static bool IsNameChar(char c);
  static bool IsValidName(const char* name);

  // Handle of one node; a default handle is "none".
  class Element {
   public:
    Element() = default;
    explicit operator bool() const { return index_ != kNone; }

   private:
    friend class ItemText;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    explicit Element(std::size_t index) : index_(index) {}
    std::size_t index_ = kNone;
  };

  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  // What ItemTree::ParseDocument parses: the bytes up to the first NUL (at
  // most length), without the control bytes it drops, repaired with
  // ItemTree::Sanitize when the text declares windows-1252.
  static std::string Prepare(const void* bytes, std::size_t length);

  // Reads a prepared text. On success the text is taken (left empty); on
  // failure it is left as it was and the result is none.
  static std::optional<ItemText> Scan(std::string& text);

  ItemText(ItemText&&) noexcept = default;
  ItemText& operator=(ItemText&&) noexcept = default;

  // The declaration as Mini-XML names its node ("?xml version=... ?").
  std::string_view Declaration() const { return View(declaration_); }
  Element Root() const { return Element(0); }

  Element FindElement(Element parent, const char* name) const;
  std::optional<std::string> GetString(Element parent, const char* name) const;
  std::optional<std::vector<std::uint8_t>> GetBinary(Element parent, const char* name) const;
  std::optional<std::int32_t> GetInt(Element element, const char* name) const;
  std::optional<std::int64_t> GetInt64(Element parent, const char* name) const;
  std::optional<FileTime> GetFileTime(Element parent, const char* name) const;
  std::size_t CountItems(Element list) const;
  Element FirstItem(Element list) const;
  Element NextItem(Element list, Element item) const;

  // Every node in document order (for building another tree): node 0 is
  // the root; a node's parent comes before it.
  std::size_t NodeCount() const { return nodes_.size(); }
  static constexpr std::size_t kNoParent = Element::kNone;
  std::size_t ParentOf(std::size_t node) const { return nodes_[node].parent; }
  bool IsCdata(std::size_t node) const { return nodes_[node].cdata; }
  // An element's name, or a CDATA section's text.
  std::string_view TextOf(std::size_t node) const { return View(nodes_[node].text); }
  std::vector<Attribute> AttributesOf(std::size_t node) const;

 private:
  // A stretch of text_ (kept as offsets: the text may move with the object).
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct RawAttribute {
    Span name, value;
  };
  struct Node {
    Span text;  // element name, or the text of a CDATA section
    bool cdata = false;
    std::size_t parent = Element::kNone;
    std::size_t firstChild = Element::kNone;
    std::size_t lastChild = Element::kNone;
    std::size_t next = Element::kNone;
    std::size_t firstAttribute = 0;
    std::size_t attributeCount = 0;
  };

  ItemText() = default;
  std::string_view View(Span s) const { return std::string_view(text_).substr(s.at, s.size); }
  bool Read();
  std::size_t ChildElement(std::size_t parent, const char* name) const;
  std::optional<std::string_view> Attr(std::size_t node, const char* name) const;
  std::optional<std::uint64_t> Halves(Element parent, const char* name, const char* low,
                                      const char* high) const;

  std::string text_;
  Span declaration_;
  std::vector<Node> nodes_;
  std::vector<RawAttribute> attributes_;
};
