#pragma once
// The edit history of a recording's bookmarks and case notes (the "bist"
// chunk, recordings of version 13.00 and later): an append-only list of
// enciphered records saying which program, user and machine changed what.
// Record 0 holds the "mark" and "info" payload texts as they were before
// any recorded change; each later record holds what one editing session
// changed. The player only writes and replays the history.
//
// Chunk: envelope "bist#bgn", a 32-bit 0, the records, "bist#end". A record
// is its edit number (u32, 0 for the first, then +1), the length L of its
// text (u32) and L bytes: an ItemTree document enciphered with the field
// cipher under CipherKeys' RecordKey (after deciphering the text ends at
// its first NUL byte). The document's root holds up to three containers:
//   HEAD  NAMEAPP, USERLOG, MACHINE (texts), VERAPP, BUILDAPP (int32),
//         TIMECH (FileTime, UTC; 0 when unknown). A change by an unknown
//         program has "<unknown>" texts and zeros.
//   BOOK  record 0: bytes item, the whole "mark" payload text; later
//         records: one "bm" entry per change, its content followed by the
//         int32 items PHYSIND and STAT:
//           STAT 1  added: the complete new bookmark record
//           STAT 2  deleted: the complete deleted bookmark record
//           STAT 3  changed: elements OLD and NEW, each a bookmark record
//                   (the "mark" record writer) holding IDMARK and the
//                   fields that differ, every other field at its default
//         PHYSIND is the bookmark's index in the history's base list; an
//         added one gets (base size + number of additions before it).
//   INFO  record 0: bytes item, the whole "info" payload text; later
//         records: the complete new case notes ("fl" as in the payload).
// A record has BOOK only when bookmarks changed and INFO only when the case
// notes changed. Trees of recordings below 21.00 declare windows-1252.
//
// Compared bookmark fields, as the record reader leaves them: POSMARK (the
// position, or -1 when unknown), FPOSMARK, CRTIMEUTC, CRTIMELOC, PUBLNOTE
// (without play tags and CAD tag), PRIVNOTE, SPEAKER, COLOR, FLAGMARK,
// ATTACHFLAG, ATTACHSIZE, ATTACHNAME, DOCKTYPE. AUDTIME, the play mode and
// the CAD parameters are not compared.
//
// Use, for recordings of version 13.00 and later:
//   opening with a "bist" chunk:   OpenWithHistory   (appends a catch-up
//                                  record when the stored chunks differ from
//                                  the history's result)
//   opening without one:           OpenWithoutHistory (makes record 0)
//   saving, in this order:         NoteSavedInfo (the "info" chunk being
//                                  written), NoteSavedMark (the "mark" chunk
//                                  being written), WriteChunk ("bist").
// The pending record of an editing session is rebuilt at each save and
// written after the stored records with the next edit number; the records
// already stored are written back verbatim, so each session adds at most
// one record. The step functions below (Load, StoreBaseline, Note...,
// MarkPending, Write) are what those calls are made of.
//
// Failures follow the reporting convention: fill *err (kind 255, code 2
// for damaged contents, a location tag, the detail in ext) and return false,
// or throw a COneErrInfo by value when err is null. A failing Load leaves
// the history unchanged. Replay problems that do not stop the load (a
// physical index that names another bookmark, a changed bookmark that is not
// found) are put into LastError().
//
// One history belongs to one open recording and is used by one thread at a
// time (the user-interface thread).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/annotations/AppIdentity.h"
#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/container/ItemTree.h"
#include "WinCommon/COneErrInfo.h"

class CReleaseModeDebug;

class EditHistory {
 public:
  static constexpr const char* kKind = "bist";
  static constexpr const char* kUnknown = "<unknown>";

  // STAT values of a change entry.
  static constexpr std::int32_t kStatAdded = 1;
  static constexpr std::int32_t kStatDeleted = 2;
  static constexpr std::int32_t kStatChanged = 3;

  // One record of a chunk, deciphered.
  struct RecordText {
    std::uint32_t editNumber = 0;
    std::string text;  // up to the first NUL byte
  };

  // version: the recording's V; format: what its bookmarks are read and
  // written with; identity: the running program, written into the HEAD of
  // its records; logger: for the time-conversion failure and the error
  // record (the silent logger when null; not owned).
  EditHistory(int version, const BookmarkFormat& format, const AppIdentity& identity,
              CReleaseModeDebug* logger = nullptr);

  // ---- Calling orders -----------------------------------------------------

  // Opening with a "bist" chunk (whole chunk bytes): Load, then the notes
  // read from "info" (empty notes without one) and the list read from
  // "mark" (empty without one) are compared with the history's result; any
  // difference becomes a catch-up record by an unknown program at once, and
  // *needsSave is set: the recording should then be saved so that the
  // record reaches the file.
  bool OpenWithHistory(const std::uint8_t* chunk, std::size_t size, const CaseNotes& notes,
                       const BookmarkList& bookmarks, bool* needsSave, COneErrInfo* err);

  // Opening without one: record 0 is made from the "mark" and "info" chunks
  // as stored (whole chunks; empty or null when absent). With neither there
  // is no record and nothing to save; otherwise *needsSave is set.
  bool OpenWithoutHistory(const std::uint8_t* markChunk, std::size_t markSize,
                          const std::uint8_t* infoChunk, std::size_t infoSize, bool* needsSave,
                          COneErrInfo* err);

  // Saving, after the "info" chunk is built (whole chunk, empty when the
  // notes are empty and no chunk is written): with stored records the notes
  // it holds are compared with the history's; without records its payload
  // becomes record 0's INFO.
  bool NoteSavedInfo(const std::uint8_t* chunk, std::size_t size, COneErrInfo* err);
  // The same for the "mark" chunk being written (empty without bookmarks):
  // its list is compared with the history's, or its payload becomes record
  // 0's BOOK.
  bool NoteSavedMark(const std::uint8_t* chunk, std::size_t size, COneErrInfo* err);
  // The "bist" chunk to write: the stored records and, when anything
  // changed, the session's record. Empty when there is nothing (the
  // directory entry is then removed).
  bool WriteChunk(std::vector<std::uint8_t>& chunk, COneErrInfo* err);

  bool NoteSavedInfo(const std::vector<std::uint8_t>& chunk, COneErrInfo* err) {
    return NoteSavedInfo(chunk.data(), chunk.size(), err);
  }
  bool NoteSavedMark(const std::vector<std::uint8_t>& chunk, COneErrInfo* err) {
    return NoteSavedMark(chunk.data(), chunk.size(), err);
  }

  // ---- Steps --------------------------------------------------------------

  // Replays a whole "bist" chunk into the base list and base notes and keeps
  // its records. Fails for a chunk of 20 bytes or less, a record reaching
  // past the payload, a text that does not parse, a bad payload in record 0,
  // an INFO without "fl", an added record without IDMARK, a deleted
  // bookmark that is not found, and an entry without PHYSIND or STAT.
  bool Load(const std::uint8_t* chunk, std::size_t size, COneErrInfo* err);

  // name "BOOK" or "INFO": the payload text becomes the pending record's
  // bytes item of that name (an empty text removes it). False for another
  // name.
  bool StoreBaseline(std::string_view name, std::string_view payloadText);

  // The pending record's INFO: the current notes when they differ from the
  // base notes, none otherwise.
  void NoteCaseNotesChange(const CaseNotes& current);
  // The pending record's BOOK: the entries that turn the base list into
  // `current` (read with this history's version and format), none when
  // nothing differs.
  void NoteBookmarkChange(const BookmarkList& current);

  // The pending record is by an unknown program (opening) when it has BOOK
  // or INFO.
  void MarkPending();

  // Builds the pending record (if there is one) and, when chunk is given,
  // the chunk. With the catch-up mark the record is replayed and appended
  // to the stored records at once and the pending record is cleared;
  // otherwise it is written after the stored records and stays pending.
  bool Write(std::vector<std::uint8_t>* chunk, COneErrInfo* err);

  // ---- State --------------------------------------------------------------

  int Version() const { return version_; }
  bool HasRecords() const { return recordCount_ != 0; }
  std::size_t RecordCount() const { return recordCount_; }
  std::uint32_t NextEditNumber() const { return nextEdit_; }
  bool CatchUp() const { return catchUp_; }
  bool HasPendingBook() const { return pendingBookText_.has_value() || pendingBook_.has_value(); }
  bool HasPendingInfo() const { return pendingInfoText_.has_value() || pendingInfo_.has_value(); }
  // The result of replaying the history.
  const BookmarkList& BaseBookmarks() const { return base_; }
  const CaseNotes& BaseNotes() const { return baseNotes_; }
  // The records as stored (edit number, length, enciphered text each).
  const std::vector<std::uint8_t>& StoredRecords() const { return stored_; }
  // The last replay problem that did not stop the load.
  const COneErrInfo& LastError() const { return error_; }

  // ---- Helpers ------------------------------------------------------------

  // The index of bookmark `id` for an entry with PHYSIND physInd: physInd
  // itself when the record there has that IDMARK; otherwise the first
  // record with IDMARK id (none when there is none), and *text says why
  // the index was not taken: "IDMark=%d PhysInd=%d bookAtom.IDMark=%d" or,
  // when physInd is out of range, "Size=%d PhysInd=%d". Records flagged in
  // `deleted` (when given) count as IDMARK 0 and are never found.
  static std::optional<std::size_t> FindIndex(const std::vector<Bookmark>& records,
                                              const std::vector<bool>* deleted,
                                              std::int32_t physInd, std::uint32_t id,
                                              std::string* text);

  // The records of a whole "bist" chunk, deciphered (no replay). False,
  // with *err filled (or thrown), when the chunk or a record is cut short.
  static bool DecipherRecords(const std::uint8_t* chunk, std::size_t size,
                              std::vector<RecordText>& out, COneErrInfo* err);

 private:
  struct Change {
    std::int32_t stat = 0;
    std::int32_t physInd = 0;
    Bookmark record;           // added or deleted; the old one for a change
    Bookmark newer;            // the new one for a change
    std::uint32_t fields = 0;  // the differing fields of a change
  };

  bool ApplyRecord(std::uint32_t editNumber, const void* text, std::size_t length,
                   BookmarkList& base, CaseNotes& notes, COneErrInfo& rec);
  // Record 0: its BOOK and INFO byte items (from an ItemTree or an ItemText),
  // each the payload text of a chunk.
  template <typename Tree>
  bool ApplyBaseline(const Tree& tree, BookmarkList& base, CaseNotes& notes,
                     COneErrInfo& rec) const;
  bool ApplyBaselineBook(const void* text, std::size_t length, BookmarkList& base,
                         COneErrInfo& rec) const;
  bool ApplyBaselineInfo(const void* text, std::size_t length, CaseNotes& notes,
                         COneErrInfo& rec) const;
  bool ApplyEntry(const ItemTree& tree, ItemTree::Element entry, std::vector<Bookmark>& records,
                  std::vector<bool>& deleted, COneErrInfo& rec);
  bool BuildRecord(std::string& text, COneErrInfo& rec) const;
  bool WriteChange(ItemTree& tree, ItemTree::Element bm, const Change& c) const;
  bool WritePartial(ItemTree& tree, ItemTree::Element e, const Bookmark& b,
                    std::uint32_t fields) const;
  std::uint32_t Differences(const Bookmark& a, const Bookmark& b) const;
  void CopyFields(Bookmark& to, const Bookmark& from, std::uint32_t fields) const;
  bool ListOfMark(const std::uint8_t* chunk, std::size_t size, BookmarkList& out,
                  COneErrInfo& rec) const;

  int version_;
  BookmarkFormat format_;
  AppIdentity identity_;
  CReleaseModeDebug* logger_;
  COneErrInfo error_;

  // The pending record: BOOK and INFO either as record 0's payload texts or
  // as changes.
  std::optional<std::string> pendingBookText_;
  std::optional<std::vector<Change>> pendingBook_;
  std::optional<std::string> pendingInfoText_;
  std::optional<CaseNotes> pendingInfo_;
  bool catchUp_ = false;

  BookmarkList base_;
  CaseNotes baseNotes_;
  std::uint32_t nextEdit_ = 0;
  std::size_t recordCount_ = 0;
  std::vector<std::uint8_t> stored_;
};
