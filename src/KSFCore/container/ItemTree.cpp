#include "KSFCore/container/ItemTree.h"

#include <mxml.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/ItemText.h"

namespace {

constexpr const char* kDefaultRoot = "Root";
constexpr std::string_view kUtf8Declaration = "encoding=\"utf-8\"";
constexpr std::string_view kWin1252Declaration = "encoding=\"windows-1252\"";
constexpr const char* kCdataPrefix = "![CDATA[";
constexpr std::string_view kCdataEnd = "]]>";

// The parser is handed a node of its own as the top so that nothing it
// builds is left without a parent (Mini-XML 3 loses such nodes). The name
// holds a blank, so no close tag in a document can ever match it.
constexpr const char* kHolderName = "item tree holder";

// Mini-XML 3 in UTF-16 mode reads past a single terminating NUL; these
// extra NUL bytes make it stop inside the buffer.
constexpr std::size_t kParsePadding = 8;

mxml_node_t* AsNode(void* p) {
  return static_cast<mxml_node_t*>(p);
}

void SilentError(const char* /*message*/) {}

// Mini-XML keeps its error callback and wrap margin per thread.
void PrepareLibrary() {
  mxmlSetErrorCallback(SilentError);
  mxmlSetWrapMargin(0);
}

// Bytes a document may not carry: below 32, except tab, LF and CR.
bool IsDroppedControl(unsigned char c) {
  return c < 32 && c != 9 && c != 10 && c != 13;
}

std::string DropControls(std::string_view text) {
  std::string out(text.size(), '\0');
  char* to = out.data();
  for (char c : text) {
    *to = c;
    to += IsDroppedControl(static_cast<unsigned char>(c)) ? 0 : 1;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

// Element nodes that are elements of the document; comments, CDATA
// sections and processing instructions are element nodes in Mini-XML too.
bool IsRealElement(mxml_node_t* node) {
  if (node == nullptr || mxmlGetType(node) != MXML_ELEMENT) return false;
  const char* name = mxmlGetElement(node);
  return name != nullptr && name[0] != '!' && name[0] != '?';
}

bool IsCdata(mxml_node_t* node) {
  if (node == nullptr || mxmlGetType(node) != MXML_ELEMENT) return false;
  const char* name = mxmlGetElement(node);
  return name != nullptr && std::strncmp(name, kCdataPrefix, 8) == 0;
}

// "<!--" comments and CDATA sections never hold children in a parsed tree.
bool IsDirective(mxml_node_t* node) {
  if (node == nullptr || mxmlGetType(node) != MXML_ELEMENT) return false;
  const char* name = mxmlGetElement(node);
  if (name == nullptr) return false;
  if (name[0] == '?') return true;
  return name[0] == '!' && std::strncmp(name, "!--", 3) != 0 &&
         std::strncmp(name, kCdataPrefix, 8) != 0;
}

mxml_node_t* FirstRealChild(mxml_node_t* parent) {
  for (mxml_node_t* n = mxmlGetFirstChild(parent); n != nullptr; n = mxmlGetNextSibling(n)) {
    if (IsRealElement(n)) return n;
  }
  return nullptr;
}

mxml_node_t* FindChild(mxml_node_t* parent, const char* name) {
  for (mxml_node_t* n = mxmlGetFirstChild(parent); n != nullptr; n = mxmlGetNextSibling(n)) {
    if (IsRealElement(n) && std::strcmp(mxmlGetElement(n), name) == 0) return n;
  }
  return nullptr;
}

void DeleteChildren(mxml_node_t* parent) {
  while (mxml_node_t* child = mxmlGetFirstChild(parent)) mxmlDelete(child);
}

// Text as a document can carry it: up to the first NUL, without the
// control bytes the printer drops, every byte that does not start a valid
// UTF-8 sequence turned into '?'. What SetString stores is what GetString
// reads back after a save and a parse.
std::string StorableText(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = ItemText::Utf8SequenceLength(text, i);
    if (n == 0) {
      out.push_back('?');
      ++i;
    } else {
      if (n > 1 || !IsDroppedControl(static_cast<unsigned char>(text[i]))) {
        out.append(text.substr(i, n));
      }
      i += n;
    }
  }
  return out;
}

// The CDATA sections that hold `text`: a "]]>" in the text ends one
// section after its "]]" and the next section starts with its ">".
std::vector<std::string_view> CdataParts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(kCdataEnd, start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
    parts.push_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = stop;
  }
  return parts;
}

// Replaces the content of the first child `name` of parent (or adds the
// child) with CDATA sections holding `text`.
bool PutCdata(mxml_node_t* parent, const char* name, const std::string& text) {
  mxml_node_t* child = FindChild(parent, name);
  if (child != nullptr) {
    DeleteChildren(child);
  } else {
    child = mxmlNewElement(parent, name);
    if (child == nullptr) return false;
  }
  for (const std::string_view part : CdataParts(text)) {
    if (mxmlNewCDATA(child, std::string(part).c_str()) == nullptr) return false;
  }
  return true;
}

// The text of the CDATA sections of the first child `name`, joined; none
// when the child or any CDATA section is missing.
std::optional<std::string> TakeCdata(mxml_node_t* parent, const char* name) {
  mxml_node_t* child = FindChild(parent, name);
  if (child == nullptr) return std::nullopt;
  std::optional<std::string> text;
  for (mxml_node_t* n = mxmlGetFirstChild(child); n != nullptr; n = mxmlGetNextSibling(n)) {
    if (!IsCdata(n)) continue;
    // Mini-XML 3 keeps the section text after the "![CDATA[" prefix of the
    // node name; mxmlGetCDATA hands it out without the closing brackets.
    const char* data = mxmlGetCDATA(n);
    if (data == nullptr) continue;
    if (!text) text.emplace();
    text->append(data);
  }
  return text;
}

// atoi as the C library does it: strtol in base 10, cut to 32 bits.
std::int32_t AsInt32(const char* text) {
  return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

bool SetAttribute(mxml_node_t* node, const char* name, std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", value);
  mxmlElementSetAttr(node, name, text);
  // Mini-XML reports no allocation failure here; reading back does.
  const char* stored = mxmlElementGetAttr(node, name);
  return stored != nullptr && std::strcmp(stored, text) == 0;
}

// Attribute values printed as they are: what SetInt writes and the
// plain values of parsed texts. Mini-XML escapes other characters.
bool IsPlainValue(const char* value) {
  if (value == nullptr) return false;
  for (const char* p = value; *p != '\0'; ++p) {
    if (!ItemText::IsNameChar(*p) && *p != '+') return false;
  }
  return true;
}

// The text Mini-XML prints for a tree of elements with plain names and
// values and of CDATA sections under the declaration: "<NAME ATTRS />"
// or "<NAME ATTRS>...</NAME>", sections as "<![CDATA[TEXT]]>", the
// declaration without a closing tag, and a line feed at the end. False
// (nothing printed) for any other tree, which Mini-XML then prints.
bool PrintDirect(mxml_node_t* doc, std::string& out) {
  const char* declaration = mxmlGetElement(doc);
  if (mxmlGetType(doc) != MXML_ELEMENT || declaration == nullptr || declaration[0] != '?') {
    return false;
  }
  out.clear();
  out.append("<").append(declaration).append(">");
  // Depth-first: each node is opened when reached and closed after its
  // last child.
  mxml_node_t* node = mxmlGetFirstChild(doc);
  while (node != nullptr) {
    if (mxmlGetType(node) != MXML_ELEMENT) return false;
    const char* name = mxmlGetElement(node);
    if (name == nullptr) return false;
    mxml_node_t* child = mxmlGetFirstChild(node);
    if (std::strncmp(name, kCdataPrefix, 8) == 0) {
      // Mini-XML names a section "![CDATA[" and its text, and prints the
      // closing brackets itself.
      if (child != nullptr) return false;
      out.append("<").append(name).append("]]>");
    } else {
      if (!ItemText::IsValidName(name)) return false;
      out.append("<").append(name);
      const int count = mxmlElementGetAttrCount(node);
      for (int i = 0; i < count; ++i) {
        const char* attrName = nullptr;
        const char* value = mxmlElementGetAttrByIndex(node, i, &attrName);
        if (!ItemText::IsValidName(attrName) || !IsPlainValue(value)) return false;
        out.append(" ").append(attrName).append("=\"").append(value).append("\"");
      }
      if (child != nullptr) {
        out.append(">");
        node = child;
        continue;
      }
      out.append(" />");
    }
    // Up to the next node: closing every parent whose children are done.
    while (node != doc && mxmlGetNextSibling(node) == nullptr) {
      node = mxmlGetParent(node);
      if (node != doc) out.append("</").append(mxmlGetElement(node)).append(">");
    }
    node = node == doc ? nullptr : mxmlGetNextSibling(node);
  }
  out.append("\n");
  return true;
}
}  // namespace

ItemTree::ItemTree() = default;

ItemTree::~ItemTree() {
  Clear();
}

ItemTree::ItemTree(ItemTree&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)), root_(std::exchange(other.root_, nullptr)) {}

ItemTree& ItemTree::operator=(ItemTree&& other) noexcept {
  if (this != &other) {
    Clear();
    doc_ = std::exchange(other.doc_, nullptr);
    root_ = std::exchange(other.root_, nullptr);
  }
  return *this;
}

void ItemTree::Clear() {
  if (doc_ != nullptr) mxmlDelete(static_cast<mxml_node_t*>(doc_));
  doc_ = nullptr;
  root_ = nullptr;
}

bool ItemTree::NewDocument(const char* rootName) {
  Clear();
  const char* name = (rootName == nullptr || rootName[0] == '\0') ? kDefaultRoot : rootName;
  if (!ItemText::IsValidName(name)) return false;
  PrepareLibrary();
  mxml_node_t* doc = mxmlNewXML("1.0");
  if (doc == nullptr) return false;
  mxml_node_t* root = mxmlNewElement(doc, name);
  if (root == nullptr) {
    mxmlDelete(doc);
    return false;
  }
  doc_ = doc;
  root_ = root;
  return true;
}

bool ItemTree::Build(const ItemText& text) {
  PrepareLibrary();
  std::string name(text.Declaration());
  mxml_node_t* doc = mxmlNewElement(MXML_NO_PARENT, name.c_str());
  if (doc == nullptr) return false;
  std::vector<mxml_node_t*> made(text.NodeCount(), nullptr);
  for (std::size_t i = 0; i < made.size(); ++i) {
    const std::size_t parentIndex = text.ParentOf(i);
    mxml_node_t* parent = parentIndex == ItemText::kNoParent ? doc : made[parentIndex];
    name.assign(text.TextOf(i));
    if (text.IsCdata(i)) {
      made[i] = mxmlNewCDATA(parent, name.c_str());
    } else {
      made[i] = mxmlNewElement(parent, name.c_str());
      for (const ItemText::Attribute& a : text.AttributesOf(i)) {
        if (made[i] == nullptr) break;
        const std::string attrName(a.name);
        const std::string value(a.value);
        mxmlElementSetAttr(made[i], attrName.c_str(), value.c_str());
        // Mini-XML reports no allocation failure here; reading back does.
        if (mxmlElementGetAttr(made[i], attrName.c_str()) == nullptr) made[i] = nullptr;
      }
    }
    if (made[i] == nullptr) {
      mxmlDelete(doc);
      return false;
    }
  }
  doc_ = doc;
  root_ = made[0];
  return true;
}

bool ItemTree::ParseDocument(const void* bytes, std::size_t length, TextPath path) {
  Clear();
  if (bytes == nullptr) return false;
  try {
    std::string text = ItemText::Prepare(bytes, length);
    if (path == TextPath::kDirect) {
      if (const std::optional<ItemText> direct = ItemText::Scan(text)) return Build(*direct);
    }
    text.append(kParsePadding, '\0');

    PrepareLibrary();
    mxml_node_t* holder = mxmlNewElement(MXML_NO_PARENT, kHolderName);
    if (holder == nullptr) return false;
    if (mxmlLoadString(holder, text.c_str(), MXML_OPAQUE_CALLBACK) == nullptr) {
      mxmlDelete(holder);
      return false;
    }

    // Give the tree the shape the library gives a document parsed on its
    // own: a leading declaration (or other directive) holds everything that
    // follows it; otherwise the document is a single element. Text outside
    // all elements is not part of the document.
    mxml_node_t* n = mxmlGetFirstChild(holder);
    while (n != nullptr) {
      mxml_node_t* next = mxmlGetNextSibling(n);
      if (mxmlGetType(n) != MXML_ELEMENT) mxmlDelete(n);
      n = next;
    }
    mxml_node_t* doc = mxmlGetFirstChild(holder);
    mxml_node_t* root = nullptr;
    if (IsDirective(doc)) {
      while (mxml_node_t* rest = mxmlGetNextSibling(doc)) {
        mxmlAdd(doc, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, rest);
      }
      root = FirstRealChild(doc);
    } else if (IsRealElement(doc) && mxmlGetNextSibling(doc) == nullptr) {
      root = doc;
    }
    if (root == nullptr) {
      mxmlDelete(holder);
      return false;
    }
    mxmlRemove(doc);
    mxmlDelete(holder);
    doc_ = doc;
    root_ = root;
    return true;
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
}

bool ItemTree::ParseChunk(const void* chunkBytes, std::size_t size) {
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    Clear();
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(chunkBytes);
  return ParseDocument(chunk::Payload(p), chunk::PayloadSize(size));
}

std::optional<std::string> ItemTree::SaveDocument(bool declareWindows1252, TextPath path) const {
  if (doc_ == nullptr) return std::nullopt;
  try {
    std::string text;
    if (path != TextPath::kDirect || !PrintDirect(static_cast<mxml_node_t*>(doc_), text)) {
      PrepareLibrary();
      char* printed = mxmlSaveAllocString(static_cast<mxml_node_t*>(doc_), MXML_NO_CALLBACK);
      if (printed == nullptr) return std::nullopt;
      try {
        text = printed;
      } catch (const std::bad_alloc&) {
        std::free(printed);
        throw;
      }
      std::free(printed);
    }
    text = DropControls(text);
    if (declareWindows1252) {
      const std::size_t at = text.find(kUtf8Declaration);
      if (at != std::string::npos) text.replace(at, kUtf8Declaration.size(), kWin1252Declaration);
    }
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> ItemTree::SaveChunk(const char* kind,
                                                             bool declareWindows1252) const {
  if (kind == nullptr || std::strlen(kind) != 4) return std::nullopt;
  const std::optional<std::string> text = SaveDocument(declareWindows1252);
  if (!text) return std::nullopt;
  try {
    return chunk::Wrap(kind, reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

ItemTree::Element ItemTree::AddElement(Element parent, const char* name) {
  if (!parent || !ItemText::IsValidName(name)) return {};
  return Element(mxmlNewElement(AsNode(parent.node_), name));
}

bool ItemTree::RemoveElement(Element parent, const char* name) {
  if (!parent || !ItemText::IsValidName(name)) return false;
  mxml_node_t* child = FindChild(AsNode(parent.node_), name);
  if (child == nullptr) return false;
  mxmlDelete(child);
  return true;
}

ItemTree::Element ItemTree::FindElement(Element parent, const char* name) const {
  if (!parent || !ItemText::IsValidName(name)) return {};
  return Element(FindChild(AsNode(parent.node_), name));
}

bool ItemTree::SetString(Element parent, const char* name, std::string_view text) {
  if (!parent || !ItemText::IsValidName(name)) return false;
  try {
    return PutCdata(AsNode(parent.node_), name, StorableText(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::optional<std::string> ItemTree::GetString(Element parent, const char* name) const {
  if (!parent || !ItemText::IsValidName(name)) return std::nullopt;
  try {
    return TakeCdata(AsNode(parent.node_), name);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

void AppendHex(std::string& out, const void* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + length * 2);
  char* to = out.data() + at;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < length; ++i) {
    *to++ = kDigits[p[i] >> 4];
    *to++ = kDigits[p[i] & 0x0F];
  }
}

}  // namespace

bool ItemTree::SetBinary(Element parent, const char* name, const void* bytes, std::size_t length) {
  if (!parent || !ItemText::IsValidName(name) || (bytes == nullptr && length != 0)) return false;
  try {
    std::string hex;
    AppendHex(hex, bytes, length);
    return PutCdata(AsNode(parent.node_), name, hex);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string ItemTree::TextItemText(const char* name, std::string_view text) {
  if (!ItemText::IsValidName(name)) return {};
  const std::string stored = StorableText(text);
  std::string out;
  out.append("<").append(name).append(">");
  for (const std::string_view part : CdataParts(stored)) {
    out.append("<").append(kCdataPrefix).append(part).append("]]>");
  }
  out.append("</").append(name).append(">");
  return out;
}

std::string ItemTree::BytesItemText(const char* name, const void* bytes, std::size_t length) {
  if (!ItemText::IsValidName(name) || (bytes == nullptr && length != 0)) return {};
  std::string out;
  out.reserve(std::strlen(name) * 2 + 22 + length * 2);
  out.append("<").append(name).append(">").append("<").append(kCdataPrefix);
  AppendHex(out, bytes, length);
  out.append("]]>").append("</").append(name).append(">");
  return out;
}

std::optional<std::vector<std::uint8_t>> ItemTree::GetBinary(Element parent,
                                                             const char* name) const {
  if (!parent || !ItemText::IsValidName(name)) return std::nullopt;
  try {
    const std::optional<std::string> hex = TakeCdata(AsNode(parent.node_), name);
    if (!hex || hex->empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (!DecodeHex(*hex, bytes)) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool ItemTree::DecodeHex(std::string_view hex, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (hex.size() % 2 != 0) return false;
  // Digit values by character, 0xFF for any other character.
  static const auto kValue = [] {
    std::array<std::uint8_t, 256> v{};
    v.fill(0xFF);
    for (int i = 0; i < 10; ++i)
      v[static_cast<std::size_t>('0' + i)] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
      v[static_cast<std::size_t>('a' + i)] = static_cast<std::uint8_t>(10 + i);
      v[static_cast<std::size_t>('A' + i)] = static_cast<std::uint8_t>(10 + i);
    }
    return v;
  }();
  bytes.resize(hex.size() / 2);
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t hi = kValue[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t lo = kValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= static_cast<std::uint8_t>(hi | lo) & 0xF0;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
  }
  if (bad != 0) {
    bytes.clear();
    return false;
  }
  return true;
}

bool ItemTree::SetInt(Element element, const char* name, std::int32_t value) {
  if (!element || !ItemText::IsValidName(name)) return false;
  return SetAttribute(AsNode(element.node_), name, value);
}

std::optional<std::int32_t> ItemTree::GetInt(Element element, const char* name) const {
  if (!element || !ItemText::IsValidName(name)) return std::nullopt;
  const char* text = mxmlElementGetAttr(AsNode(element.node_), name);
  if (text == nullptr) return std::nullopt;
  return AsInt32(text);
}

bool ItemTree::SetBool(Element element, const char* name, bool value) {
  return SetInt(element, name, value ? 1 : 0);
}

std::optional<bool> ItemTree::GetBool(Element element, const char* name) const {
  const std::optional<std::int32_t> value = GetInt(element, name);
  if (!value) return std::nullopt;
  return *value != 0;
}

bool ItemTree::SetHalves(Element parent, const char* name, const char* lowName,
                         const char* highName, std::uint64_t value) {
  if (!parent || !ItemText::IsValidName(name)) return false;
  mxml_node_t* child = FindChild(AsNode(parent.node_), name);
  if (child == nullptr) {
    child = mxmlNewElement(AsNode(parent.node_), name);
    if (child == nullptr) return false;
  }
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32));
  return SetAttribute(child, lowName, low) && SetAttribute(child, highName, high);
}

std::optional<std::uint64_t> ItemTree::GetHalves(Element parent, const char* name,
                                                 const char* lowName, const char* highName) const {
  if (!parent || !ItemText::IsValidName(name)) return std::nullopt;
  mxml_node_t* child = FindChild(AsNode(parent.node_), name);
  if (child == nullptr) return std::nullopt;
  const char* low = mxmlElementGetAttr(child, lowName);
  const char* high = mxmlElementGetAttr(child, highName);
  if (low == nullptr || high == nullptr) return std::nullopt;
  return std::uint64_t{static_cast<std::uint32_t>(AsInt32(high))} << 32 |
         static_cast<std::uint32_t>(AsInt32(low));
}

bool ItemTree::SetInt64(Element parent, const char* name, std::int64_t value) {
  return SetHalves(parent, name, "N64Low", "N64High", static_cast<std::uint64_t>(value));
}

std::optional<std::int64_t> ItemTree::GetInt64(Element parent, const char* name) const {
  const std::optional<std::uint64_t> v = GetHalves(parent, name, "N64Low", "N64High");
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

bool ItemTree::SetFileTime(Element parent, const char* name, FileTime value) {
  return SetHalves(parent, name, "FTLow", "FTHigh", value);
}

std::optional<FileTime> ItemTree::GetFileTime(Element parent, const char* name) const {
  return GetHalves(parent, name, "FTLow", "FTHigh");
}

std::size_t ItemTree::CountItems(Element list) const {
  if (!list) return 0;
  std::size_t count = 0;
  for (mxml_node_t* n = mxmlGetFirstChild(AsNode(list.node_)); n != nullptr;
       n = mxmlGetNextSibling(n)) {
    if (IsRealElement(n)) ++count;
  }
  return count;
}

ItemTree::Element ItemTree::FirstItem(Element list) const {
  if (!list) return {};
  return Element(FirstRealChild(AsNode(list.node_)));
}

ItemTree::Element ItemTree::NextItem(Element list, Element item) const {
  if (!list || !item || mxmlGetParent(AsNode(item.node_)) != AsNode(list.node_)) return {};
  for (mxml_node_t* n = mxmlGetNextSibling(AsNode(item.node_)); n != nullptr;
       n = mxmlGetNextSibling(n)) {
    if (IsRealElement(n)) return Element(n);
  }
  return {};
}

std::string ItemTree::Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n && at(i) != 0) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t expect = 0;
    if (c >= 0xC0 && c <= 0xDF) {
      expect = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // ED A0..BF would start a UTF-16 surrogate half.
      if (c == 0xED && i + 1 < n && (at(i + 1) & 0xA0) == 0xA0) {
        out.push_back('?');
        ++i;
        continue;
      }
      expect = 2;
    } else if (c >= 0xF0 && c <= 0xF7) {
      expect = 3;
    } else {
      out.push_back('?');
      ++i;
      continue;
    }
    bool malformed = false;
    for (std::size_t k = 1; k <= expect; ++k) {
      if (i + k >= n || at(i + k) == 0) {
        out.push_back('?');
        return out;
      }
      if ((at(i + k) & 0xC0) != 0x80) {
        malformed = true;
        break;
      }
    }
    if (malformed) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.append(text.substr(i, expect + 1));
    i += expect + 1;
  }
  return out;
}
