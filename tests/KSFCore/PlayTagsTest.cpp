// The play tags of a redaction note and the distortion parameter text:
// reading the tags the recorder writes, writing them back, and the entries
// that are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KSFCore/areas/DistortionParams.h"
#include "KSFCore/areas/PlayTags.h"

namespace {

// Each case pairs a stored note with the play mode Parse reports and the note left once the tags
// are taken out. A note with no tag, or with a tag lacking its closing '>', keeps mode 2 and its
// text unchanged. Only the first mode tag found is removed: "a <play_play> b <play_skip>" gives
// mode 1 and keeps the later tag, leaving two spaces where the first one was.
TEST(PlayTags, ModesAndNotesAsRead) {
  struct Case {
    std::string note;
    std::int32_t mode;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"Begin Redaction <play_black>", 3, ""},
      {"witness name <play_omit>", 2, "witness name"},
      {"<play_empty>", 3, ""},
      {"x <play_dist><play_dist_prm[ach3 ]>\r\n", 4, "x"},
      {"a <play_play> b <play_skip>", 1, "a  b <play_skip>"},  // only the first found tag
      {"no tags", 2, "no tags"},
      {"keep <play_dist_prm[ach3 ]", 2, "keep <play_dist_prm[ach3 ]"},  // no closing '>'
  };
  for (const Case& c : cases) {
    // The parameter tag and the trailing "\r\n" go with the mode tag, so "x
    // <play_dist><play_dist_prm[ach3 ]>\r\n" leaves just "x".
    const PlayTags::Parsed p = PlayTags::Parse(c.note);
    EXPECT_EQ(p.playMode, c.mode) << c.note;
    EXPECT_EQ(p.note, c.rest) << c.note;
  }
}

// Append writes the note, a space, the tag for the mode, then the parameter tag. Mode 2 is written
// as <play_skip> even when it was read from <play_omit>. An empty note gets no leading space. An
// unknown mode such as 9 writes no mode tag but still writes the parameter tag. Default parameters
// come out as "[ach0 ]".
TEST(PlayTags, WrittenBackWithTheModeTagAndTheParameterTag) {
  const PlayTags::Parsed omit = PlayTags::Parse("note <play_omit>");
  EXPECT_EQ(PlayTags::Append(omit.note, omit.playMode, omit.params),
            "note <play_skip><play_dist_prm[ach0 ]>");
  EXPECT_EQ(PlayTags::Append("", 2, DistortionParams{}), "<play_skip><play_dist_prm[ach0 ]>");
  EXPECT_EQ(PlayTags::Append("n", 9, DistortionParams{}), "n <play_dist_prm[ach0 ]>");
}

TEST(DistortionParams, FirstFormatTextAndReading) {
  DistortionParams p;
  // Stream 0 is in use with rectangle left 10, top 20, width 100 and height 50, and area 0.
  p.streams[0] = {true, 10, 20, 100, 50, 0, {}};
  p.channelMask = 0x3FFFFFFF;
  p.audioFlag = true;
  const std::string text = p.Text();
  // The audio flag is bit 31 of the ach value: 0x3FFFFFFF is 1073741823, and adding 0x80000000
  // gives 3221225471.
  EXPECT_EQ(text, "[vstrm0 use1 area0 rect(L10 T20 W100 H50 )][ach3221225471 ]");
  EXPECT_EQ(DistortionParams::Parse(text), p);

  // An index outside 0..31 is skipped; an area outside -1..1 empties the stream.
  const DistortionParams q = DistortionParams::Parse(
      "[vstrm40 use1 area0 rect(L1 T2 W3 H4 )][vstrm3 use1 area7 rect(L1 T2 W3 H4 )][ach1 ]");
  EXPECT_EQ(q.streams[3], DistortionParams::Stream{});
  for (const auto& s : q.streams) EXPECT_EQ(s.area, -1);
  // "ach1" has bit 31 clear, so the mask is 1 and the audio flag is off.
  EXPECT_EQ(q.channelMask, 1u);
  EXPECT_FALSE(q.audioFlag);
}

TEST(DistortionParams, SecondFormatShapesAndPoints) {
  DistortionParams p;
  p.formatFlag = true;
  // Points hold right and bottom, and the text writes width and height from them. {0,1,2,11,22}
  // becomes "x0l1t2w10h20" (11-1 and 22-2). {0x1F40,-5,6,7,8} becomes w12 and h2, with the key
  // written in hex as 1F40.
  DistortionParams::Shape shape{2, 0, {{0, 1, 2, 11, 22}, {0x1F40, -5, 6, 7, 8}}};
  p.streams[4].use = true;
  p.streams[4].shapes = {shape, DistortionParams::Shape{3, 2, {}}};
  const std::string text = p.Text();
  EXPECT_EQ(text, "[vs4 us1 (ar2 st0 x0l1t2w10h20 x1F40l-5t6w12h2 )(ar3 st2 )][ach0 ]");
  EXPECT_EQ(DistortionParams::Parse(text), p);

  // Out-of-range kind and style; a key that reads as 0 without being "0"
  // ends the points and sets the style to 1.
  const DistortionParams q =
      DistortionParams::Parse("[vs1 us0 (ar9 st0 x5l0t0w1h1 x00l0t0w1h1 x6l0t0w1h1 )(ar1 st7 )]");
  ASSERT_EQ(q.streams[1].shapes.size(), 2u);
  EXPECT_TRUE(q.formatFlag);
  EXPECT_EQ(q.streams[1].shapes[0].kind, 0);
  EXPECT_EQ(q.streams[1].shapes[0].style, 1);
  ASSERT_EQ(q.streams[1].shapes[0].points.size(), 1u);
  EXPECT_EQ(q.streams[1].shapes[0].points[0].key, 5u);
  EXPECT_EQ(q.streams[1].shapes[1].style, 1);
}

TEST(DistortionParams, BothFormatsInOneText) {
  // Parse accepts the text inside a <play_dist_prm[...]> wrapper and reads long-form and
  // short-form stream blocks side by side. The short block sets formatFlag. The point's right is
  // left plus width: 1 + 1 = 2.
  const DistortionParams p = DistortionParams::Parse(
      "<play_dist_prm[vstrm2 use1 area1 rect(L1 T2 W3 H4 )][vs5 us1 (ar1 st1 x9l1t1w1h1 )][ach7 "
      "]>");
  EXPECT_TRUE(p.formatFlag);
  EXPECT_EQ(p.streams[2].area, 1);
  EXPECT_EQ(p.streams[2].height, 4);
  ASSERT_EQ(p.streams[5].shapes.size(), 1u);
  EXPECT_EQ(p.streams[5].shapes[0].points.at(0).right, 2);
  EXPECT_EQ(p.channelMask, 7u);
}

}  // namespace
