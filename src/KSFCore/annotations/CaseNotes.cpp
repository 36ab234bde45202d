/*
 * Reads and writes the case notes held in the "info" chunk. ReadChunk checks the size, strips the
 * envelope and passes the payload to ReadPayload, which parses an ItemTree; ReadPayload and
 * ReadTree both build a fresh CaseNotes through ReadFl and assign it whole, so a failure leaves
 * the object untouched and success leaves modified cleared. Writing goes WriteChunk, then
 * PayloadText, then WriteTree, and the text is wrapped in an envelope. The setters compare before
 * storing, so modified turns on only for an actual change.
 */
#include "KSFCore/annotations/CaseNotes.h"

#include <cerrno>

#include "KSFCore/container/ChunkEnvelope.h"
#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "CNOTCHUNKSIZE01";
constexpr const char* kTagParse = "CNOTPARSETREE02";
constexpr const char* kTagFl = "CNOTFLELEMENT03";
constexpr const char* kTagWrite = "CNOTWRITETREE04";
constexpr const char* kTagMemory = "CNOTREADMEMRY05";

constexpr const char* kFl = "fl";
constexpr const char* kNote = "NOTE";
constexpr const char* kFixed = "FIXED";
constexpr const char* kEl = "el";
constexpr const char* kName = "name";
constexpr const char* kVal = "val";

constexpr const char* kTextDamaged = "The case information of the file is damaged.";

// The edge of the readers: every failure tells the user the same.
CFailureEdge ReadEdge() {
  // Both ReadPayload and ReadTree run inside this edge, so each read failure is reported with the
  // damaged-file code and text.
  return CFailureEdge(kTagMemory).Code(kErrDamagedFile).Text(kTextDamaged);
}

// The notes of the "fl" element under parent (modified clear).
CaseNotes ReadFl(const ItemTree& tree, ItemTree::Element parent) {
  const ItemTree::Element fl = tree.FindElement(parent, kFl);
  // "fl" is the only element a read requires; NOTE and FIXED may be absent and then read as empty.
  if (!fl) throw CInternalFailure(kTagFl, "item=fl");
  CaseNotes read;
  read.noteText = tree.GetString(fl, kNote).value_or(std::string());
  const ItemTree::Element fixed = tree.FindElement(fl, kFixed);
  // Every child of FIXED gives one name and one value, pushed together so the two vectors keep the
  // same length.
  for (ItemTree::Element e = tree.FirstItem(fixed); e; e = tree.NextItem(fixed, e)) {
    read.fieldNames.push_back(tree.GetString(e, kName).value_or(std::string()));
    read.fieldValues.push_back(tree.GetString(e, kVal).value_or(std::string()));
  }
  return read;
}

const std::string& ValueAt(const std::vector<std::string>& values, std::size_t i) {
  // A static empty string lets a reference be returned for an index past the end of a shorter
  // value list.
  static const std::string kEmpty;
  return i < values.size() ? values[i] : kEmpty;
}

}  // namespace

bool CaseNotes::operator==(const CaseNotes& other) const {
  if (noteText != other.noteText || fieldNames != other.fieldNames) return false;
  // Comparing up to the longer length makes a missing value equal an empty one: values {"x"} and
  // {"x", ""} compare equal.
  const std::size_t n = std::max(fieldValues.size(), other.fieldValues.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (ValueAt(fieldValues, i) != ValueAt(other.fieldValues, i)) return false;
  }
  return true;
}

bool CaseNotes::ReadChunk(const std::uint8_t* chunkBytes, std::size_t size, int /*version*/,
                          COneErrInfo* err) {
  // The tree is the same in every version.
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    // A chunk no larger than the envelope has no payload byte; a null pointer reports size 0 in
    // ext.
    return COneErrInfo::Fail(err, kTagSize, kTextDamaged,
                             FormatStr("size=%zu", chunkBytes == nullptr ? 0 : size),
                             kErrDamagedFile);
  }
  // The version is not used because the tree has the same layout in every version.
  return ReadPayload(chunk::Payload(chunkBytes), chunk::PayloadSize(size), err);
}

bool CaseNotes::ReadPayload(const void* text, std::size_t length, COneErrInfo* err) {
  // The assignment to *this is the last step inside the edge, so a parse failure or a missing "fl"
  // throws before anything is changed.
  return ReadEdge().Run(err, [&] {
    ItemTree tree;
    if (text == nullptr || !tree.ParseDocument(text, length)) {
      throw CInternalFailure(kTagParse, FormatStr("size=%zu", length));
    }
    *this = ReadFl(tree, tree.Root());
  });
}

bool CaseNotes::ReadTree(const ItemTree& tree, ItemTree::Element parent, COneErrInfo* err) {
  return ReadEdge().Run(err, [&] { *this = ReadFl(tree, parent); });
}

bool CaseNotes::WriteTree(ItemTree& tree, ItemTree::Element parent) const {
  const ItemTree::Element fl = tree.AddElement(parent, kFl);
  if (!fl || !tree.SetString(fl, kNote, noteText)) return false;
  // Without fields no FIXED element is written, and ReadFl then returns empty name and value
  // lists.
  if (!HasFields()) return true;
  const ItemTree::Element fixed = tree.AddElement(fl, kFixed);
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    const ItemTree::Element e = tree.AddElement(fixed, kEl);
    // A value missing from a shorter list is written as empty, so each "el" always holds both
    // "name" and "val".
    if (!tree.SetString(e, kName, fieldNames[i]) ||
        !tree.SetString(e, kVal, ValueAt(fieldValues, i))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> CaseNotes::PayloadText(int version) const {
  // Empty notes give an empty text rather than none; WriteChunk returns before calling this in
  // that case.
  if (Empty()) return std::string();
  ItemTree tree;
  if (!tree.NewDocument() || !WriteTree(tree, tree.Root())) return std::nullopt;
  // The flag is true below kUtf8Version, matching the windows-1252 declaration that older files
  // carry.
  return tree.SaveDocument(version < kUtf8Version);
}

bool CaseNotes::WriteChunk(int version, std::vector<std::uint8_t>& chunkOut,
                           COneErrInfo* err) const {
  // Cleared first so that empty notes and a failure both leave the output empty.
  chunkOut.clear();
  if (Empty()) return true;
  return CFailureEdge(kTagWrite).Run(err, [&](COneErrInfo& rec) {
    const std::optional<std::string> text = PayloadText(version);
    // An empty optional here means the tree refused an element, which is reported as kind ENOMEM
    // with the field count in ext.
    if (!text) {
      // Building the tree fails only when memory runs out.
      rec.SetErr(kTagWrite, ENOMEM, nullptr, FormatStr("fields=%zu", fieldNames.size()).c_str());
      return false;
    }
    // Wrap puts the "info" envelope around the payload text.
    chunkOut =
        chunk::Wrap(kKind, reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    return true;
  });
}

std::string CaseNotes::Text() const {
  // Without fields the note text is returned as it is, even when it is empty.
  if (!HasFields()) return noteText;
  std::string out;
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    const std::string& value = ValueAt(fieldValues, i);
    // A field with an empty value is skipped together with its name: names {"Judge", "Officer"},
    // values {"", "Smith"} and note "x" give "Officer: Smith\r\nNotes:\r\nx".
    if (value.empty()) continue;
    if (!out.empty()) out += "\r\n";
    if (!fieldNames[i].empty()) out += fieldNames[i] + ": ";
    out += value;
  }
  if (!noteText.empty()) {
    if (!out.empty()) out += "\r\n";
    out += "Notes:\r\n";
    out += noteText;
  }
  return out;
}

bool CaseNotes::SetNoteText(const char* text) {
  return SetNoteText(text == nullptr ? std::string_view() : std::string_view(text));
}

bool CaseNotes::SetNoteText(std::string_view text) {
  // An unchanged text returns false and leaves modified as it was.
  if (text == noteText) return false;
  noteText = text;
  modified = true;
  return true;
}

bool CaseNotes::SetNotes(const CaseNotes& edited) {
  if (edited == *this) return false;
  noteText = edited.noteText;
  fieldNames = edited.fieldNames;
  fieldValues = edited.fieldValues;
  // Pads or cuts the values to the length of the names, keeping the one-value-per-name rule that
  // WriteTree and Text expect.
  fieldValues.resize(fieldNames.size());
  modified = true;
  return true;
}

bool CaseNotes::MergeImported(const CaseNotes& imported, bool append) {
  // Replacing with an empty imported text clears the note text.
  if (!append) return SetNoteText(std::string_view(imported.noteText));
  if (imported.noteText.empty()) return false;
  if (noteText.empty()) return SetNoteText(std::string_view(imported.noteText));
  // Joins both texts with one blank line: "a" and "b" give "a\r\n\r\nb".
  return SetNoteText(noteText + "\r\n\r\n" + imported.noteText);
}
