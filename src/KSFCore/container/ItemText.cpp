/*
 * Reads a payload text that is already in the tree printer's exact form into a flat table of
 * nodes, so that no Mini-XML tree has to be built for it. Prepare cleans the raw bytes first. Scan
 * then takes over the string and calls Read, which walks it once and records each element or CDATA
 * section as a Node, and each attribute as a RawAttribute, both holding offsets into text_. Nodes
 * are linked through parent, firstChild, lastChild and next indices, and index 0 is the root. The
 * read functions follow these links and return the same results as ItemTree's readers.
 */
#include "KSFCore/container/ItemText.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "KSFCore/container/ItemTree.h"

namespace {

// Read accepts a text only when it begins with exactly one of these two declarations, with nothing
// before it.
constexpr std::string_view kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr std::string_view kWin1252Declaration =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
// Prepare looks for this marker anywhere in the text, not only inside the declaration.
constexpr std::string_view kWin1252Marker = "encoding=\"windows-1252\"";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kEmptyEnd = " />";
// The same expression as Element::kNone, so node links and handles share one "none" value.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Character classes by byte: bit 0 name start, bit 1 name character, bit 2
// character of a plain attribute value.
constexpr std::uint8_t kStart = 1, kName = 2, kValue = 4;
// Each byte gets a class value: 'A' gives 7 (start, name and value), '5' gives 6 (name and value),
// '+' gives 4 (value only), and a blank gives 0.
constexpr auto kClasses = [] {
  std::array<std::uint8_t, 256> c{};
  for (int i = 0; i < 256; ++i) {
    const bool letter = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z');
    const bool start = letter || i == '_' || i == ':';
    const bool name = start || (i >= '0' && i <= '9') || i == '-' || i == '.';
    c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
        (start ? kStart : 0) | (name ? kName | kValue : 0) | (i == '+' ? kValue : 0));
  }
  return c;
}();

bool IsNameStart(char c) {
  return (kClasses[static_cast<unsigned char>(c)] & kStart) != 0;
}

// Attribute values the printer's numbers and names use; anything else
// (quotes, entities, blanks, bytes above 127) is left to Mini-XML.
bool IsValueChar(char c) {
  return (kClasses[static_cast<unsigned char>(c)] & kValue) != 0;
}

// Tab, line feed and carriage return are kept; bytes 0 to 31 other than these are dropped.
bool IsDroppedControl(unsigned char c) {
  return c < 32 && c != 9 && c != 10 && c != 13;
}

// Whether the 8 bytes at p are all printable ASCII (0x20 to 0x7F): most
// of a long text is, and such a word needs no byte-wise look.
bool IsPlainWord(const char* p) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  std::uint64_t x = 0;
  // memcpy reads the word whatever the alignment of p. For a byte 0x41, 0x41 - 0x20 = 0x21 leaves
  // the high bit clear; for 0x1F, the borrow gives 0xFF, and the word fails.
  std::memcpy(&x, p, sizeof x);
  // A byte below 0x20 borrows into its high bit (the test of Hacker's
  // Delight, exact when no byte has its high bit set, which is tested too).
  return ((x & kHigh) | ((x - kBlanks) & ~x & kHigh)) == 0;
}

// CDATA text Mini-XML keeps byte for byte: tab, line feed, carriage
// return, printable ASCII and strict UTF-8, without a byte order mark
// (which Mini-XML drops).
bool IsPlainCdata(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight plain bytes are skipped at once; any other byte falls through to the checks one byte
    // at a time.
    if (i + 8 <= text.size() && IsPlainWord(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 32 && c != 9 && c != 10 && c != 13) return false;
      ++i;
      continue;
    }
    const std::size_t n = ItemText::Utf8SequenceLength(text, i);
    if (n == 0) return false;
    // The sequence EF BB BF is a byte order mark, which would not survive Mini-XML unchanged.
    if (n == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
        static_cast<unsigned char>(text[i + 2]) == 0xBF) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

bool ItemText::IsNameChar(char c) {
  return (kClasses[static_cast<unsigned char>(c)] & kName) != 0;
}

// An empty name fails, since '\0' is not a name start.
bool ItemText::IsValidName(const char* name) {
  if (name == nullptr || !IsNameStart(name[0])) return false;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    if (!IsNameChar(*p)) return false;
  }
  return true;
}

std::size_t ItemText::Utf8SequenceLength(std::string_view text, std::size_t i) {
  // Past the end this gives 0x100, which fails every range test, so a cut sequence returns 0.
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100;
  };
  const unsigned c = byte(0);
  if (c < 0x80) return 1;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  std::size_t n = 0;
  // C0 and C1 would only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // After E0, a second byte below A0 would be an overlong form; after ED, a second byte above 9F
    // would encode a surrogate (D800 to DFFF).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // After F0, a second byte below 90 would be overlong; after F4, a second byte above 8F goes
    // past U+10FFFF. For example, F4 90 80 80 returns 0.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    // Bytes after the second only need the form 10xxxxxx.
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::string ItemText::Prepare(const void* bytes, std::size_t length) {
  const char* chars = static_cast<const char*>(bytes);
  const std::size_t size = strnlen(chars, length);
  // Dropping bytes can only shorten the text, so the write pointer never passes the read position,
  // and the buffer sized to the input is enough.
  std::string out(size, '\0');
  char* to = out.data();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size && IsPlainWord(chars + i)) {
      std::memcpy(to, chars + i, 8);
      to += 8;
      i += 8;
      continue;
    }
    *to = chars[i];
    // Every byte is written, but the pointer only moves on for a kept byte, so the next byte
    // overwrites a dropped one.
    to += IsDroppedControl(static_cast<unsigned char>(chars[i])) ? 0 : 1;
    ++i;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  if (out.find(kWin1252Marker) != std::string::npos) out = ItemTree::Sanitize(out);
  return out;
}

std::optional<ItemText> ItemText::Scan(std::string& text) {
  ItemText doc;
  // Spans are offsets, so text_ stays valid when the object moves. On failure the swap back
  // returns the caller's text unchanged.
  doc.text_.swap(text);
  if (doc.Read()) return doc;
  text.swap(doc.text_);
  return std::nullopt;
}

bool ItemText::Read() {
  const std::string_view t = text_;
  const std::size_t end = t.size();
  std::size_t p = 0;
  if (t.starts_with(kUtf8Declaration)) {
    p = kUtf8Declaration.size();
  } else if (t.starts_with(kWin1252Declaration)) {
    p = kWin1252Declaration.size();
  } else {
    return false;
  }
  // The span leaves out '<' and '>' but keeps both '?'. For the 38-byte utf-8 declaration, p is 38
  // and the span is {1, 36}.
  declaration_ = {1, p - 2};
  // At most one node per '<' (and per 16 bytes: a text full of '<' inside
  // CDATA must not reserve more than its size warrants).
  nodes_.reserve(std::min(static_cast<std::size_t>(std::count(t.begin(), t.end(), '<')), end / 16));
  const auto at = [&](std::string_view s) { return t.compare(p, s.size(), s) == 0; };
  const auto elementStart = [&] { return p + 1 < end && t[p] == '<' && IsNameStart(t[p + 1]); };

  std::vector<std::size_t> open;  // elements whose children are being read
  // The reference to the parent is used before push_back, because push_back may reallocate nodes_.
  // Keeping lastChild lets each child be appended without walking the list.
  const auto addNode = [&](Node node) {
    const std::size_t index = nodes_.size();
    if (node.parent != kNone) {
      Node& parent = nodes_[node.parent];
      if (parent.lastChild == kNone) {
        parent.firstChild = index;
      } else {
        nodes_[parent.lastChild].next = index;
      }
      parent.lastChild = index;
    }
    nodes_.push_back(node);
    return index;
  };
  // An element's start tag at p: false when it is not in the printer's form.
  const auto startElement = [&](std::size_t parent) {
    Node node;
    node.parent = parent;
    // elementStart has already checked that the byte after '<' starts a name.
    const std::size_t name = ++p;
    while (p < end && IsNameChar(t[p])) ++p;
    node.text = {name, p - name};
    node.firstAttribute = attributes_.size();
    // Each attribute must follow exactly one blank. The loop stops at the first position that is
    // not a blank followed by a name start.
    while (p + 1 < end && t[p] == ' ' && IsNameStart(t[p + 1])) {
      const std::size_t attrName = ++p;
      while (p < end && IsNameChar(t[p])) ++p;
      const Span nameSpan{attrName, p - attrName};
      if (t.compare(p, 2, "=\"") != 0) return false;
      p += 2;
      const std::size_t value = p;
      while (p < end && IsValueChar(t[p])) ++p;
      // Any other byte in a value, such as '&', a blank or a byte above 127, ends the value here
      // and fails the read.
      if (p >= end || t[p] != '"') return false;
      // The names of this element are compared one by one, so the cost grows with the square of
      // its attribute count.
      for (std::size_t a = node.firstAttribute; a < attributes_.size(); ++a) {
        if (View(attributes_[a].name) == View(nameSpan)) return false;  // named twice
      }
      attributes_.push_back({nameSpan, {value, p - value}});
      ++p;
    }
    node.attributeCount = attributes_.size() - node.firstAttribute;
    // " />" is tested before '>'. "<A/>", which has no blank, fails.
    if (at(kEmptyEnd)) {
      p += kEmptyEnd.size();
      addNode(node);
      return true;
    }
    if (p >= end || t[p] != '>') return false;
    ++p;
    // Only elements with content go onto open, and the next nodes read become their children.
    open.push_back(addNode(node));
    return true;
  };

  // The root must follow the declaration directly, with no blank or line feed between them.
  if (!elementStart() || !startElement(kNone)) return false;
  while (!open.empty()) {
    const std::size_t element = open.back();
    if (at("</")) {
      p += 2;
      const std::string_view name = View(nodes_[element].text);
      // The close tag must be the element's own name followed at once by '>', so "</A >" fails.
      // The end test keeps the read within t.
      if (t.compare(p, name.size(), name) != 0 || p + name.size() >= end ||
          t[p + name.size()] != '>') {
        return false;
      }
      p += name.size() + 1;
      open.pop_back();
    } else if (at(kCdataOpen)) {
      const std::size_t from = p + kCdataOpen.size();
      // The first "]]>" closes the section, so section text never contains "]]>".
      const std::size_t close = t.find(kCdataClose, from);
      if (close == std::string_view::npos || !IsPlainCdata(t.substr(from, close - from))) {
        return false;
      }
      Node section;
      section.cdata = true;
      section.parent = element;
      section.text = {from, close - from};
      addNode(section);
      p = close + kCdataClose.size();
    } else if (elementStart()) {
      if (!startElement(element)) return false;
    } else {
      // Anything else fails the read: text or white space between tags, comments, processing
      // instructions.
      return false;
    }
  }
  // After the root is closed, at most one line feed may follow; any other byte fails.
  if (p < end && t[p] == '\n') ++p;  // the printer ends with a line feed
  return p == end;
}

std::vector<ItemText::Attribute> ItemText::AttributesOf(std::size_t node) const {
  std::vector<Attribute> out;
  const Node& n = nodes_[node];
  for (std::size_t a = n.firstAttribute; a < n.firstAttribute + n.attributeCount; ++a) {
    // The views point into text_ and last as long as this object does.
    out.push_back({View(attributes_[a].name), View(attributes_[a].value)});
  }
  return out;
}

std::size_t ItemText::ChildElement(std::size_t parent, const char* name) const {
  const std::string_view wanted(name);
  for (std::size_t c = nodes_[parent].firstChild; c != kNone; c = nodes_[c].next) {
    // CDATA sections are skipped, and the first element with the name wins.
    if (!nodes_[c].cdata && View(nodes_[c].text) == wanted) return c;
  }
  return kNone;
}

std::optional<std::string_view> ItemText::Attr(std::size_t node, const char* name) const {
  const std::string_view wanted(name);
  const Node& n = nodes_[node];
  for (std::size_t a = n.firstAttribute; a < n.firstAttribute + n.attributeCount; ++a) {
    // Read refuses repeated names, so the first match is the only one.
    if (View(attributes_[a].name) == wanted) return View(attributes_[a].value);
  }
  return std::nullopt;
}

namespace {

// atoi as ItemTree reads attributes: strtol in base 10 (a sign, then
// digits up to the first other character; beyond the range of long the
// limit), cut to 32 bits. Values here have no leading blanks.
std::int32_t AsInt32(std::string_view value) {
  std::size_t i = 0;
  const bool negative = !value.empty() && value[0] == '-';
  if (!value.empty() && (value[0] == '-' || value[0] == '+')) ++i;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  const std::uint64_t limit = negative ? kMax + 1 : kMax;
  std::uint64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(value[i] - '0');
    // The test magnitude > (limit - digit) / 10 is true exactly when magnitude * 10 + digit would
    // pass limit, and from then on magnitude stays at limit.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  const long result = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
  // For "4294967295", a 64-bit long keeps 4294967295 and the cut gives -1; a 32-bit long saturates
  // at 2147483647.
  return static_cast<std::int32_t>(result);
}

}  // namespace

ItemText::Element ItemText::FindElement(Element parent, const char* name) const {
  if (!parent || !IsValidName(name)) return {};
  const std::size_t c = ChildElement(parent.index_, name);
  return c == kNone ? Element() : Element(c);
}

std::optional<std::string> ItemText::GetString(Element parent, const char* name) const {
  if (!parent || !IsValidName(name)) return std::nullopt;
  const std::size_t child = ChildElement(parent.index_, name);
  if (child == kNone) return std::nullopt;
  // An element without CDATA gives none, not an empty string, as ItemTree's TakeCdata does.
  std::optional<std::string> text;
  for (std::size_t c = nodes_[child].firstChild; c != kNone; c = nodes_[c].next) {
    if (!nodes_[c].cdata) continue;
    if (!text) text.emplace();
    text->append(View(nodes_[c].text));
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> ItemText::GetBinary(Element parent,
                                                             const char* name) const {
  if (!parent || !IsValidName(name)) return std::nullopt;
  const std::size_t child = ChildElement(parent.index_, name);
  if (child == kNone) return std::nullopt;
  // One section (as the printer writes it) is decoded where it lies.
  const std::size_t first = nodes_[child].firstChild;
  // When the element holds a single section, its hex is decoded from text_ directly, with no
  // joined copy.
  if (first != kNone && nodes_[first].cdata && nodes_[first].next == kNone) {
    const std::string_view hex = View(nodes_[first].text);
    std::vector<std::uint8_t> bytes;
    // An empty section gives none, as ItemTree::GetBinary does for empty text.
    if (hex.empty() || !ItemTree::DecodeHex(hex, bytes)) return std::nullopt;
    return bytes;
  }
  // Several sections, or text mixed with child elements, are joined by GetString before decoding.
  const std::optional<std::string> hex = GetString(parent, name);
  if (!hex || hex->empty()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (!ItemTree::DecodeHex(*hex, bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::int32_t> ItemText::GetInt(Element element, const char* name) const {
  if (!element || !IsValidName(name)) return std::nullopt;
  const std::optional<std::string_view> value = Attr(element.index_, name);
  if (!value) return std::nullopt;
  return AsInt32(*value);
}

std::optional<std::uint64_t> ItemText::Halves(Element parent, const char* name, const char* low,
                                              const char* high) const {
  if (!parent || !IsValidName(name)) return std::nullopt;
  const std::size_t child = ChildElement(parent.index_, name);
  if (child == kNone) return std::nullopt;
  const std::optional<std::string_view> l = Attr(child, low);
  const std::optional<std::string_view> h = Attr(child, high);
  // Both halves must be present. FTLow="-1" with FTHigh="1" gives 0x00000001FFFFFFFF.
  if (!l || !h) return std::nullopt;
  return std::uint64_t{static_cast<std::uint32_t>(AsInt32(*h))} << 32 |
         static_cast<std::uint32_t>(AsInt32(*l));
}

std::optional<std::int64_t> ItemText::GetInt64(Element parent, const char* name) const {
  const std::optional<std::uint64_t> v = Halves(parent, name, "N64Low", "N64High");
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<FileTime> ItemText::GetFileTime(Element parent, const char* name) const {
  return Halves(parent, name, "FTLow", "FTHigh");
}

std::size_t ItemText::CountItems(Element list) const {
  if (!list) return 0;
  std::size_t count = 0;
  for (std::size_t c = nodes_[list.index_].firstChild; c != kNone; c = nodes_[c].next) {
    // Only element children count; CDATA sections do not.
    if (!nodes_[c].cdata) ++count;
  }
  return count;
}

ItemText::Element ItemText::FirstItem(Element list) const {
  if (!list) return {};
  for (std::size_t c = nodes_[list.index_].firstChild; c != kNone; c = nodes_[c].next) {
    if (!nodes_[c].cdata) return Element(c);
  }
  return {};
}

ItemText::Element ItemText::NextItem(Element list, Element item) const {
  // The item must be a direct child of list; otherwise the result is none.
  if (!list || !item || nodes_[item.index_].parent != list.index_) return {};
  for (std::size_t c = nodes_[item.index_].next; c != kNone; c = nodes_[c].next) {
    if (!nodes_[c].cdata) return Element(c);
  }
  return {};
}
