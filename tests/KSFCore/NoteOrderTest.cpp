// The bookmark list's order against the procedure it must reproduce: passes
// of adjacent exchanges until a pass exchanges nothing, at most one pass
// per row. The random lists crowd many kinds into few places, so that the
// comparison is circular in many of them (docket notes, Stop and Start
// markers, notes that go before them, equal positions, redaction and seal
// markers whose data offsets disagree with their seconds).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KSFCore/annotations/NoteOrder.h"
#include "KSFCore/annotations/NotesModel.h"
#include "WinCommon/FileTime.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;

// 1000 bytes per second: whole seconds change every 1000 bytes.
const BookmarkFormat kFormat{1000, 1000, 0};

// The procedure as the list was always sorted (test-only reference).
std::vector<NoteRow> ExchangePasses(std::vector<NoteRow> rows) {
  const NoteOrder order(kFormat);
  const std::size_t n = rows.size();
  for (std::size_t pass = 0; pass < n; ++pass) {
    bool exchanged = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (order.Compare(rows[i], rows[i + 1]) == NoteOrder::kAfter) {
        std::swap(rows[i], rows[i + 1]);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
  return rows;
}

// A stable merge sort by the same comparison, for telling circular lists:
// where the comparison is consistent, the passes give its result.
std::vector<NoteRow> MergeSorted(std::vector<NoteRow> rows) {
  const NoteOrder order(kFormat);
  std::vector<NoteRow> buffer(rows.size());
  for (std::size_t width = 1; width < rows.size(); width *= 2) {
    for (std::size_t lo = 0; lo < rows.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, rows.size());
      const std::size_t hi = std::min(lo + 2 * width, rows.size());
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        buffer[out++] =
            order.Compare(rows[i], rows[j]) == NoteOrder::kAfter ? rows[j++] : rows[i++];
      }
      while (i < mid) buffer[out++] = rows[i++];
      while (j < hi) buffer[out++] = rows[j++];
    }
    rows.swap(buffer);
  }
  return rows;
}

// What a random list draws from: a few places, offsets and audio times, so
// that equal values are common.
struct Mix {
  std::vector<Kind> kinds;
  int places = 6;              // positions: place * spacing + jitter
  std::int64_t spacing = 700;  // bytes
  int jitter = 3;
  int offsets = 8;          // data offsets 0 .. offsets-1 (times 100)
  double unknown = 0.05;    // share of rows of unknown position
  double timed = 0.3;       // share of rows with an audio time
  double beforeFlag = 0.2;  // share of notes with flags bit 3
  int sequences = 0;        // 0: distinct sequence numbers, else drawn from 1..sequences
};

Mix MixOf(const std::vector<Kind>& kinds, int places, std::int64_t spacing = 700, int jitter = 3) {
  Mix mix;
  mix.kinds = kinds;
  mix.places = places;
  mix.spacing = spacing;
  mix.jitter = jitter;
  return mix;
}

std::vector<NoteRow> RandomRows(std::mt19937& random, std::size_t n, const Mix& mix) {
  std::uniform_int_distribution<std::size_t> kind(0, mix.kinds.size() - 1);
  std::uniform_int_distribution<int> place(0, mix.places - 1), jitter(0, mix.jitter),
      offset(0, mix.offsets - 1), seconds(0, 5);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<std::uint32_t> sequences(n);
  for (std::size_t i = 0; i < n; ++i) {
    sequences[i] = mix.sequences == 0 ? static_cast<std::uint32_t>(i + 1)
                                      : std::uniform_int_distribution<std::uint32_t>(
                                            1, static_cast<std::uint32_t>(mix.sequences))(random);
  }
  std::shuffle(sequences.begin(), sequences.end(), random);
  std::vector<NoteRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    NoteRow& r = rows[i];
    const Kind k = mix.kinds[kind(random)];
    r.id = MakeId(k, sequences[i]);
    r.position = place(random) * mix.spacing + jitter(random);
    r.dataOffset = offset(random) * 100;
    if (share(random) < mix.unknown) {
      r.positionUnknown = true;
      r.position = 0;
    }
    if (share(random) < mix.timed)
      r.audTime = filetime::FromUnixSeconds(1700000000 + seconds(random));
    if (k == Kind::Note && share(random) < mix.beforeFlag) r.flags = Bookmark::kFlagBeforeStartStop;
    r.publNote = "row " + std::to_string(i);
  }
  return rows;
}

const std::vector<Kind> kAllKinds = {
    Kind::Note,   Kind::StartRecording, Kind::Resume,       Kind::StopRecording,
    Kind::Pause,  Kind::DocketNote,     Kind::BeginSeal,    Kind::EndSeal,
    Kind::Muted,  Kind::Unmuted,        Kind::AttachedFile, Kind::NoMotion,
    Kind::Motion, Kind::BeginRedaction, Kind::EndRedaction, Kind::Unnamed15};
// The kinds of the circles at one position: notes (some with bit 3),
// docket notes, Stop and Start markers and the markers docket notes let by.
const std::vector<Kind> kPlaceKinds = {Kind::Note,           Kind::Note,  Kind::DocketNote,
                                       Kind::StopRecording,  Kind::Pause, Kind::NoMotion,
                                       Kind::StartRecording, Kind::Muted};

struct Outcome {
  int lists = 0;
  int circular = 0;  // lists the passes leave otherwise than a stable sort
};

// Sorts each list both ways; the rows must come out identical.
Outcome Compare(std::mt19937& random, int lists, std::size_t maxRows, const Mix& mix) {
  Outcome o;
  std::uniform_int_distribution<std::size_t> size(0, maxRows);
  for (int l = 0; l < lists; ++l) {
    const std::vector<NoteRow> stored = RandomRows(random, size(random), mix);
    const std::vector<NoteRow> expected = ExchangePasses(stored);
    std::vector<NoteRow> rows = stored;
    NoteOrder(kFormat).Sort(rows);
    ++o.lists;
    o.circular += MergeSorted(stored) != expected ? 1 : 0;
    if (rows != expected) {
      ADD_FAILURE() << "list " << l << " of " << stored.size() << " rows (" << mix.places
                    << " places) sorts differently";
      return o;
    }
  }
  return o;
}

TEST(NoteOrder, EqualsTheExchangePassesOnRandomLists) {
  std::mt19937 random(20240301);
  struct Case {
    const char* what;
    int lists;
    std::size_t maxRows;
    Mix mix;
  };
  const Mix everything = MixOf(kAllKinds, 6);
  Mix onePlace = MixOf(kPlaceKinds, 1, 700, 0);
  onePlace.unknown = 0.3;
  const Mix crowded = MixOf(kAllKinds, 3, 400, 600);  // seconds shared by many positions
  Mix spread = MixOf(kAllKinds, 400, 997, 900);
  spread.offsets = 2000;
  Mix repeatedSequences = MixOf(kAllKinds, 4);
  repeatedSequences.sequences = 5;
  // Larger blocks than the pairwise check takes: run through their passes.
  const Mix bigPlace = MixOf(kPlaceKinds, 2, 700, 0);
  const std::vector<Case> cases = {
      {"every kind, few places", 1500, 40, everything},
      {"one position", 1500, 20, onePlace},
      {"many positions in few seconds", 800, 60, crowded},
      {"long spread lists", 40, 600, spread},
      {"repeated sequence numbers", 800, 30, repeatedSequences},
      {"blocks of a hundred and more", 30, 300, bigPlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Compare(random, c.lists, c.maxRows, c.mix);
    // Each kind of list must hold circles that change the order.
    EXPECT_GT(o.circular, o.lists / 20);
  }
}

// The order relies on it: a row never sorts after a row that sorts after it.
TEST(NoteOrder, ComparisonIsAntisymmetric) {
  std::mt19937 random(11);
  const NoteOrder order(kFormat);
  for (const Mix& mix : {MixOf(kAllKinds, 3, 400, 600), MixOf(kPlaceKinds, 1, 700, 0)}) {
    for (int l = 0; l < 30; ++l) {
      const std::vector<NoteRow> rows = RandomRows(random, 60, mix);
      for (const NoteRow& a : rows) {
        for (const NoteRow& b : rows) {
          ASSERT_EQ(order.Compare(a, b), -order.Compare(b, a)) << a.id << " " << b.id;
        }
      }
    }
  }
}

// Lists as recordings hold them, with markers and docket notes among many
// notes, stored in random order.
TEST(NoteOrder, EqualsTheExchangePassesOnALongList) {
  std::mt19937 random(7);
  Mix recording = MixOf(kAllKinds, 3000, 431, 400);
  recording.offsets = 1 << 20;
  recording.unknown = 0.01;
  const Outcome o = Compare(random, 3, 3000, recording);
  EXPECT_EQ(o.lists, 3);
}

TEST(NoteOrder, RowsAreMovedNotCopied) {
  std::mt19937 random(3);
  const Mix mix = MixOf(kAllKinds, 20);
  std::vector<NoteRow> rows = RandomRows(random, 300, mix);
  std::vector<std::pair<std::uint32_t, const char*>> texts;
  for (NoteRow& r : rows) {
    r.publNote.append(64, 'x');  // past the short-string buffer: a heap block per row
    texts.emplace_back(r.id, r.publNote.data());
  }
  NoteOrder(kFormat).Sort(rows);
  std::sort(texts.begin(), texts.end());
  for (const NoteRow& r : rows) {
    const auto it =
        std::lower_bound(texts.begin(), texts.end(), std::make_pair(r.id, nullptr),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_NE(it, texts.end());
    EXPECT_EQ(static_cast<const void*>(r.publNote.data()), static_cast<const void*>(it->second));
  }
}

// Finding rows and visible rows by id against their definitions, and
// deleting with an id named twice, one that is a seal marker and one that
// is missing.
TEST(NoteOrder, ModelLooksUpRowsAsItsDefinitionsSay) {
  std::vector<Bookmark> records;
  auto add = [&records](Kind kind, std::uint32_t seq, std::int64_t position, std::int64_t offset) {
    Bookmark b;
    b.idMark = MakeId(kind, seq);
    b.posMark = position;
    b.fPosMark = offset;
    records.push_back(b);
  };
  add(Kind::BeginSeal, 1, 10'000, 10'000);
  add(Kind::EndSeal, 2, 20'000, 20'000);
  for (std::uint32_t s = 3; s < 40; ++s) add(Kind::Note, s, (s * 7919) % 30'000, 0);
  add(Kind::Note, 3, 25'000, 0);  // a second row with id 3
  BookmarkList list;
  list.records = records;
  list.format = kFormat;
  list.UpdateFlags();
  NotesModel m;
  m.Build(list, NotesModel::kAllKinds, 2100);
  ASSERT_FALSE(m.sealAreas().empty());

  for (const NoteRow& r : m.rows()) {
    const auto first = std::find_if(m.rows().begin(), m.rows().end(),
                                    [&r](const NoteRow& x) { return x.id == r.id; });
    EXPECT_EQ(m.Find(r.id), &*first);
    const std::size_t before = static_cast<std::size_t>(
        std::count_if(m.rows().begin(), first, [&m](const NoteRow& x) { return m.IsVisible(x); }));
    EXPECT_EQ(m.VisibleIndex(r.id), before);
    if (m.IsVisible(*first)) {
      EXPECT_EQ(m.VisibleId(before), r.id);
    }
  }
  EXPECT_EQ(m.Find(MakeId(Kind::Note, 99)), nullptr);
  EXPECT_EQ(m.VisibleIndex(MakeId(Kind::Note, 99)), 0u);

  std::vector<std::uint32_t> heard;
  m.SetEditObserver([&heard](NotesModel::Edit, std::uint32_t id) { heard.push_back(id); });
  const std::size_t count = m.rows().size();
  const std::uint32_t three = MakeId(Kind::Note, 3);
  const std::uint32_t seal = MakeId(Kind::BeginSeal, 1);
  m.Delete({three, MakeId(Kind::Note, 5), seal, three, three, MakeId(Kind::Note, 99)});
  EXPECT_EQ(m.rows().size(), count - 3);
  EXPECT_EQ(m.Find(three), nullptr);
  EXPECT_EQ(m.Find(MakeId(Kind::Note, 5)), nullptr);
  EXPECT_NE(m.Find(seal), nullptr);
  EXPECT_EQ(heard, (std::vector<std::uint32_t>{three, MakeId(Kind::Note, 5), three}));
}

}  // namespace
