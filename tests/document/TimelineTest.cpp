// The timeline strip's geometry (time <-> x, zoom about the pointer,
// following the play head, what lies under the pointer) and its marks from
// a recording (ticks, areas with their play modes, the seek refusal that
// matches adding a bookmark).

#include <gtest/gtest.h>

#include <string>

#include "Engine/DecoderFactory.h"
#include "KSFCore/container/KSFFile.h"
#include "WinCommon/COneErrInfo.h"
#include "document/ui/TimelineGeometry.h"
#include "document/ui/TimelineMarks.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "support/TempDir.h"

namespace {

TEST(TimelineGeometry, MapsTimeAndPixelsBothWays) {
  TimelineGeometry g(7200.0, 720.0);
  EXPECT_DOUBLE_EQ(g.XOf(0), 0);
  EXPECT_DOUBLE_EQ(g.XOf(3600), 360);
  EXPECT_DOUBLE_EQ(g.TimeAt(360), 3600);
  EXPECT_DOUBLE_EQ(g.TimeAt(-5), 0);  // clamped to the recording
  EXPECT_DOUBLE_EQ(g.TimeAt(1000), 7200);
  EXPECT_DOUBLE_EQ(g.SecondsPerPixel(), 10);
  g.SetWidth(1440);  // wider: the same stretch
  EXPECT_DOUBLE_EQ(g.TimeAt(720), 3600);

  // Nothing to show: no division by zero, everything at 0.
  TimelineGeometry empty(0.0, 500.0);
  EXPECT_DOUBLE_EQ(empty.XOf(10), 0);
  EXPECT_DOUBLE_EQ(empty.TimeAt(250), 0);
  empty.Wheel(250, 3);
  EXPECT_DOUBLE_EQ(empty.Zoom(), 1.0);
}

TEST(TimelineGeometry, ZoomKeepsThePointUnderThePointerAndStaysInside) {
  TimelineGeometry g(1000.0, 500.0);
  const double under = g.TimeAt(100);
  g.Wheel(100, 2);  // in
  EXPECT_NEAR(g.Zoom(), 1.25 * 1.25, 1e-9);
  EXPECT_NEAR(g.TimeAt(100), under, 1e-9);
  g.Wheel(100, -2);  // and out again
  EXPECT_NEAR(g.Zoom(), 1.0, 1e-9);
  EXPECT_NEAR(g.Start(), 0, 1e-9);

  // Zooming in at the right edge, then out at the left: the stretch never
  // leaves the recording.
  g.ZoomAt(500, 10);
  EXPECT_NEAR(g.Start() + g.Span(), 1000, 1e-9);
  g.ZoomAt(0, 0.5);
  EXPECT_GE(g.Start(), 0);
  EXPECT_LE(g.Start() + g.Span(), 1000 + 1e-9);

  // At most down to the narrowest span; out at most to all of it.
  g.ZoomAt(250, 1e6);
  EXPECT_NEAR(g.Span(), TimelineGeometry::kMinSpanSeconds, 1e-9);
  g.ZoomAt(250, 1e-6);
  EXPECT_NEAR(g.Span(), 1000, 1e-9);
  // A recording shorter than the narrowest span cannot be zoomed.
  TimelineGeometry shortOne(3.0, 300.0);
  shortOne.Wheel(150, 5);
  EXPECT_NEAR(shortOne.Span(), 3.0, 1e-9);
}

TEST(TimelineGeometry, FollowsThePlayHeadByPages) {
  TimelineGeometry g(1000.0, 500.0);
  EXPECT_FALSE(g.Follow(900));  // everything is shown
  g.ZoomAt(0, 10);              // 0 ... 100 s
  EXPECT_FALSE(g.Follow(50));
  EXPECT_TRUE(g.Follow(150));
  EXPECT_NEAR(g.Start(), 140, 1e-9);  // a tenth of the span before it
  EXPECT_TRUE(g.Follow(995));
  EXPECT_NEAR(g.Start(), 900, 1e-9);  // not past the end
  g.Scroll(-100);                     // 0.2 s a pixel
  EXPECT_NEAR(g.Start(), 880, 1e-9);
  g.Scroll(-100000);
  EXPECT_NEAR(g.Start(), 0, 1e-9);
}

TEST(TimelineGeometry, FindsTheNearestTickAndTheStretchUnderThePointer) {
  TimelineGeometry g(100.0, 1000.0);  // 10 px a second
  const std::vector<double> ticks = {10.0, 10.4, 50.0};
  EXPECT_EQ(g.TickAt(101, ticks), std::optional<std::size_t>(0));
  EXPECT_EQ(g.TickAt(103, ticks), std::optional<std::size_t>(1));  // 104 is nearer
  EXPECT_EQ(g.TickAt(500 + TimelineGeometry::kTickSlop, ticks), std::optional<std::size_t>(2));
  EXPECT_FALSE(g.TickAt(500 + TimelineGeometry::kTickSlop + 0.5, ticks));
  EXPECT_FALSE(g.TickAt(300, {}));

  const std::vector<TimelineGeometry::Stretch> stretches = {{20, 30}, {25, 40}};
  EXPECT_EQ(g.StretchAt(200, stretches), std::optional<std::size_t>(0));
  EXPECT_EQ(g.StretchAt(350, stretches), std::optional<std::size_t>(1));
  EXPECT_FALSE(g.StretchAt(400, stretches));  // the end is not inside
}

TEST(TimelineMarks, TicksAreasAndTheSeekRuleOfARecording) {
  TempDir dir;
  const std::string path = dir.File("marks.ksf");
  RecordingWriter writer;
  std::string error;
  ASSERT_TRUE(SynthDescription::Apply(R"({
    "version": {"major": 27, "minor": 0},
    "audio": {"duration": 60, "indexStep": 1},
    "bookmarks": [
      {"kind": "note", "at": 5, "note": "Opening\r\nsecond line", "color": "3060C0"},
      {"kind": "beginSeal", "at": 10}, {"kind": "note", "at": 12, "note": "hidden"},
      {"kind": "endSeal", "at": 20},
      {"kind": "beginRedaction", "at": 30, "playMode": "black"}, {"kind": "endRedaction", "at": 35},
      {"kind": "beginRedaction", "at": 40, "playMode": "skip"},
      {"kind": "note", "at": 50, "note": "Closing"}]
  })",
                                      writer, &error) &&
              writer.WriteFile(path, &error))
      << error;
  COneErrInfo err;
  std::unique_ptr<AudioDecoder> decoder = DecoderFactory::CreateDecoderForPath(path, &err);
  ASSERT_TRUE(decoder) << err.GetReport();
  const KSFFile& file = *decoder->RecordingFile();
  const TimelineMarks m = TimelineMarks::From(file);

  // The notes outside the seal, with their colours and first lines; the
  // note inside the seal is not listed, so it has no tick either.
  ASSERT_EQ(m.Ticks().size(), 2u);
  EXPECT_NEAR(m.Ticks()[0].seconds, 5, 0.01);
  EXPECT_EQ(m.Ticks()[0].color, 0xC06030);
  EXPECT_EQ(m.Ticks()[0].text, "Opening");
  EXPECT_EQ(m.Ticks()[1].text, "Closing");
  EXPECT_EQ(m.Ticks()[1].color, -1);
  EXPECT_EQ(m.TickSeconds().size(), 2u);

  ASSERT_EQ(m.Seals().size(), 1u);
  EXPECT_NEAR(m.Seals()[0].from, 10, 0.01);
  EXPECT_NEAR(m.Seals()[0].to, 20, 0.01);
  ASSERT_EQ(m.Redactions().size(), 2u);
  EXPECT_EQ(m.Redactions()[0].mode, PlayMode::Black);
  EXPECT_NEAR(m.Redactions()[0].stretch.to, 35, 0.01);
  // An open redaction runs to the end.
  EXPECT_EQ(m.Redactions()[1].mode, PlayMode::Skip);
  EXPECT_NEAR(m.Redactions()[1].stretch.to, file.Duration(), 0.01);

  // Seeking is refused where adding a bookmark is: both ends of the seal
  // included, a second later allowed.
  for (const double t : {9.0, 10.0, 15.0, 20.0, 21.0, 32.0}) {
    EXPECT_EQ(m.SeekRefused(t), file.Plan().PlacementRefused(t)) << t;
  }
  EXPECT_TRUE(m.SeekRefused(15.0));
  EXPECT_TRUE(m.SeekRefused(20.0));
  EXPECT_FALSE(m.SeekRefused(21.0));
  EXPECT_FALSE(m.SeekRefused(32.0));  // a redaction is no seal
}

}  // namespace
