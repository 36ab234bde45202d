// What the decoder leaves out and what it plays: seal areas and redactions
// to skip are never decoded (the output lacks their time, and each jump is
// reported, as a skip range and as an area jump); Black, Play and Distort
// redactions are heard. The player moves its position over each jump when
// the output reaches it, with nothing flushed, lost or repeated.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "AreaRecording.h"
#include "Engine/AudioPlayer.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/areas/PlayTags.h"
#include "KSFCore/container/KSFFile.h"
#include "WinCommon/COneErrInfo.h"
#include "platform/NullOutput.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// The decoder of the area recording, at its first frame; null on failure.
std::unique_ptr<AudioDecoder> OpenAtStart(const TempDir& dir) {
  COneErrInfo err;
  std::unique_ptr<AudioDecoder> d =
      DecoderFactory::CreateDecoderForPath(arearec::Write(dir.Path().string()), &err);
  EXPECT_TRUE(d) << err.GetReport();
  if (d && d->JumpToFrame(0) != 0) {
    ADD_FAILURE() << "cannot seek to the first frame";
    return nullptr;
  }
  return d;
}

TEST(DecoderAreas, SealAndSkipAreasAreLeftOutOtherRedactionsAreHeard) {
  TempDir dir;
  std::unique_ptr<AudioDecoder> d = OpenAtStart(dir);
  ASSERT_TRUE(d);

  // Read as the player does, a little at a time, taking each jump as it
  // is reported.
  PcmBufferList list(d->Format(), 512);
  std::vector<float> out;
  std::vector<std::pair<double, double>> jumps;
  std::vector<std::pair<std::int64_t, std::int64_t>> frameJumps;
  while (std::uint32_t n = d->ReadFrames(list, 512)) {
    out.insert(out.end(), list[0].data, list[0].data + n);
    for (AudioDecoder::AreaJump j; d->TakeAreaJump(&j);) frameJumps.emplace_back(j.from, j.to);
    double from = -1, to = 0;
    d->GetSkipRange(&from, &to);
    if (from != -1.0) {
      jumps.emplace_back(from, to);
      d->SetSkipRange(-1.0, 0.0);
    }
  }

  const std::vector<int> heard = arearec::HeardSegments();
  ASSERT_EQ(out.size(), heard.size() * arearec::kSegmentSamples)
      << "exactly the sealed and skipped half seconds are missing";
  for (std::size_t j = 0; j < heard.size(); ++j) {
    EXPECT_EQ(arearec::SegmentHeard(out, static_cast<int>(j)), heard[j]) << "output segment " << j;
  }
  const std::vector<std::pair<double, double>> expected = {{arearec::kSealFrom, arearec::kSealTo},
                                                           {arearec::kSkipFrom, arearec::kSkipTo}};
  EXPECT_EQ(jumps, expected);
  // In frames as the position counts them: the second jump starts where
  // the first one's end plus the half second heard after it puts it.
  const std::vector<std::pair<std::int64_t, std::int64_t>> expectedFrames = {{8000, 12000},
                                                                             {16000, 20000}};
  EXPECT_EQ(frameJumps, expectedFrames);
}

// An edit of the areas on the main thread reaches the decoder thread with
// AnnotationsChanged: until then the decoder keeps the areas it had, from
// its next packet on it obeys the new ones.
TEST(DecoderAreas, EditedPlayModesAreObeyedOnceHandedOver) {
  TempDir dir;
  std::unique_ptr<AudioDecoder> d = OpenAtStart(dir);
  ASSERT_TRUE(d);
  auto* ksf = dynamic_cast<KSFDecoder*>(d.get());
  ASSERT_NE(ksf, nullptr);
  KSFFile& file = *ksf->RecordingFile();
  auto decodeAll = [&] {
    EXPECT_EQ(d->JumpToFrame(0), 0);
    PcmBufferList list(d->Format(), 512);
    std::size_t frames = 0;
    while (std::uint32_t n = d->ReadFrames(list, 512)) frames += n;
    return frames;
  };
  const std::size_t before = decodeAll();
  ASSERT_EQ(before, arearec::HeardSegments().size() * arearec::kSegmentSamples);

  // The Play redaction (segment 7) becomes Skip, the Skip one (segment 4) Play.
  std::uint32_t skipped = 0, played = 0;
  for (const NoteRow& row : file.Notes().rows()) {
    if (row.Kind() != BookmarkKind::BeginRedaction) continue;
    if (row.playMode == static_cast<std::int32_t>(PlayMode::Skip)) skipped = row.id;
    if (row.playMode == static_cast<std::int32_t>(PlayMode::Play)) played = row.id;
  }
  ASSERT_NE(skipped, 0u);
  ASSERT_NE(played, 0u);
  ASSERT_TRUE(file.Notes().SetPlayMode(skipped, static_cast<std::int32_t>(PlayMode::Play)));
  ASSERT_TRUE(file.Notes().SetPlayMode(played, static_cast<std::int32_t>(PlayMode::Skip)));
  EXPECT_FALSE(file.Notes().SetPlayMode(played, 9)) << "no such mode";
  EXPECT_EQ(decodeAll(), before) << "the decoder's areas change only when handed over";

  // Two areas swapped their modes: as much is heard, but not the same.
  ksf->AnnotationsChanged();
  PcmBufferList list(d->Format(), 4 * arearec::kRate);
  ASSERT_EQ(d->JumpToFrame(0), 0);
  std::vector<float> out;
  while (std::uint32_t n = d->ReadFrames(list, 512)) out.insert(out.end(), list[0].data, list[0].data + n);
  const std::vector<int> expected = {0, 1, 3, 4, 5, 6, 8, 9};
  ASSERT_EQ(out.size(), expected.size() * arearec::kSegmentSamples);
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(arearec::SegmentHeard(out, static_cast<int>(j)), expected[j]) << "segment " << j;
  }
}

// The device hears a number of frames and stalls: the position is where
// those frames end in the recording, past every area jumped on the way,
// and what it heard is the decoded stream without a gap or a repeat.
TEST(DecoderAreas, ThePlayerPassesOverAreasWhenTheOutputReachesThem) {
  TempDir dir;
  RecordingLog log;
  const std::string path = arearec::Write(dir.Path().string());
  struct Case {
    std::int64_t heard;
    std::int64_t position;
  };
  // 10000 frames: 0-1.0 s, then 0.25 s after the seal area (1.5 s). 14000:
  // 0.25 s after the skipped redaction too (2.5 s). 7000: before both.
  for (const Case c : {Case{7000, 7000}, Case{10000, 14000}, Case{14000, 22000}}) {
    NullOutput::Options options;
    options.cycleFrames = 100;
    options.stallAfterFrames = c.heard;
    options.captureFrames = static_cast<std::size_t>(c.heard);
    auto output = std::make_unique<NullOutput>(options);
    NullOutput* null = output.get();
    AudioPlayer player(std::move(output), &log);
    COneErrInfo err;
    std::unique_ptr<AudioDecoder> d = DecoderFactory::CreateDecoderForPath(path, &err, &log);
    ASSERT_TRUE(d) << err.GetReport();
    ASSERT_TRUE(player.Enqueue(std::move(d)));
    ASSERT_TRUE(WaitFor([&] { return player.PositionFrame() != -1; }));
    ASSERT_TRUE(player.SeekToFrameNumber(0));
    ASSERT_TRUE(WaitFor([&] { return !player.SeekPending() && player.FramesBuffered() >= c.heard; }));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return null->Stalled(); }));
    ASSERT_TRUE(WaitFor([&] { return player.PositionFrame() == c.position; }, 2000))
        << "heard " << c.heard << ": position " << player.PositionFrame();
    player.Stop();

    const std::vector<float> heard = null->Captured(0);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(c.heard));
    const std::vector<int> segments = arearec::HeardSegments();
    for (int j = 0; (j + 1) * arearec::kSegmentSamples <= c.heard; ++j) {
      EXPECT_EQ(arearec::SegmentHeard(heard, j), segments[static_cast<std::size_t>(j)])
          << "heard " << c.heard << ", output segment " << j;
    }
  }
}

// Decoding runs ahead of playback: both areas are jumped before playback
// reaches the first. The one reported is the first, which the window takes
// (seeking to its end); the second is reported when decoding meets it again.
TEST(DecoderAreas, TheFirstJumpStaysReportedUntilItIsTaken) {
  TempDir dir;
  std::unique_ptr<AudioDecoder> d = OpenAtStart(dir);
  ASSERT_TRUE(d);
  PcmBufferList list(d->Format(), 4 * arearec::kRate);
  ASSERT_GT(d->ReadFrames(list, 3 * arearec::kRate), 0u);
  double from = -1, to = 0;
  d->GetSkipRange(&from, &to);
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(arearec::kSealFrom, arearec::kSealTo));

  d->SetSkipRange(-1.0, 0.0);
  const auto end = static_cast<std::int64_t>(arearec::kSealTo * arearec::kRate);
  ASSERT_EQ(d->JumpToFrame(end), end);
  ASSERT_GT(d->ReadFrames(list, 2 * arearec::kRate), 0u);
  d->GetSkipRange(&from, &to);
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(arearec::kSkipFrom, arearec::kSkipTo));
}

}  // namespace
