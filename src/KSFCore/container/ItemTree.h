#pragma once
// The XML payload tree of a recording chunk ("meta", "tabl", "info", "mark",
// "rinf", "sign", the records of "bist" ...): one declaration node for
// version "1.0" with encoding="utf-8", then one root element ("Root"),
// printed without indentation, line breaks or wrapping.
//
// Value spellings (NAME is an item name, compared exactly):
//   container   child element NAME (the first direct child of that name)
//   text        child element NAME holding one CDATA section with the text
//   bytes       child element NAME whose CDATA holds two lower-case hex digits
//               per byte (an empty section for no bytes); reading accepts
//               either letter case, and refuses odd counts and other characters
//   int32       attribute NAME="%i" on the element itself
//   flag        int32 1 or 0 (any non-zero reads as true)
//   int64       child element NAME with attributes N64Low and N64High, each a
//               32-bit half printed as signed with "%i"; both required
//   FileTime    child element NAME with FTLow and FTHigh, same scheme
//   list        container element whose children are the items, whatever
//               their names, in document order
//
// Every operation refuses a null element and a missing or empty name (result
// none/false); it also refuses a name that is not a plain XML name (letters,
// digits, '_', '-', '.', ':'), so that no name can break the printed text.
// Nothing here logs or throws; failures, allocation failures included, are
// plain none/false results and the calling chunk reader reports them.
//
// Element handles are valid until the element is removed or the document is
// replaced (NewDocument, ParseDocument) or the tree is destroyed; a handle
// must only be given back to the tree that returned it.
//
// One tree belongs to one thread at a time. Different trees may be used on
// different threads at once (the XML library keeps its settings per thread).
//
// Chunk readers: tree.ParseChunk(chunk, size) (or ParseDocument on the
// payload), FindElement from Root() down the item path, typed reads.
// Chunk writers: NewDocument, AddElement and typed writes, then SaveChunk
// (or SaveDocument and chunk::Wrap).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WinCommon/FileTime.h"

class ItemText;

class ItemTree {
 public:
  // Opaque handle of one element of a tree; a default handle is "none".
  class Element {
   public:
    Element() = default;
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(Element a, Element b) { return a.node_ == b.node_; }

   private:
    friend class ItemTree;
    explicit Element(void* node) : node_(node) {}
    void* node_ = nullptr;
  };

  ItemTree();
  ~ItemTree();
  ItemTree(ItemTree&& other) noexcept;
  ItemTree& operator=(ItemTree&& other) noexcept;
  ItemTree(const ItemTree&) = delete;
  ItemTree& operator=(const ItemTree&) = delete;

  // Discards any tree and starts a new document with the declaration and an
  // empty root element named rootName ("Root" when null or empty). False on
  // allocation failure or an invalid name (the tree is then empty).
  bool NewDocument(const char* rootName = nullptr);

  // How ParseDocument and SaveDocument go between text and tree: directly
  // where the text is in the printer's form (see ItemText) or the tree has
  // only elements of plain names and values and CDATA sections, with
  // Mini-XML otherwise; or always with Mini-XML. Both give the same tree
  // and the same text.
  enum class TextPath { kDirect, kLibrary };

  // Parses `length` bytes of XML text (a NUL byte ends the text early).
  // Bytes below 32 other than tab, line feed and carriage return are dropped
  // first; a text that declares encoding="windows-1252" is repaired with
  // Sanitize before parsing. False, with an empty tree, when the text does
  // not parse or has no root element.
  bool ParseDocument(const void* bytes, std::size_t length, TextPath path = TextPath::kDirect);

  // ParseDocument on the payload of a whole chunk (kind, "#bgn", 4 bytes,
  // payload, kind, "#end"): false for a chunk below 21 bytes.
  bool ParseChunk(const void* chunk, std::size_t size);

  // The printed document: declaration and root, no whitespace added, bytes
  // below 32 other than 9, 10, 13 dropped. With declareWindows1252 the first
  // encoding="utf-8" reads encoding="windows-1252" (the bytes stay UTF-8).
  // None when there is no document.
  std::optional<std::string> SaveDocument(bool declareWindows1252,
                                          TextPath path = TextPath::kDirect) const;

  // SaveDocument wrapped in the chunk envelope of `kind` (four letters).
  std::optional<std::vector<std::uint8_t>> SaveChunk(const char* kind,
                                                     bool declareWindows1252) const;

  bool HasDocument() const { return doc_ != nullptr; }
  Element Root() const { return Element(root_); }

  // Appends a new child element (even if one of that name exists).
  Element AddElement(Element parent, const char* name);
  // Removes the first direct child element of that name; false if none.
  bool RemoveElement(Element parent, const char* name);
  // The first direct child element of that name, or none.
  Element FindElement(Element parent, const char* name) const;

  // Text items. SetString replaces the content of the first child NAME (or
  // adds the child). Text is stored up to its first NUL byte; bytes that are
  // not UTF-8 are repaired as Sanitize does, so that the printed document
  // always parses again; a "]]>" inside the text is split over two CDATA
  // sections. GetString returns the text of the CDATA sections of the first
  // child NAME (the empty text for an empty section); none when the child or
  // its CDATA is missing.
  bool SetString(Element parent, const char* name, std::string_view text);
  std::optional<std::string> GetString(Element parent, const char* name) const;

  // Byte items, hexadecimal. GetBinary gives none for a missing child, a
  // missing or empty section, an odd number of digits or any other character.
  bool SetBinary(Element parent, const char* name, const void* bytes, std::size_t length);
  std::optional<std::vector<std::uint8_t>> GetBinary(Element parent, const char* name) const;

  // 32-bit attributes on `element` itself. GetInt reads like atoi (leading
  // blanks, sign, digits; anything else stops it); none when absent.
  bool SetInt(Element element, const char* name, std::int32_t value);
  std::optional<std::int32_t> GetInt(Element element, const char* name) const;
  bool SetBool(Element element, const char* name, bool value);
  std::optional<bool> GetBool(Element element, const char* name) const;

  // 64-bit items and FileTime items (child elements with two halves).
  bool SetInt64(Element parent, const char* name, std::int64_t value);
  std::optional<std::int64_t> GetInt64(Element parent, const char* name) const;
  bool SetFileTime(Element parent, const char* name, FileTime value);
  std::optional<FileTime> GetFileTime(Element parent, const char* name) const;

  // Lists: the child elements of `list` in document order (text, comments
  // and CDATA between them are not items).
  std::size_t CountItems(Element list) const;
  Element FirstItem(Element list) const;
  // The item after `item`; none at the end or when item is not in list.
  Element NextItem(Element list, Element item) const;

  // UTF-8 repair for texts declared windows-1252: ASCII is copied, complete
  // UTF-8 sequences (lead C0-DF, E0-EF, F0-F7 with their 10xxxxxx bytes) are
  // copied, a surrogate (ED followed by A0-BF) and any other byte becomes
  // '?'; a malformed sequence turns its lead byte into '?' and scanning goes
  // on after the lead; a sequence cut by the end of the text (or a NUL) ends
  // the text with one '?'.
  static std::string Sanitize(std::string_view text);

  // The printed form of a text item: what SetString(parent, name, text)
  // adds to the text SaveDocument gives, "<NAME>", the CDATA sections,
  // "</NAME>" (empty for an invalid name).
  static std::string TextItemText(const char* name, std::string_view text);
  // The printed form of a byte item: what SetBinary(parent, name, bytes,
  // length) adds to the text SaveDocument gives, "<NAME><![CDATA[" and two
  // lower-case digits per byte "]]></NAME>" (empty for an invalid name).
  static std::string BytesItemText(const char* name, const void* bytes, std::size_t length);

  // Two hexadecimal digits (either letter case) per byte; false, with bytes
  // empty, for an odd count or any other character.
  static bool DecodeHex(std::string_view hex, std::vector<std::uint8_t>& bytes);

 private:
  void Clear();
  // The tree of a text ItemText read; false on allocation failure.
  bool Build(const ItemText& text);
  bool SetHalves(Element parent, const char* name, const char* lowName, const char* highName,
                 std::uint64_t value);
  std::optional<std::uint64_t> GetHalves(Element parent, const char* name, const char* lowName,
                                         const char* highName) const;

  // The declaration node (the document's top) and the root element; both
  // owned through doc_ (null when there is no document).
  void* doc_ = nullptr;
  void* root_ = nullptr;
};
