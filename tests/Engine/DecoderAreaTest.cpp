// What the decoder leaves out and what it plays: seal areas and redactions
// to skip are never decoded (the output lacks their time, and each jump is
// reported as a skip range); Black, Play and Distort redactions are heard.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "AreaRecording.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "WinCommon/COneErrInfo.h"
#include "support/TempDir.h"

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
  while (std::uint32_t n = d->ReadFrames(list, 512)) {
    out.insert(out.end(), list[0].data, list[0].data + n);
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
