/*
 * Keeps the editable rows of a bookmark list. Build sends records whose kind is in the mask to
 * rows_ and all others untouched to untouched_. It also copies seal markers into sealRows_, builds
 * the redaction and seal areas, and sorts the rows. Row-count and position edits call
 * RefreshVisible, which rebuilds visible_, the id-to-index map that Find uses, and markers_, from
 * which audio times are computed. Each successful edit marks the row and the model as modified and
 * notifies the observer. ToBookmarkList writes the non-seal rows, then the seal rows, then the
 * untouched records.
 */
#include "KSFCore/annotations/NotesModel.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "KSFCore/annotations/BookmarkAudioTime.h"
#include "KSFCore/annotations/NoteOrder.h"
#include "KSFCore/areas/AreaBuilder.h"
#include "KSFCore/areas/PlayTags.h"
#include "KSFCore/container/KSFVersion.h"

namespace {

using bookmark_kind::IsSealMarker;
using bookmark_kind::IsTimeMarker;

// Attachment fields are copied only for AttachedFile, dockType only for DocketNote, and the play
// mode and distortion only for BeginRedaction; all other rows keep the NoteRow defaults.
NoteRow RowOf(const Bookmark& b) {
  NoteRow r;
  const BookmarkKind kind = b.Kind();
  r.id = b.idMark;
  r.position = b.posMark;
  r.dataOffset = b.fPosMark;
  r.crTimeUtc = b.crTimeUtc;
  r.crTimeLoc = b.crTimeLoc;
  r.audTime = b.audTime;
  // The reader took the play tags out already; a note stored with them
  // twice loses the second set here, and the row keeps the record's mode.
  r.publNote = kind == BookmarkKind::BeginRedaction ? PlayTags::Parse(b.publNote).note : b.publNote;
  r.privNote = b.privNote;
  r.speaker = b.speaker;
  r.color = b.color;
  r.flags = b.flagMark;
  if (kind == BookmarkKind::AttachedFile) {
    r.attachFlag = static_cast<std::int32_t>(b.attachFlag);
    r.attachSize = b.attachSize;
    r.attachName = b.attachName;
  }
  if (kind == BookmarkKind::DocketNote) r.dockType = b.dockType;
  r.positionUnknown = b.positionUnknown;
  if (kind == BookmarkKind::BeginRedaction) {
    r.playMode = b.playMode;
    r.playParams = b.distortion;
  }
  r.cad = b.cad;
  return r;
}

// Fills a record still as constructed (records are large: they are made
// in place in the list).
void FillRecord(const NoteRow& r, const BookmarkFormat& fmt, Bookmark& b) {
  b.idMark = r.id;
  b.posMark = r.position;
  b.fPosMark = r.dataOffset;
  b.crTimeUtc = r.crTimeUtc;
  b.crTimeLoc = r.crTimeLoc;
  b.audTime = r.audTime;
  b.publNote = r.publNote;
  b.privNote = r.privNote;
  b.speaker = r.speaker;
  b.color = r.color;
  b.flagMark = r.flags;
  b.attachFlag = r.flags;
  b.attachSize = r.attachSize;
  b.attachName = r.attachName;
  b.dockType = r.dockType;
  b.positionUnknown = r.positionUnknown;
  if (r.Kind() == BookmarkKind::BeginRedaction) {
    b.playMode = r.playMode;
    b.distortion = r.playParams;
  }
  b.cad = r.cad;
  // positionMs is not stored in the row, so it is derived again from the byte position.
  b.positionMs = fmt.PositionMsOf(b.posMark);
}

}  // namespace

// Unnamed15 gets no bit, so a record of that kind always goes to untouched_ whatever the mask.
NotesModel::KindMask NotesModel::MaskBit(BookmarkKind kind) {
  switch (kind) {
    case BookmarkKind::Note:
      return 1u << 0;
    case BookmarkKind::StartRecording:
      return 1u << 1;
    case BookmarkKind::StopRecording:
      return 1u << 2;
    case BookmarkKind::Pause:
      return 1u << 3;
    case BookmarkKind::Resume:
      return 1u << 4;
    case BookmarkKind::DocketNote:
      return 1u << 5;
    case BookmarkKind::Unnamed15:
      return 0;
    default:
      return 1u << static_cast<std::uint32_t>(kind);  // kinds 6 to 14
  }
}

// Every member is reset first, so a rebuild never mixes in rows or areas from an earlier list.
void NotesModel::Build(const BookmarkList& list, KindMask mask, int version) {
  format_ = list.format;
  editVer_ = list.editVer;
  rows_.clear();
  sealRows_.clear();
  untouched_.clear();
  sealAreas_.clear();
  redactionAreas_.clear();
  highestSequence_ = 0;
  hasTimeMarkers_ = hasSealMarkers_ = hasSealedAttachments_ = false;
  bookmarksModified_ = sealRowsModified_ = false;

  rows_.reserve(list.records.size());  // a row is large: no moves while growing
  for (const Bookmark& b : list.records) {
    const BookmarkKind kind = b.Kind();
    if ((mask & MaskBit(kind)) == 0) {
      untouched_.push_back(b);
      continue;
    }
    NoteRow row = RowOf(b);
    if (IsTimeMarker(kind)) hasTimeMarkers_ = true;
    if (IsSealMarker(kind)) {
      hasSealMarkers_ = true;
      // A seal marker lives both in rows_, for display and order, and in sealRows_, which saving
      // and the seal areas use.
      sealRows_.push_back(row);
    }
    if (kind == BookmarkKind::AttachedFile && (row.flags & Bookmark::kFlagSealedAttach) != 0) {
      hasSealedAttachments_ = true;
    }
    // The highest sequence of the included rows lets AddNote hand out a new one above it.
    if (row.Sequence() > highestSequence_) highestSequence_ = row.Sequence();
    rows_.push_back(std::move(row));
  }
  redactionAreas_ = AreaBuilder::BuildRedactionAreas(rows_, format_);
  // Seal areas are built only for container versions that support them and only when a seal marker
  // exists.
  if (version >= KSFVersion::kSealAreas && hasSealMarkers_) {
    sealAreas_ = AreaBuilder::BuildSealAreas(sealRows_, format_);
  }
  Sort();  // also refreshes the visible rows
}

BookmarkList NotesModel::ToBookmarkList() const {
  BookmarkList list;
  list.editVer = editVer_;
  list.format = format_;
  list.records.reserve(rows_.size() + sealRows_.size() + untouched_.size());
  for (const NoteRow& r : rows_) {
    // Seal markers are skipped here because sealRows_ supplies them; otherwise they would be
    // written twice.
    if (!IsSealMarker(r.Kind())) FillRecord(r, format_, list.records.emplace_back());
  }
  for (const NoteRow& r : sealRows_) FillRecord(r, format_, list.records.emplace_back());
  list.records.insert(list.records.end(), untouched_.begin(), untouched_.end());
  list.UpdateFlags();
  return list;
}

std::uint32_t NotesModel::AddNote(std::int64_t position) {
  return AddNote(position, TimeStamps::NowForBookmark());
}

std::uint32_t NotesModel::AddNote(std::int64_t position, const TimeStamps::Pair& now) {
  // Once the sequence space is used up, no row is added and 0 is returned instead of an id.
  if (highestSequence_ >= bookmark_kind::kSequenceMask) return 0;
  ++highestSequence_;
  NoteRow row;
  row.id = bookmark_kind::MakeId(BookmarkKind::Note, highestSequence_);
  row.position = position;
  row.changed = true;
  row.crTimeUtc = now.utc;
  row.crTimeLoc = now.local;
  // The audio time comes from markers_ as it stood before this row was added.
  row.audTime = AudioTimeOf(row);
  // The new row is appended unsorted; it stays at the end until Sort runs.
  rows_.push_back(std::move(row));
  bookmarksModified_ = true;
  // The refresh comes before Notify so the observer can already Find the new id.
  RefreshVisible();
  Notify(Edit::kAdded, rows_.back().id);
  return rows_.back().id;
}

void NotesModel::Delete(const std::vector<std::uint32_t>& ids) {
  // For each id in turn the first row with it goes, unless that row is a
  // seal marker (which then stays first for every later turn of that id):
  // in one pass over the rows, as many rows of an id as it is named, up to
  // its first seal marker.
  std::unordered_map<std::uint32_t, std::size_t> wanted;
  // For example, ids {5, 5} with three non-seal rows of id 5 remove the first two and notify
  // twice.
  for (std::uint32_t id : ids) ++wanted[id];
  std::unordered_map<std::uint32_t, std::size_t> removed;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto it = wanted.find(rows_[i].id);
    if (it != wanted.end() && it->second > 0) {
      if (IsSealMarker(rows_[i].Kind())) {
        // Zeroing the count keeps this seal marker and every later row of the id.
        it->second = 0;
      } else {
        --it->second;
        ++removed[rows_[i].id];
        continue;
      }
    }
    // Kept rows slide down in place, so their relative order is unchanged.
    if (kept != i) rows_[kept] = std::move(rows_[i]);
    ++kept;
  }
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end());
  bookmarksModified_ = true;
  RefreshVisible();
  // Each id gets one notification per row actually removed, in the order the ids were given.
  for (std::uint32_t id : ids) {
    const auto it = removed.find(id);
    if (it == removed.end() || it->second == 0) continue;
    --it->second;
    Notify(Edit::kDeleted, id);
  }
}

bool NotesModel::Move(std::uint32_t id, std::int64_t position, std::int64_t dataOffset) {
  NoteRow* row = FindRow(id);
  if (row == nullptr || IsSealMarker(row->Kind())) return false;
  // A row of unknown position counts as moved even when the numbers match.
  if (row->position == position && row->dataOffset == dataOffset && !row->positionUnknown) {
    return false;
  }
  row->position = position;
  row->dataOffset = dataOffset;
  // The new place is a known one; keeping the flag would write -1 back.
  row->positionUnknown = false;
  // The audio time follows the new position; the row keeps its index and the list is not re-sorted
  // here.
  row->audTime = AudioTimeOf(*row);
  row->changed = true;
  bookmarksModified_ = true;
  // Visibility can change with the position, because rows inside seal areas are hidden.
  RefreshVisible();
  Notify(Edit::kMoved, id);
  return true;
}

template <typename T>
bool NotesModel::SetField(std::uint32_t id, T NoteRow::*field, T value, Edit edit) {
  NoteRow* row = FindRow(id);
  // An unknown id, or a value equal to the current one, changes nothing and sends no notification.
  if (row == nullptr || row->*field == value) return false;
  row->*field = std::move(value);
  row->changed = true;
  bookmarksModified_ = true;
  if (IsSealMarker(row->Kind())) {
    // Saving takes seal markers from the seal rows: the edit goes there too,
    // or the save would drop it.
    for (NoteRow& seal : sealRows_) {
      // Only the first seal row with the id receives the edit.
      if (seal.id != id) continue;
      seal.*field = row->*field;
      seal.changed = true;
      sealRowsModified_ = true;
      break;
    }
  }
  Notify(edit, id);
  return true;
}

bool NotesModel::SetPublicNote(std::uint32_t id, std::string_view text) {
  const NoteRow* row = Find(id);
  if (row == nullptr) return false;
  std::string stored(text);
  // Without a formatter, docket text is stored as given; with one, its stored form is what gets
  // compared and kept.
  if (row->Kind() == BookmarkKind::DocketNote && docketFormatter_ != nullptr) {
    stored = docketFormatter_->StoredText(text, row->dockType);
  }
  return SetField(id, &NoteRow::publNote, std::move(stored), Edit::kPublicNote);
}

bool NotesModel::SetPrivateNote(std::uint32_t id, std::string_view text) {
  return SetField(id, &NoteRow::privNote, std::string(text), Edit::kPrivateNote);
}

bool NotesModel::SetSpeaker(std::uint32_t id, std::string_view text) {
  return SetField(id, &NoteRow::speaker, std::string(text), Edit::kSpeaker);
}

bool NotesModel::SetColor(std::uint32_t id, std::int32_t color) {
  return SetField(id, &NoteRow::color, color, Edit::kColor);
}

bool NotesModel::SetPlayMode(std::uint32_t id, std::int32_t mode) {
  const NoteRow* row = Find(id);
  // Only a BeginRedaction takes a play mode, and only within Play to Distort.
  if (row == nullptr || row->Kind() != BookmarkKind::BeginRedaction ||
      mode < static_cast<std::int32_t>(PlayMode::Play) ||
      mode > static_cast<std::int32_t>(PlayMode::Distort)) {
    return false;
  }
  return SetField(id, &NoteRow::playMode, mode, Edit::kPlayMode);
}

const NoteRow* NotesModel::Find(std::uint32_t id) const {
  // The lookup relies on rowOfId_, which is current only after RefreshVisible; it maps to the
  // first row with the id.
  const auto it = rowOfId_.find(id);
  return it == rowOfId_.end() ? nullptr : &rows_[it->second];
}

NoteRow* NotesModel::FindRow(std::uint32_t id) {
  return const_cast<NoteRow*>(static_cast<const NotesModel*>(this)->Find(id));
}

std::optional<std::int64_t> NotesModel::Position(std::uint32_t id) const {
  const NoteRow* r = Find(id);
  return r ? std::optional<std::int64_t>(r->position) : std::nullopt;
}

std::optional<std::int64_t> NotesModel::DataOffset(std::uint32_t id) const {
  const NoteRow* r = Find(id);
  return r ? std::optional<std::int64_t>(r->dataOffset) : std::nullopt;
}

std::optional<double> NotesModel::Seconds(std::uint32_t id) const {
  const NoteRow* r = Find(id);
  return r ? std::optional<double>(SecondsOf(*r)) : std::nullopt;
}

std::optional<std::int32_t> NotesModel::Color(std::uint32_t id) const {
  const NoteRow* r = Find(id);
  return r ? std::optional<std::int32_t>(r->color) : std::nullopt;
}

std::string NotesModel::DisplayedPublicNote(const NoteRow& row) const {
  if (row.Kind() == BookmarkKind::DocketNote && docketFormatter_ != nullptr) {
    return docketFormatter_->DisplayedText(row.publNote, row.dockType);
  }
  return row.publNote;
}

std::int64_t NotesModel::VisibleId(std::size_t index) const {
  // An index past the visible rows gives -1.
  return index < visible_.size() ? static_cast<std::int64_t>(rows_[visible_[index]].id) : -1;
}

const NoteRow* NotesModel::VisibleRow(std::size_t index) const {
  return index < visible_.size() ? &rows_[visible_[index]] : nullptr;
}

std::size_t NotesModel::VisibleIndex(std::uint32_t id) const {
  const auto it = rowOfId_.find(id);
  if (it == rowOfId_.end()) return 0;
  // visible_ holds ascending row indices, so lower_bound gives the row's place if it is visible,
  // or else the place of the next visible row. For example, with visible_ {0, 2, 5}, row 3 maps to
  // 2. An unknown id gives 0.
  return static_cast<std::size_t>(std::lower_bound(visible_.begin(), visible_.end(), it->second) -
                                  visible_.begin());
}

bool NotesModel::InSealArea(std::int64_t ms) const {
  for (const SealArea& a : sealAreas_) {
    // Areas are half-open: a time equal to endTime lies outside.
    if (static_cast<std::int64_t>(a.beginTime) <= ms && ms < static_cast<std::int64_t>(a.endTime)) {
      return true;
    }
  }
  return false;
}

bool NotesModel::IsVisible(const NoteRow& row) const {
  const BookmarkKind kind = row.Kind();
  // Markers, mute changes and rows of unknown position are always listed.
  if (IsTimeMarker(kind) || IsSealMarker(kind) || kind == BookmarkKind::Muted ||
      kind == BookmarkKind::Unmuted || row.positionUnknown) {
    return true;
  }
  // Sealed attachments are hidden wherever they lie.
  if (kind == BookmarkKind::AttachedFile) return (row.flags & Bookmark::kFlagSealedAttach) == 0;
  if (sealAreas_.empty()) return true;
  return !InSealArea(TimeStamps::Milliseconds(SecondsOf(row)));
}

void NotesModel::RefreshVisible() {
  visible_.clear();
  rowOfId_.clear();
  rowOfId_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (IsVisible(rows_[i])) visible_.push_back(i);
    rowOfId_.emplace(rows_[i].id, i);  // the first row of an id stays
  }
  // markers_ is rebuilt from the current rows, and both AudioTimeOf and AudioTimeAt read it.
  markers_ = BookmarkAudioTime::MarkersOf(rows_);
}

std::uint32_t NotesModel::NearestVisible(double seconds) const {
  const NoteRow* before = nullptr;
  const NoteRow* after = nullptr;
  double tBefore = 0, tAfter = 0;
  for (std::size_t i : visible_) {
    const NoteRow& r = rows_[i];
    // Times are rounded to tenths the same way as byte counts elsewhere: 12.36 s becomes
    // trunc(124.09) / 10 = 12.4.
    const double t = std::trunc(SecondsOf(r) * 10 + 0.49) / 10;
    // before ends as the last visible row at or before the time, after as the first one beyond it.
    if (t <= seconds) {
      before = &r;
      tBefore = t;
    } else if (after == nullptr) {
      after = &r;
      tAfter = t;
    }
  }
  if (before == nullptr) return after ? after->id : 0;
  if (after == nullptr) return before->id;
  // On an equal distance the earlier row wins. With no visible rows the result is 0.
  return (tAfter - seconds) < (seconds - tBefore) ? after->id : before->id;
}

void NotesModel::Sort() {
  NoteOrder(format_).Sort(rows_);
  // Sorting moves rows, so the indices in visible_ and rowOfId_ must be rebuilt.
  RefreshVisible();
}

int NotesModel::Compare(const NoteRow& a, const NoteRow& b) const {
  return NoteOrder(format_).Compare(a, b);
}

FileTime NotesModel::AudioTimeOf(const NoteRow& row) const {
  // Time markers and rows of unknown position carry their own local creation time as their audio
  // time.
  if (IsTimeMarker(row.Kind()) || row.positionUnknown) return row.crTimeLoc;
  BookmarkAudioTime::Query q;
  q.seconds = SecondsOf(row);
  q.rule = BookmarkAudioTime::Rule::kBookmark;
  q.sequence = row.Sequence();
  return BookmarkAudioTime::Compute(markers_, format_.avgBytesPerSec, q);
}

FileTime NotesModel::AudioTimeAt(double seconds, int hint) const {
  BookmarkAudioTime::Query q;
  q.seconds = seconds;
  // A bare position uses the hint to pick a side where markers meet, unlike the bookmark rule,
  // which uses the row's sequence.
  q.rule = BookmarkAudioTime::Rule::kBarePosition;
  q.hint = hint;
  return BookmarkAudioTime::Compute(markers_, format_.avgBytesPerSec, q);
}

void NotesModel::ClearModified() {
  bookmarksModified_ = false;
  sealRowsModified_ = false;
  for (NoteRow& r : rows_) r.changed = false;
  for (NoteRow& r : sealRows_) r.changed = false;
}

void NotesModel::Notify(Edit edit, std::uint32_t id) const {
  // With no observer set, edits go unreported.
  if (observer_) observer_(edit, id);
}
