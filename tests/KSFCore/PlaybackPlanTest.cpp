// The playback plan: seal areas that reading jumps over, redaction areas
// with the play mode their begin marker's note carries, the bookmark
// placement test, and the channels and streams of remote participants as
// they join and leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/areas/PlaybackPlan.h"
#include "KSFCore/conference/ParticipantList.h"
#include "KSFCore/container/ItemTree.h"

namespace {

using Kind = BookmarkKind;
using Span = PlaybackPlan::Span;
using bookmark_kind::MakeId;

// One byte of decoded stream per sample, 8000 per second.
const BookmarkFormat kFormat{8000, 8000, 0};
// Open areas (a seal or skip with no end) reach this size in the expectations below.
constexpr std::uint64_t kDataSize = 1'000'000;

// The sample position is the time at kFormat's 8000 samples per second, so 10 s becomes 80000. The
// data offset is set separately, which lets the tests place time and data independently.
Bookmark Marker(Kind kind, std::uint32_t seq, double seconds, std::int64_t dataOffset) {
  Bookmark b;
  b.idMark = MakeId(kind, seq);
  b.posMark = static_cast<std::int64_t>(seconds * 8000);
  b.fPosMark = dataOffset;
  return b;
}

// Plays the whole chain a reader uses: flags are updated on the list, a notes model is built with
// all kinds at the given file version (default 2100), then the plan gets the data size and the
// areas.
PlaybackPlan PlanOf(const std::vector<Bookmark>& records, int version = 2100) {
  BookmarkList list;
  list.records = records;
  list.format = kFormat;
  list.UpdateFlags();
  NotesModel model;
  model.Build(list, NotesModel::kAllKinds, version);
  PlaybackPlan plan;
  plan.SetDataSize(kDataSize);
  plan.SetAreas(model);
  return plan;
}

// Each case lists markers and probes of data offsets with the span expected there, if any. Spans
// are half-open: in [100,300) offset 299 is inside and 300 is not.
TEST(PlaybackPlanSeal, AreasFromMarkers) {
  struct Case {
    const char* what;
    std::vector<Bookmark> markers;
    std::vector<std::pair<std::uint64_t, std::optional<Span>>> probes;
  };
  // The offset doubles as milliseconds for the marker's time, so offset 100 sits at 0.1 s, sample
  // position 800.
  const auto B = [](std::uint32_t seq, std::int64_t off) {
    return Marker(Kind::BeginSeal, seq, off / 1000.0, off);
  };
  const auto E = [](std::uint32_t seq, std::int64_t off) {
    return Marker(Kind::EndSeal, seq, off / 1000.0, off);
  };
  // In the crossing case B100, B200, E300 and E400, each begin takes the next end after its own
  // offset that no earlier begin took. That gives [100,300) and [200,400), and a probe at 150
  // finds the first.
  const std::vector<Case> cases = {
      {"a seal without its end seals to the end of the recording",
       {B(1, 100)},
       {{99, std::nullopt}, {100, Span{100, kDataSize}}, {kDataSize - 1, Span{100, kDataSize}}}},
      {"begin and end at one data offset make no area", {B(1, 100), E(2, 100)}, {{100, {}}}},
      {"a later end closes the area",
       {B(1, 100), E(2, 300)},
       {{100, Span{100, 300}}, {299, Span{100, 300}}, {300, std::nullopt}}},
      {"an end at the begin's own offset is the begin's, not a later one",
       {B(1, 100), E(2, 100), E(3, 300)},
       {{100, std::nullopt}, {200, std::nullopt}}},
      {"the last area finds its end too",
       {B(1, 100), E(2, 200), B(3, 300), E(4, 400)},
       {{150, Span{100, 200}}, {250, std::nullopt}, {350, Span{300, 400}}, {400, std::nullopt}}},
      {"a begin inside an area without an end of its own leaves a later begin open",
       {B(1, 100), B(2, 150), E(3, 200), B(4, 300)},
       {{120, Span{100, 200}}, {250, std::nullopt}, {300, Span{300, kDataSize}}}},
      {"two begins and two ends pair by data offset",
       {B(1, 100), B(2, 200), E(3, 300), E(4, 400)},
       {{150, Span{100, 300}}, {350, Span{200, 400}}}},
  };
  for (const Case& c : cases) {
    const PlaybackPlan plan = PlanOf(c.markers);
    for (const auto& [offset, span] : c.probes) {
      EXPECT_EQ(plan.SealAreaAt(offset), span) << c.what << " at " << offset;
    }
  }
  // Before 5.00 seal markers seal nothing.
  EXPECT_FALSE(PlanOf({B(1, 100), E(2, 300)}, 499).SealAreaAt(150));
}

TEST(PlaybackPlanSeal, PlacementRefusedUpToTheEndSecond) {
  const PlaybackPlan plan =
      PlanOf({Marker(Kind::BeginSeal, 1, 10, 100), Marker(Kind::EndSeal, 2, 20, 200)});
  struct Case {
    double seconds;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{9.4, false},
                                         {9.6, true},  // rounds to the begin second
                                         {15, true},
                                         {20, true},  // the end second itself
                                         {20.4, true},
                                         {21, false}}) {
    EXPECT_EQ(plan.PlacementRefused(c.seconds), c.refused) << c.seconds;
  }
  EXPECT_TRUE(PlanOf({Marker(Kind::BeginSeal, 1, 10, 100)}).PlacementRefused(1e6));
}

// A "mark" chunk with one redaction from 1 s (data offset 1000) to 2 s
// (2000) whose begin marker's note is `note`.
std::vector<std::uint8_t> RedactionChunk(const std::string& note) {
  // Builds a "bm" element for each marker with its id, sample position and data offset. PUBLNOTE
  // is set only for a non-empty note, so the end marker carries none. At 8000 samples per second,
  // 8000 and 16000 samples are 1 s and 2 s.
  ItemTree t;
  t.NewDocument();
  const auto add = [&](Kind kind, std::uint32_t seq, std::int64_t samples, std::int64_t offset,
                       const std::string& text) {
    const ItemTree::Element bm = t.AddElement(t.Root(), "bm");
    t.SetInt(bm, "IDMARK", static_cast<std::int32_t>(MakeId(kind, seq)));
    t.SetInt64(bm, "POSMARK", samples);
    t.SetInt64(bm, "FPOSMARK", offset);
    if (!text.empty()) t.SetString(bm, "PUBLNOTE", text);
  };
  add(Kind::BeginRedaction, 1, 8000, 1000, note);
  add(Kind::EndRedaction, 2, 16000, 2000, "");
  return *t.SaveChunk("mark", false);
}

// A note without a mode tag reads as Skip. On write-back only the tags survive for a note whose
// rest is empty: "Begin Redaction <play_black>" comes back as "<play_black>..." with no text.
// Every written note gains a parameter tag.
TEST(PlaybackPlanRedaction, ModeFromTheNoteAndTheTagsWrittenBack) {
  struct Case {
    std::string stored;
    PlayMode mode;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"x <play_omit>", PlayMode::Skip, "x <play_skip><play_dist_prm[ach0 ]>"},
      {"witness", PlayMode::Skip, "witness <play_skip><play_dist_prm[ach0 ]>"},
      {"Begin Redaction <play_black>", PlayMode::Black, "<play_black><play_dist_prm[ach0 ]>"},
      {"<play_play>", PlayMode::Play, "<play_play><play_dist_prm[ach0 ]>"},
      // A stream index beyond range is dropped.
      {"<play_dist><play_dist_prm[vstrm40 use1 area0 rect(L1 T2 W3 H4 )][ach5 ]>",
       PlayMode::Distort, "<play_dist><play_dist_prm[ach5 ]>"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> chunk = RedactionChunk(c.stored);
    BookmarkList list;
    ASSERT_TRUE(list.Read(chunk.data(), chunk.size(), 2100, kFormat, nullptr)) << c.stored;
    NotesModel model;
    model.Build(list, NotesModel::kAllKinds, 2100);
    PlaybackPlan plan;
    plan.SetDataSize(kDataSize);
    plan.SetAreas(model);

    // A lookup inside the area gives the note's mode marked as inside. Outside, it gives the
    // default ModeAt, and the area [1000,2000) is half-open.
    const PlaybackPlan::ModeAt inside{c.mode, true};
    EXPECT_EQ(plan.PlayModeAt(999), PlaybackPlan::ModeAt{}) << c.stored;
    EXPECT_EQ(plan.PlayModeAt(1000), inside) << c.stored;
    EXPECT_EQ(plan.PlayModeAt(1999), inside) << c.stored;
    EXPECT_EQ(plan.PlayModeAt(2000), PlaybackPlan::ModeAt{}) << c.stored;
    // Time lookups work in whole seconds. 1.4 s falls in second 1 and is inside, while 1.96 s
    // counts as second 2, the end marker's second, and is outside.
    EXPECT_EQ(plan.PlayModeAtTime(1.4), inside) << c.stored;
    EXPECT_EQ(plan.PlayModeAtTime(1.96), PlaybackPlan::ModeAt{}) << c.stored;  // second 2
    // Only a Skip area yields a skip span. Other modes report their mode and no span.
    EXPECT_EQ(plan.SkipAreaAt(1500).has_value(), c.mode == PlayMode::Skip) << c.stored;

    std::vector<std::uint8_t> written;
    // The model is turned back into a bookmark list, written as a chunk and parsed again. The
    // first "bm" element is taken as the begin marker, whose note holds the rewritten tags.
    ASSERT_TRUE(model.ToBookmarkList().Write(2100, written, nullptr, nullptr));
    ItemTree t;
    ASSERT_TRUE(t.ParseChunk(written.data(), written.size()));
    const ItemTree::Element begin = t.FindElement(t.Root(), "bm");
    EXPECT_EQ(t.GetString(begin, "PUBLNOTE"), c.written) << c.stored;
  }
}

// playMode holds the numbers Parse gives: 2 for skip and 3 for black. The skip area [1000,2000)
// and the black area [1500,3000) overlap between 1500 and 2000, and the open skip from 9000 has no
// end marker.
TEST(PlaybackPlanRedaction, SkipSpansAndTheFirstAreaDecides) {
  Bookmark skip = Marker(Kind::BeginRedaction, 1, 1, 1000);
  skip.playMode = 2;
  Bookmark black = Marker(Kind::BeginRedaction, 2, 1.5, 1500);
  black.playMode = 3;
  Bookmark open = Marker(Kind::BeginRedaction, 5, 10, 9000);
  open.playMode = 2;
  const PlaybackPlan plan = PlanOf({skip, black, Marker(Kind::EndRedaction, 3, 2, 2000),
                                    Marker(Kind::EndRedaction, 4, 3, 3000), open});
  EXPECT_EQ(plan.SkipAreaAt(1200), (Span{1000, 2000}));
  // 2500 lies only in the Black area: no skip, the picture is replaced.
  EXPECT_FALSE(plan.SkipAreaAt(2500));
  EXPECT_EQ(plan.PlayModeAt(2500).mode, PlayMode::Black);
  EXPECT_FALSE(PlaybackPlan::ShowsPicture(plan.PlayModeAt(2500).mode));
  // At 3000 both areas have ended, so the default mode applies and the picture is shown.
  EXPECT_TRUE(PlaybackPlan::ShowsPicture(plan.PlayModeAt(3000).mode));
  // An open Skip area skips to the end of the data.
  EXPECT_EQ(plan.SkipAreaAt(9000), (Span{9000, kDataSize}));
}

// A participant whose phases (data offset, begin?) switch `channels` and
// `streams` on and off; one sample = one data byte = 1/8000 s here.
ParticipantRecord Attendee(std::uint32_t id, std::uint32_t channels, std::uint32_t streams,
                           std::vector<std::pair<std::int64_t, bool>> phases) {
  // One sample is one data byte here, so each phase's sample position equals its data offset. Only
  // begin phases (type 1) carry the channel and stream masks, and leave phases (type 0) keep
  // default masks.
  ParticipantRecord r;
  r.id = id;
  r.hasType = true;
  r.channels.push_back({channels, streams, "", "", ""});
  for (const auto& [offset, begin] : phases) {
    ParticipantRecord::Phase p;
    p.samples = offset;
    p.dataOffset = offset;
    p.type = begin ? 1 : 0;
    if (begin) {
      p.audioMask = channels;
      p.videoMask = streams;
    }
    r.phases.push_back(p);
  }
  return r;
}

// Participants get their own plan with the same data size and format as the area plans.
PlaybackPlan PlanOf(std::vector<ParticipantRecord> records) {
  ParticipantList list;
  list.Build(std::move(records), kFormat);
  PlaybackPlan plan;
  plan.SetDataSize(kDataSize);
  plan.SetParticipants(list);
  return plan;
}

// The mask at an offset is the OR of the channels of everyone joined there. At 16000 it is 0x10 |
// 0x60 = 0x70, and at 24000 it is 0x60 once participant 1 has left. A join offset counts as inside
// and a leave offset as outside, and the last state holds past the data size.
TEST(PlaybackPlanParticipants, ChannelMaskAsParticipantsJoinAndLeave) {
  // One joins at 8000 and leaves at 24000, then rejoins at 40000 until
  // 48000; another joins at 16000 and stays.
  const PlaybackPlan plan =
      PlanOf({Attendee(1, 0x10, 0, {{8000, true}, {24000, false}, {40000, true}, {48000, false}}),
              Attendee(2, 0x60, 0, {{16000, true}})});
  struct Case {
    std::uint64_t offset;
    std::uint32_t mask;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {7999, 0},
                                         {8000, 0x10},
                                         {16000, 0x70},
                                         {23999, 0x70},
                                         {24000, 0x60},
                                         {40000, 0x70},
                                         {48000, 0x60},
                                         {kDataSize * 4, 0x60}}) {
    EXPECT_EQ(plan.ParticipantMaskAt(c.offset), c.mask) << c.offset;
  }
}

// Stream numbers are bit positions in the video mask: 0x4 is stream 2 (the judge) and 0x8 is
// stream 3 (the clerk). The judge is active from 8000 to 24000 samples, that is 1 s to 3 s, and
// again from 5 s to 6 s. Stream 1 is in no mask, and stream 40 lies beyond the 32-bit mask.
TEST(PlaybackPlanParticipants, StreamActivityAndFormat) {
  VideoStreamDesc small;
  small.width = 320;
  VideoStreamDesc large;
  large.width = 640;
  VideoStreamDesc own;
  own.width = 160;
  ParticipantRecord judge =
      Attendee(1, 0x1, 0x4, {{8000, true}, {24000, false}, {40000, true}, {48000, false}});
  judge.phases[0].stream = small;
  judge.phases[2].stream = large;
  ParticipantRecord clerk = Attendee(2, 0x2, 0x8, {{8000, true}, {16000, false}});
  clerk.stream = own;  // its phases carry no information of their own
  const PlaybackPlan plan = PlanOf({judge, clerk});

  struct Active {
    std::uint32_t stream;
    double seconds;
    bool active;
  };
  for (const Active& c : std::vector<Active>{{2, 0.999, false},
                                             {2, 1.0, true},
                                             {2, 2.9999, true},
                                             {2, 3.0, false},  // between the areas
                                             {2, 5.5, true},
                                             {3, 1.5, true},
                                             {3, 2.0, false},
                                             {1, 1.5, false},
                                             {40, 1.5, false}}) {
    EXPECT_EQ(plan.StreamActiveAt(c.stream, c.seconds), c.active)
        << c.stream << " at " << c.seconds;
  }

  // The format is looked up by data offset, from the phase active there: 320 wide in the first
  // phase and 640 in the second. Between the phases there is none. The clerk's record-level
  // description serves when its phases carry none.
  ASSERT_NE(plan.StreamFormatAt(2, 8000), nullptr);
  EXPECT_EQ(plan.StreamFormatAt(2, 8000)->width, 320);
  ASSERT_NE(plan.StreamFormatAt(2, 47999), nullptr);
  EXPECT_EQ(plan.StreamFormatAt(2, 47999)->width, 640);
  EXPECT_EQ(plan.StreamFormatAt(2, 30000), nullptr);
  ASSERT_NE(plan.StreamFormatAt(3, 9000), nullptr);
  EXPECT_EQ(plan.StreamFormatAt(3, 9000)->width, 160);
}

}  // namespace
