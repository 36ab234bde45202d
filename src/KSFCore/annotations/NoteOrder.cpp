#include "KSFCore/annotations/NoteOrder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "KSFCore/annotations/Bookmark.h"
#include "KSFCore/annotations/TimeStamps.h"

namespace {

using bookmark_kind::IsBeginMarker;
using bookmark_kind::IsRedactionMarker;
using bookmark_kind::IsSealMarker;
using bookmark_kind::IsTimeMarker;

using Index = std::size_t;

int ThreeWay(std::int64_t a, std::int64_t b) {
  return a < b ? NoteOrder::kBefore : a > b ? NoteOrder::kAfter : NoteOrder::kEqual;
}

// Rows of different keys compare as their keys do (see the header):
// redaction markers among themselves and seal markers among themselves
// compare by data offset, everything else across whole seconds by the
// whole seconds, so a run of seconds is cut only where the data offsets of
// both marker families are ordered like the seconds.
struct Key {
  int known = 0;              // 0 position unknown, 1 known
  std::int64_t group = 0;     // run of whole seconds
  std::int64_t position = 0;  // in a run without redaction and seal markers
  friend auto operator<=>(const Key&, const Key&) = default;
};

// Data offsets of one marker family over a set of seconds.
struct Range {
  bool any = false;
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  void Add(std::int64_t v) {
    any = true;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  void Join(const Range& o) {
    if (!o.any) return;
    any = true;
    low = std::min(low, o.low);
    high = std::max(high, o.high);
  }
  // Every value here lies before every value of `later`.
  bool Before(const Range& later) const { return !any || !later.any || high < later.low; }
};

struct SecondMarkers {
  Range redaction, seal;
};

std::vector<Key> Keys(const std::vector<const NoteRow*>& rows, const BookmarkFormat& format) {
  const Index n = rows.size();
  std::vector<Key> keys(n);
  std::vector<std::int64_t> whole(n);
  for (Index i = 0; i < n; ++i) {
    keys[i].known = rows[i]->positionUnknown ? 0 : 1;
    whole[i] = TimeStamps::WholeSeconds(format.Seconds(rows[i]->position));
  }
  for (int known = 0; known <= 1; ++known) {
    std::vector<std::int64_t> seconds;
    for (Index i = 0; i < n; ++i) {
      if (keys[i].known == known) seconds.push_back(whole[i]);
    }
    if (seconds.empty()) continue;
    std::sort(seconds.begin(), seconds.end());
    seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
    const auto slot = [&seconds](std::int64_t w) {
      return static_cast<Index>(std::lower_bound(seconds.begin(), seconds.end(), w) -
                                seconds.begin());
    };
    const Index s = seconds.size();
    std::vector<SecondMarkers> at(s);
    for (Index i = 0; i < n; ++i) {
      if (keys[i].known != known) continue;
      const BookmarkKind kind = rows[i]->Kind();
      if (IsRedactionMarker(kind)) at[slot(whole[i])].redaction.Add(rows[i]->dataOffset);
      if (IsSealMarker(kind)) at[slot(whole[i])].seal.Add(rows[i]->dataOffset);
    }
    // A cut after second j needs all markers up to j before all after it.
    std::vector<SecondMarkers> after(s + 1);
    for (Index j = s; j-- > 0;) {
      after[j] = after[j + 1];
      after[j].redaction.Join(at[j].redaction);
      after[j].seal.Join(at[j].seal);
    }
    std::vector<std::int64_t> group(s);
    std::vector<bool> groupHasMarkers;
    SecondMarkers upTo;
    std::int64_t g = 0;
    bool hasMarkers = false;
    for (Index j = 0; j < s; ++j) {
      group[j] = g;
      upTo.redaction.Join(at[j].redaction);
      upTo.seal.Join(at[j].seal);
      hasMarkers = hasMarkers || at[j].redaction.any || at[j].seal.any;
      const bool cut = j + 1 == s || (upTo.redaction.Before(after[j + 1].redaction) &&
                                      upTo.seal.Before(after[j + 1].seal));
      if (cut) {
        groupHasMarkers.push_back(hasMarkers);
        hasMarkers = false;
        ++g;
      }
    }
    for (Index i = 0; i < n; ++i) {
      if (keys[i].known != known) continue;
      keys[i].group = group[slot(whole[i])];
      const bool mixed = groupHasMarkers[static_cast<Index>(keys[i].group)];
      keys[i].position = mixed ? 0 : rows[i]->position;
    }
  }
  return keys;
}

// The rows of one key, in stored order, put in their final order.
class Block {
 public:
  Block(const NoteOrder& order, const std::vector<const NoteRow*>& rows, std::vector<Index>& items)
      : order_(order), rows_(rows), items_(items) {}

  // Rows of the same place that compare by sequence number alone: no
  // redaction or seal marker (one position then), no docket note, no note
  // that goes before start and stop markers, and not two rows of unknown
  // position with audio times.
  bool BySequenceOnly() const {
    int timedUnknown = 0;
    for (Index i : items_) {
      const NoteRow& r = *rows_[i];
      const BookmarkKind kind = r.Kind();
      if (IsRedactionMarker(kind) || IsSealMarker(kind) || kind == BookmarkKind::DocketNote) {
        return false;
      }
      if (kind == BookmarkKind::Note && (r.flags & Bookmark::kFlagBeforeStartStop) != 0) {
        return false;
      }
      if (r.positionUnknown && r.audTime != 0 && ++timedUnknown > 1) return false;
    }
    return true;
  }

  void SortBySequence() {
    std::stable_sort(items_.begin(), items_.end(), [this](Index a, Index b) {
      return rows_[a]->Sequence() < rows_[b]->Sequence();
    });
  }

  // Each row in stored order moves towards the front while the row before
  // it sorts after it: what the exchange passes give, for any comparison.
  void Insert() {
    for (Index i = 1; i < items_.size(); ++i) {
      for (Index j = i; j > 0 && After(items_[j - 1], items_[j]); --j) {
        std::swap(items_[j - 1], items_[j]);
      }
    }
  }

 private:
  bool After(Index a, Index b) const {
    return order_.Compare(*rows_[a], *rows_[b]) == NoteOrder::kAfter;
  }

  const NoteOrder& order_;
  const std::vector<const NoteRow*>& rows_;
  std::vector<Index>& items_;
};

}  // namespace

int NoteOrder::Compare(const NoteRow& a, const NoteRow& b) const {
  if (a.positionUnknown != b.positionUnknown) return a.positionUnknown ? kBefore : kAfter;
  const BookmarkKind ka = a.Kind();
  const BookmarkKind kb = b.Kind();
  const bool sealA = IsSealMarker(ka);
  const bool sealB = IsSealMarker(kb);
  const auto whole = [this](const NoteRow& r) {
    return TimeStamps::WholeSeconds(format_.Seconds(r.position));
  };

  if (!sealA && !sealB) {
    const bool redA = IsRedactionMarker(ka);
    const bool redB = IsRedactionMarker(kb);
    if (redA && redB) {
      if (a.dataOffset != b.dataOffset) return ThreeWay(a.dataOffset, b.dataOffset);
      if (ka == kb) return kEqual;
      return ka == BookmarkKind::EndRedaction ? kBefore : kAfter;
    }
    if (redA != redB) {
      if (const int c = ThreeWay(whole(a), whole(b)); c != kEqual) return c;
      const BookmarkKind other = redA ? kb : ka;
      const int red = IsBeginMarker(other) || other == BookmarkKind::Unmuted ? kAfter : kBefore;
      return redA ? red : -red;
    }
    if (a.position != b.position) return ThreeWay(a.position, b.position);
    if (a.positionUnknown && b.positionUnknown && a.audTime != 0 && b.audTime != 0) {
      if (const int c = TimeStamps::Compare(a.audTime, b.audTime); c != 0) return c;
    }
    const bool docketA = ka == BookmarkKind::DocketNote;
    const bool docketB = kb == BookmarkKind::DocketNote;
    if (docketA != docketB) {
      const BookmarkKind other = docketA ? kb : ka;
      if (other != BookmarkKind::NoMotion && other != BookmarkKind::StopRecording &&
          other != BookmarkKind::Pause) {
        return docketA ? kBefore : kAfter;
      }
    }
    // A Note with flags bit 3 goes before start and stop markers at its place.
    const auto noteFirst = [](const NoteRow& note, BookmarkKind otherKind) {
      return note.Kind() == BookmarkKind::Note &&
             (note.flags & Bookmark::kFlagBeforeStartStop) != 0 &&
             (otherKind == BookmarkKind::StopRecording ||
              otherKind == BookmarkKind::StartRecording);
    };
    if (noteFirst(a, kb)) return kBefore;
    if (noteFirst(b, ka)) return kAfter;
    return ThreeWay(a.Sequence(), b.Sequence());
  }

  if (sealA && sealB) {
    if (a.dataOffset != b.dataOffset) return ThreeWay(a.dataOffset, b.dataOffset);
    if (ka == kb) return kEqual;
    return ka == BookmarkKind::EndSeal ? kBefore : kAfter;
  }

  if (const int c = ThreeWay(whole(a), whole(b)); c != kEqual) return c;
  const NoteRow& seal = sealA ? a : b;
  const NoteRow& other = sealA ? b : a;
  const int c = seal.audTime != 0 && other.audTime != 0
                    ? TimeStamps::Compare(seal.audTime, other.audTime)
                    : ThreeWay(seal.Sequence(), other.Sequence());
  const BookmarkKind ko = other.Kind();
  const int sealOrder =
      (IsTimeMarker(ko) && c > 0) || ko == BookmarkKind::Unmuted ? kAfter : kBefore;
  return sealA ? sealOrder : -sealOrder;
}

std::vector<std::size_t> NoteOrder::Order(const std::vector<const NoteRow*>& rows) const {
  const Index n = rows.size();
  const std::vector<Key> keys = Keys(rows, format_);
  std::vector<Index> byKey(n);
  for (Index i = 0; i < n; ++i) byKey[i] = i;
  std::stable_sort(byKey.begin(), byKey.end(),
                   [&keys](Index a, Index b) { return keys[a] < keys[b]; });

  // Blocks: runs of one key, each in stored order.
  std::vector<Index> out;
  out.reserve(n);
  for (Index begin = 0; begin < n;) {
    Index end = begin + 1;
    while (end < n && keys[byKey[end]] == keys[byKey[begin]]) ++end;
    std::vector<Index> items(byKey.begin() + static_cast<std::ptrdiff_t>(begin),
                             byKey.begin() + static_cast<std::ptrdiff_t>(end));
    Block block(*this, rows, items);
    if (items.size() > 1) {
      if (block.BySequenceOnly()) {
        block.SortBySequence();
      } else {
        block.Insert();
      }
    }
    out.insert(out.end(), items.begin(), items.end());
    begin = end;
  }
  return out;
}

void NoteOrder::Sort(std::vector<NoteRow>& rows) const {
  std::vector<const NoteRow*> view;
  view.reserve(rows.size());
  for (const NoteRow& r : rows) view.push_back(&r);
  const std::vector<Index> order = Order(view);
  // Each cycle of the permutation is walked once: one row is held aside,
  // the others move straight into their places.
  std::vector<bool> placed(rows.size(), false);
  for (Index start = 0; start < rows.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    NoteRow held = std::move(rows[start]);
    Index place = start;
    for (;;) {
      placed[place] = true;
      const Index from = order[place];
      if (from == start) {
        rows[place] = std::move(held);
        break;
      }
      rows[place] = std::move(rows[from]);
      place = from;
    }
  }
}
