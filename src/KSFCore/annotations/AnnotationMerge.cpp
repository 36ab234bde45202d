#include "KSFCore/annotations/AnnotationMerge.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/container/ItemTree.h"

namespace {

// A record's place in the matching: its id and which record with that id
// it is in its list (0 for the first).
using Key = std::uint64_t;

std::vector<Key> KeysOf(const std::vector<Bookmark>& records) {
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (const Bookmark& b : records) keys.push_back(Key{b.idMark} << 32 | seen[b.idMark]++);
  return keys;
}

std::unordered_map<Key, std::size_t> IndexOf(const std::vector<Key>& keys) {
  std::unordered_map<Key, std::size_t> index;
  index.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
  return index;
}

enum class Change { kNone, kChanged, kDeleted };

// What one side did to the base record at `i`; *at gets the side's index.
Change ChangeOf(const std::vector<Bookmark>& baseStored, const std::vector<Key>& baseKeys,
                std::size_t i, const std::vector<Bookmark>& sideStored,
                const std::unordered_map<Key, std::size_t>& sideIndex, std::size_t* at) {
  const auto found = sideIndex.find(baseKeys[i]);
  if (found == sideIndex.end()) return Change::kDeleted;
  *at = found->second;
  return sideStored[found->second] == baseStored[i] ? Change::kNone : Change::kChanged;
}

}  // namespace

std::vector<Bookmark> AnnotationMerge::StoredForm(const BookmarkList& list, int version) {
  std::vector<Bookmark> out;
  out.reserve(list.records.size());
  ItemTree tree;
  const bool ready = tree.NewDocument();
  for (const Bookmark& b : list.records) {
    Bookmark stored;
    const ItemTree::Element e =
        ready ? tree.AddElement(tree.Root(), BookmarkList::kRecordName) : ItemTree::Element{};
    // A record the tree refuses (memory) is compared as it is.
    if (!e || !BookmarkList::WriteRecord(tree, e, version, list.format, b) ||
        !BookmarkList::ReadRecord(tree, e, version, list.format, stored)) {
      stored = b;
    }
    if (e) tree.RemoveElement(tree.Root(), BookmarkList::kRecordName);
    out.push_back(std::move(stored));
  }
  return out;
}

bool AnnotationMerge::Merge(const BookmarkList& base, const BookmarkList& ours,
                            const BookmarkList& theirs, const CaseNotes& baseNotes,
                            const CaseNotes& ourNotes, const CaseNotes& theirNotes, int version,
                            Result& out) {
  out = Result{};
  const std::vector<Bookmark> baseStored = StoredForm(base, version);
  const std::vector<Bookmark> ourStored = StoredForm(ours, version);
  const std::vector<Bookmark> theirStored = StoredForm(theirs, version);
  const std::vector<Key> baseKeys = KeysOf(base.records);
  const std::vector<Key> ourKeys = KeysOf(ours.records);
  const std::vector<Key> theirKeys = KeysOf(theirs.records);
  const auto baseIndex = IndexOf(baseKeys);
  const auto ourIndex = IndexOf(ourKeys);
  const auto theirIndex = IndexOf(theirKeys);

  std::vector<Change> ourChange(base.records.size(), Change::kNone);
  for (std::size_t i = 0; i < base.records.size(); ++i) {
    std::size_t o = 0;
    std::size_t t = 0;
    ourChange[i] = ChangeOf(baseStored, baseKeys, i, ourStored, ourIndex, &o);
    const Change theirChange = ChangeOf(baseStored, baseKeys, i, theirStored, theirIndex, &t);
    if (ourChange[i] == Change::kNone || theirChange == Change::kNone) continue;
    const bool bothDeleted = ourChange[i] == Change::kDeleted && theirChange == Change::kDeleted;
    const bool sameChange = ourChange[i] == Change::kChanged && theirChange == Change::kChanged &&
                            ourStored[o] == theirStored[t];
    if (!bothDeleted && !sameChange) {
      out.conflict = Conflict::kBookmark;
      out.conflictId = base.records[i].idMark;
      return false;
    }
  }
  const bool ourNotesChanged = !(ourNotes == baseNotes);
  const bool theirNotesChanged = !(theirNotes == baseNotes);
  if (ourNotesChanged && theirNotesChanged && !(ourNotes == theirNotes)) {
    out.conflict = Conflict::kCaseNotes;
    return false;
  }

  BookmarkList& merged = out.bookmarks;
  merged.editVer = theirs.editVer;
  merged.format = theirs.format;
  merged.records.reserve(theirs.records.size() + ours.records.size());
  std::unordered_set<std::uint32_t> used;
  std::uint32_t highest = 0;
  for (const BookmarkList* list : {&ours, &theirs}) {
    for (const Bookmark& b : list->records) highest = std::max(highest, b.Sequence());
  }
  for (std::size_t t = 0; t < theirs.records.size(); ++t) {
    const auto inBase = baseIndex.find(theirKeys[t]);
    const Bookmark* take = &theirs.records[t];
    if (inBase != baseIndex.end()) {
      const std::size_t i = inBase->second;
      const auto inOurs = ourIndex.find(theirKeys[t]);
      if (ourChange[i] == Change::kDeleted) {
        out.bookmarksChanged = true;
        continue;
      }
      // Changed here, or changed by neither: this program's record (the
      // latter with what it computed after reading).
      if (ourChange[i] == Change::kChanged || theirStored[t] == baseStored[i]) {
        take = &ours.records[inOurs->second];
        if (!(ourStored[inOurs->second] == theirStored[t])) out.bookmarksChanged = true;
      }
    }
    used.insert(take->idMark);
    merged.records.push_back(*take);
  }
  for (std::size_t o = 0; o < ours.records.size(); ++o) {
    if (baseIndex.count(ourKeys[o]) != 0) continue;
    Bookmark added = ours.records[o];
    if (used.count(added.idMark) != 0) {
      if (highest >= bookmark_kind::kSequenceMask) {
        out.conflict = Conflict::kNoSequenceLeft;
        out.conflictId = added.idMark;
        return false;
      }
      const std::uint32_t id = bookmark_kind::MakeId(added.Kind(), ++highest);
      out.renumbered.emplace_back(added.idMark, id);
      added.idMark = id;
    }
    used.insert(added.idMark);
    merged.records.push_back(std::move(added));
    out.bookmarksChanged = true;
  }
  merged.UpdateFlags();

  out.notes = ourNotesChanged ? ourNotes : theirNotes;
  out.notesChanged = ourNotesChanged && !(ourNotes == theirNotes);
  return true;
}
