#pragma once
// The bookmarks of one open recording as the list view, the text export and
// the saving path see them: one NoteRow per bookmark, in list order, with
// the seal and redaction areas the markers delimit.
//
// Built once after the analysis (Build, all kinds) and rebuilt on reload;
// edits change rows in memory and set bookmarksModified; the saving path
// turns the model back into a BookmarkList (ToBookmarkList) and clears the
// flags (ClearModified). Adding and moving leave the order to the caller,
// who calls Sort afterwards.
//
// Positions are bytes of the decoded stream at B = format().avgBytesPerSec
// bytes per second; seconds = position / B; data offsets are bytes from the
// start of the data payload; times of areas are milliseconds.
//
// Owned by the recording file object; used on the main thread only.
// Seams: the docket template renders DocketNote texts (SetDocketFormatter);
// an edit observer hears of every row edit (SetEditObserver). Both are
// optional: without a formatter DocketNote texts are kept as typed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KSFCore/annotations/BookmarkAudioTime.h"
#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/DocketTextFormatter.h"
#include "KSFCore/annotations/NoteRow.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/areas/SealArea.h"

class NotesModel {
 public:
  // Selects kinds for Build: bit 0 kind 0, bit 1 kind 1, bit 2 kind 3,
  // bit 3 kind 4, bit 4 kind 2, bit 5 kind 5, bits 6 to 14 kinds 6 to 14.
  // Kind 15 never passes.
  using KindMask = std::uint32_t;
  static constexpr KindMask kAllKinds = 0xFFFFFFFFu;
  // The mask bit of a kind (0 for kind 15).
  static KindMask MaskBit(BookmarkKind kind);

  // What an edit changed, for the observer.
  enum class Edit {
    kAdded,
    kDeleted,
    kMoved,
    kPublicNote,
    kPrivateNote,
    kSpeaker,
    kColor,
    kPlayMode
  };
  // Called after the row with `id` was changed (for kDeleted: removed).
  using EditObserver = std::function<void(Edit edit, std::uint32_t id)>;

  // Comparison results of Compare.
  static constexpr int kBefore = -1;
  static constexpr int kEqual = 0;
  static constexpr int kAfter = 1;

  // Replaces the model by the records of `list` whose kind passes `mask`,
  // in stored order; builds the redaction areas, the seal areas (files of
  // version 5.00 or later with seal markers) and sorts the rows.
  void Build(const BookmarkList& list, KindMask mask, int version);

  // The list to save: every row that is not a seal marker in model order,
  // then the seal rows; EDITVER of the loaded list; written with format().
  BookmarkList ToBookmarkList() const;

  void SetDocketFormatter(const DocketTextFormatter* formatter) { docketFormatter_ = formatter; }
  void SetEditObserver(EditObserver observer) { observer_ = std::move(observer); }

  // Adds a Note at `position` (bytes, already aligned down to the block
  // alignment) with id = highest sequence number + 1 and the current time
  // (or `now`) as its creation stamps; returns the id, or 0 when the
  // sequence numbers are used up (0x0FFFFFFF).
  std::uint32_t AddNote(std::int64_t position);
  std::uint32_t AddNote(std::int64_t position, const TimeStamps::Pair& now);

  // Removes the first row with each id; seal markers are never removed.
  void Delete(const std::vector<std::uint32_t>& ids);

  // Moves a row to a position and data offset; false when nothing changed
  // (same place, no such row, or a seal marker). A moved row's position is
  // known from then on.
  bool Move(std::uint32_t id, std::int64_t position, std::int64_t dataOffset);

  // Each answers whether anything changed. The public note of a DocketNote
  // is stored in the form the docket formatter gives (StoredText).
  bool SetPublicNote(std::uint32_t id, std::string_view text);
  bool SetPrivateNote(std::uint32_t id, std::string_view text);
  bool SetSpeaker(std::uint32_t id, std::string_view text);
  bool SetColor(std::uint32_t id, std::int32_t color);
  // The play mode (1 Play ... 4 Distort) of a BeginRedaction row; false for
  // another kind or mode. The areas follow with the next plan refresh.
  bool SetPlayMode(std::uint32_t id, std::int32_t mode);

  const NoteRow* Find(std::uint32_t id) const;
  std::optional<std::int64_t> Position(std::uint32_t id) const;
  std::optional<std::int64_t> DataOffset(std::uint32_t id) const;
  std::optional<double> Seconds(std::uint32_t id) const;
  std::optional<std::int32_t> Color(std::uint32_t id) const;
  double SecondsOf(const NoteRow& row) const { return format_.Seconds(row.position); }

  // The public note as shown: a DocketNote through the formatter's
  // DisplayedText, any other row as stored.
  std::string DisplayedPublicNote(const NoteRow& row) const;

  // Visible rows in model order.
  std::size_t VisibleCount() const { return visible_.size(); }
  // The id of visible row i, -1 when out of range.
  std::int64_t VisibleId(std::size_t index) const;
  const NoteRow* VisibleRow(std::size_t index) const;
  // The number of visible rows before the row with `id` (0 when not found).
  std::size_t VisibleIndex(std::uint32_t id) const;
  // Time markers, mute markers, seal markers and rows of unknown position
  // are always visible; an AttachedFile unless its flags bit 1 is set; any
  // other row unless its time lies in a seal area (begin <= ms < end).
  bool IsVisible(const NoteRow& row) const;

  // The id of the visible row nearest to x seconds (rows' seconds taken to
  // tenths; the earlier on a tie), 0 when there are no visible rows.
  std::uint32_t NearestVisible(double seconds) const;

  // Puts the rows in the order that passes of adjacent exchanges give,
  // repeated until a pass exchanges nothing and at most one per row (equal
  // rows keep their order; the comparison is not transitive for every mix
  // of kinds at one place, and the bound ends such circles). NoteOrder
  // reaches that order in O(n log n) and moves each row at most once.
  void Sort();
  // kAfter when a sorts after b, kBefore when before, kEqual otherwise.
  int Compare(const NoteRow& a, const NoteRow& b) const;

  // The audio time of a row: a time marker's or an unknown position's own
  // CRTIMELOC, else derived from the time markers of the model.
  FileTime AudioTimeOf(const NoteRow& row) const;
  // The audio time at a bare position (no bookmark), with a direction hint
  // of -1, 0 or +1.
  FileTime AudioTimeAt(double seconds, int hint = 0) const;

  // True when the millisecond time lies in a seal area (begin <= ms < end).
  bool InSealArea(std::int64_t ms) const;

  const BookmarkFormat& format() const { return format_; }
  const std::vector<NoteRow>& rows() const { return rows_; }
  const std::vector<NoteRow>& sealRows() const { return sealRows_; }
  const std::vector<SealArea>& sealAreas() const { return sealAreas_; }
  const std::vector<RedactionArea>& redactionAreas() const { return redactionAreas_; }
  std::uint32_t highestSequence() const { return highestSequence_; }
  std::uint32_t editVer() const { return editVer_; }
  bool hasTimeMarkers() const { return hasTimeMarkers_; }
  bool hasSealMarkers() const { return hasSealMarkers_; }
  bool hasSealedAttachments() const { return hasSealedAttachments_; }
  bool bookmarksModified() const { return bookmarksModified_; }
  bool sealRowsModified() const { return sealRowsModified_; }
  // After a successful save: the change flags of the model and its rows.
  void ClearModified();

 private:
  NoteRow* FindRow(std::uint32_t id);
  // After every change of the rows: the visible rows, the row of each id
  // and the time markers.
  void RefreshVisible();
  void Notify(Edit edit, std::uint32_t id) const;
  template <typename T>
  bool SetField(std::uint32_t id, T NoteRow::*field, T value, Edit edit);

  BookmarkFormat format_;
  std::vector<NoteRow> rows_;
  std::vector<NoteRow> sealRows_;
  // Records the model does not show (kinds outside its mask, kind 15): kept
  // as read and written back with the list, so a save never loses them.
  std::vector<Bookmark> untouched_;
  std::uint32_t highestSequence_ = 0;
  bool hasTimeMarkers_ = false;
  bool hasSealMarkers_ = false;
  bool hasSealedAttachments_ = false;
  bool bookmarksModified_ = false;
  bool sealRowsModified_ = false;
  std::vector<SealArea> sealAreas_;
  std::vector<RedactionArea> redactionAreas_;
  std::uint32_t editVer_ = 0;  // of the loaded list, kept for saving

  std::vector<std::size_t> visible_;  // indexes into rows_ of the visible rows
  std::unordered_map<std::uint32_t, std::size_t> rowOfId_;  // the first row of each id
  std::vector<BookmarkAudioTime::Marker> markers_;          // the time markers, in list order
  const DocketTextFormatter* docketFormatter_ = nullptr;
  EditObserver observer_;
};
