#pragma once
// The case notes of a recording (the "info" chunk): a free note text and,
// optionally, named fields (docket number, judge, parties ... or case
// number, officer, subject ...) with their values. The notes have fixed
// fields when the name list is not empty.
//
// "info" payload tree (root "Root"):
//   fl          container (required)
//     NOTE      text: the note text (empty when absent)
//     FIXED     container, only with fields: one element "el" per field,
//               holding the texts "name" and "val" (empty when absent)
// Trees of files below 21.00 declare windows-1252.
//
// Edit history: it keeps base notes of this type, compares them with
// operator== (modified is not compared), stores the payload text of the
// first "info" (PayloadText, ReadPayload) and writes later notes into its
// INFO container with WriteTree/ReadTree ("fl" under the given parent, as
// under Root in the payload). The save path notes a change there after
// WriteChunk; nothing here calls the history.
//
// Readers follow the reporting convention (fill *err and return false, or
// throw a COneErrInfo by value when err is null); the notes are changed only
// on success. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/KSFVersion.h"

class COneErrInfo;

class CaseNotes {
 public:
  static constexpr const char* kKind = "info";
  // Below this version the tree declares windows-1252.
  static constexpr int kUtf8Version = KSFVersion::kUtf8;

  bool modified = false;
  std::string noteText;
  std::vector<std::string> fieldNames;
  // Same length as fieldNames; a missing value counts as empty.
  std::vector<std::string> fieldValues;

  bool HasFields() const { return !fieldNames.empty(); }
  // Nothing to store: no text and no fields.
  bool Empty() const { return noteText.empty() && fieldNames.empty(); }
  // Text, names and values element by element; `modified` is not compared.
  bool operator==(const CaseNotes& other) const;

  // A whole "info" chunk (envelope included) of a file of `version`. Fails
  // for a chunk of 20 bytes or less, a payload that does not parse and one
  // without "fl" (kind 255, code 2). modified is cleared on success.
  bool ReadChunk(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);
  // The payload text alone (as the history keeps it), `length` bytes.
  bool ReadPayload(const void* text, std::size_t length, COneErrInfo* err);
  // The notes from the "fl" element under parent.
  bool ReadTree(const ItemTree& tree, ItemTree::Element parent, COneErrInfo* err);

  // Adds "fl" with NOTE (always) and FIXED (with fields) under parent.
  // False when the tree refused.
  bool WriteTree(ItemTree& tree, ItemTree::Element parent) const;
  // The payload text for a file of `version`: empty when Empty(), none when
  // the tree refused.
  std::optional<std::string> PayloadText(int version) const;
  // The "info" chunk for `version`; `chunk` is left empty when Empty() (the
  // directory entry is then removed). Failure (out of memory) as for
  // ReadChunk, with kind 4.
  bool WriteChunk(int version, std::vector<std::uint8_t>& chunk, COneErrInfo* err) const;

  // The notes as one text (export, list display): without fields the note
  // text; with fields "name: value" (or the value alone for an empty name)
  // for each non-empty value, then "Notes:\r\n" and the note text when it
  // is not empty, all joined by "\r\n".
  std::string Text() const;

  // Stores a new note text; no text (null) counts as empty. True, with
  // modified set, when the text changed.
  bool SetNoteText(const char* text);
  bool SetNoteText(std::string_view text);
  // Stores the notes edited in the fixed notes dialog (text, names, values).
  // True, with modified set, when they differ.
  bool SetNotes(const CaseNotes& edited);
  // Takes the note text of imported notes: replace, or append after
  // "\r\n\r\n" when both texts are not empty. The fields stay. True, with
  // modified set, when the text changed.
  bool MergeImported(const CaseNotes& imported, bool append);
};
