// The window's rules that need no toolkit: which transport and video menu
// items are enabled and ticked, what the desktop's media controls see and
// ask for, what a recording to open is, and the video window's scale menu,
// size line and picture placement.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "document/ui/MprisProperties.h"
#include "document/ui/OpenRequest.h"
#include "document/ui/TransportMenus.h"
#include "document/ui/VideoScale.h"

namespace {

using Item = TransportMenus::Item;

TEST(TransportMenus, ItemsFollowTheirButtonsAndThePlayingState) {
  TransportMenus::Inputs in;
  // Nothing open: everything off.
  for (int i = 0; i <= static_cast<int>(Item::kVideoStream3); ++i) {
    // The loop casts each integer from 0 to kVideoStream3 to an Item, so it reaches every item
    // only while the enum runs contiguously from 0 with kVideoStream3 last.
    EXPECT_FALSE(TransportMenus::Validate(static_cast<Item>(i), in).enabled) << i;
  }

  // Stopped at the start of a recording.
  in.buttons.play = in.buttons.speedLess = in.buttons.speedMore = true;
  in.buttons.right = in.buttons.end = true;
  EXPECT_TRUE(TransportMenus::Validate(Item::kPlay, in).enabled);
  EXPECT_TRUE(TransportMenus::Validate(Item::kPlayStop, in).enabled);
  EXPECT_FALSE(TransportMenus::Validate(Item::kStop, in).enabled);
  // Normal speed stays off here because lastPlaySpeed still holds its default, while Home follows
  // its false button.
  EXPECT_FALSE(TransportMenus::Validate(Item::kSpeedNormal, in).enabled);
  EXPECT_FALSE(TransportMenus::Validate(Item::kHome, in).enabled);
  EXPECT_TRUE(TransportMenus::Validate(Item::kEnd, in).enabled);

  // Playing at normal speed, then at another.
  in.playing = true;
  in.buttons.stop = in.buttons.home = in.buttons.left = true;
  // Play turns off although its button is still set, so Play also depends on the playing state,
  // unlike Stop, which follows its button.
  EXPECT_FALSE(TransportMenus::Validate(Item::kPlay, in).enabled);
  EXPECT_TRUE(TransportMenus::Validate(Item::kStop, in).enabled);
  EXPECT_FALSE(TransportMenus::Validate(Item::kSpeedNormal, in).enabled);
  in.lastPlaySpeed = 1.5;
  EXPECT_TRUE(TransportMenus::Validate(Item::kSpeedNormal, in).enabled);
  // Clearing speedMore stands for the top speed. The menu item follows the button, not the speed
  // value.
  in.buttons.speedMore = false;  // at 3.0
  EXPECT_FALSE(TransportMenus::Validate(Item::kSpeedMore, in).enabled);
  EXPECT_TRUE(TransportMenus::Validate(Item::kSpeedLess, in).enabled);
}

TEST(TransportMenus, VideoItemsNeedTheirStreamAndTickWhileTheirWindowIsShown) {
  TransportMenus::Inputs in;
  EXPECT_FALSE(TransportMenus::Validate(Item::kVideoWnd, in).enabled);
  EXPECT_FALSE(TransportMenus::Validate(Item::kVideoWnd, in).checked);
  // Bit N of streams belongs to kVideoStreamN, so 0b0101 sets bits 0 and 2, which makes
  // kVideoStream2 enabled and kVideoStream1 not.
  in.streams = 0b0101;  // streams 1 and 3
  EXPECT_TRUE(TransportMenus::Validate(Item::kVideoWnd, in).enabled);
  EXPECT_FALSE(TransportMenus::Validate(Item::kVideoWnd, in).checked);
  EXPECT_TRUE(TransportMenus::Validate(Item::kVideoStream2, in).enabled);
  EXPECT_FALSE(TransportMenus::Validate(Item::kVideoStream1, in).enabled);
  // Bit 2 of shownWindows means stream 2's window is open. That ticks its own item and the
  // all-windows item, but not stream 0's.
  in.shownWindows = 0b0100;
  EXPECT_TRUE(TransportMenus::Validate(Item::kVideoWnd, in).checked);
  EXPECT_TRUE(TransportMenus::Validate(Item::kVideoStream2, in).checked);
  EXPECT_FALSE(TransportMenus::Validate(Item::kVideoStream0, in).checked);
  // Only a second stream: the all-windows item needs stream 0.
  in.streams = 0b0010;
  in.shownWindows = 0;
  // With bit 0 clear, the all-windows item stays disabled even though stream 1 exists.
  EXPECT_FALSE(TransportMenus::Validate(Item::kVideoWnd, in).enabled);
  EXPECT_TRUE(TransportMenus::Validate(Item::kVideoStream1, in).enabled);
}

// This builds a snapshot of an open 120 s recording with track id 1, in which play and seek are
// allowed.
MprisProperties::Snapshot Open(double position, bool playing, double speed = 1.0) {
  MprisProperties::Snapshot s;
  s.open = true;
  s.playing = playing;
  s.position = position;
  s.duration = 120.0;
  s.speed = speed;
  s.title = "hearing";
  s.url = "file:///tmp/hearing.ksf";
  s.trackId = MprisProperties::TrackId(1);
  s.canPlay = s.canSeek = true;
  return s;
}

TEST(MprisProperties, StatusPositionAndRate) {
  // A closed snapshot and an open one at position 0 both read Stopped. Pausing is told apart from
  // stopping by a position above 0.
  EXPECT_EQ(MprisProperties::PlaybackStatus({}), "Stopped");
  EXPECT_EQ(MprisProperties::PlaybackStatus(Open(0, false)), "Stopped");
  EXPECT_EQ(MprisProperties::PlaybackStatus(Open(12.5, false)), "Paused");
  EXPECT_EQ(MprisProperties::PlaybackStatus(Open(0, true)), "Playing");
  // Seconds become whole microseconds. Negatives clamp to 0, and the extra 0.4 µs of 7200.0000004
  // is dropped.
  EXPECT_EQ(MprisProperties::Microseconds(1.5), 1'500'000);
  EXPECT_EQ(MprisProperties::Microseconds(-2), 0);
  EXPECT_EQ(MprisProperties::Microseconds(7200.0000004), 7'200'000'000);

  struct Case {
    double rate;
    bool speed;
    double expected;
  };
  // Positive rates are clamped into 0.3 to 3.0. Zero, negative and NaN rates give no speed at all.
  for (const Case c :
       {Case{1.5, true, 1.5}, Case{0.1, true, 0.3}, Case{5.0, true, 3.0}, Case{0.0, false, 0},
        Case{-1.0, false, 0}, Case{std::numeric_limits<double>::quiet_NaN(), false, 0}}) {
    const std::optional<double> speed = MprisProperties::SpeedForRate(c.rate);
    ASSERT_EQ(speed.has_value(), c.speed) << c.rate;
    if (speed) {
      EXPECT_DOUBLE_EQ(*speed, c.expected) << c.rate;
    }
  }
  EXPECT_DOUBLE_EQ(MprisProperties::Rate(0.7), 0.7);
  EXPECT_DOUBLE_EQ(MprisProperties::Rate(0.1), 0.3);
}

TEST(MprisProperties, SeeksStayInsideTheRecordingAndSetPositionNeedsTheCurrentTrack) {
  // The offset is in microseconds and the target in seconds: 10 + 2.5 = 12.5. Results are clamped
  // to 0 and to the 120 s duration.
  EXPECT_DOUBLE_EQ(MprisProperties::SeekTarget(10, 2'500'000, 120), 12.5);
  EXPECT_DOUBLE_EQ(MprisProperties::SeekTarget(10, -20'000'000, 120), 0);
  EXPECT_DOUBLE_EQ(MprisProperties::SeekTarget(110, 20'000'000, 120), 120);

  const MprisProperties::Snapshot s = Open(3, true);
  // The position is in microseconds and accepted from 0 up to the duration inclusive. One
  // microsecond over, a negative value, another track id, or nothing open are all refused.
  EXPECT_TRUE(MprisProperties::SetPositionAccepted(s, s.trackId, 60'000'000));
  EXPECT_TRUE(MprisProperties::SetPositionAccepted(s, s.trackId, 120'000'000));
  EXPECT_FALSE(MprisProperties::SetPositionAccepted(s, s.trackId, 120'000'001));
  EXPECT_FALSE(MprisProperties::SetPositionAccepted(s, s.trackId, -1));
  EXPECT_FALSE(MprisProperties::SetPositionAccepted(s, MprisProperties::TrackId(2), 1'000'000));
  EXPECT_FALSE(MprisProperties::SetPositionAccepted({}, MprisProperties::kNoTrack, 0));
}

TEST(MprisProperties, ChangesAnnouncedAndJumpsNoticed) {
  using V = std::vector<std::string>;
  // A position change alone announces nothing. The vectors are compared whole, so the order of
  // names matters, as in the four announced on opening.
  EXPECT_EQ(MprisProperties::Changed(Open(1, true), Open(1.1, true)), V{});
  EXPECT_EQ(MprisProperties::Changed(Open(1, true), Open(1, false)), V{"PlaybackStatus"});
  EXPECT_EQ(MprisProperties::Changed(Open(1, true), Open(1, true, 1.5)), V{"Rate"});
  MprisProperties::Snapshot quieter = Open(1, true);
  quieter.volume = 0.5;
  EXPECT_EQ(MprisProperties::Changed(Open(1, true), quieter), V{"Volume"});
  EXPECT_EQ(MprisProperties::Changed(MprisProperties::Snapshot{}, Open(0, false)),
            (V{"Metadata", "CanPlay", "CanPause", "CanSeek"}));
  MprisProperties::Snapshot other = Open(0, false);
  other.title = "other";
  other.trackId = MprisProperties::TrackId(2);
  EXPECT_EQ(MprisProperties::Changed(Open(0, false), other), V{"Metadata"});

  // Playing on at its speed is no jump; a seek or an area passed over is.
  EXPECT_FALSE(MprisProperties::Jumped(Open(10, true), Open(10.1, true), 0.1));
  EXPECT_FALSE(MprisProperties::Jumped(Open(10, true, 2.0), Open(10.2, true, 2.0), 0.1));
  EXPECT_TRUE(MprisProperties::Jumped(Open(10, true), Open(14, true), 0.1));
  EXPECT_TRUE(MprisProperties::Jumped(Open(10, false), Open(2, false), 0.1));
  EXPECT_FALSE(MprisProperties::Jumped(Open(10, false), other, 0.1));  // another recording
}

TEST(MprisProperties, UrlsOfPathsAreEscapedFileUris) {
  // The space becomes %20 and the UTF-8 bytes of í become %C3%AD. Text that already has a scheme
  // is returned unchanged.
  EXPECT_EQ(MprisProperties::UrlOf("/srv/court 3/día.ksf"), "file:///srv/court%203/d%C3%ADa.ksf");
  EXPECT_EQ(MprisProperties::UrlOf("https://example.org/a.ksf"), "https://example.org/a.ksf");
  // What OpenRequest reads back.
  const OpenRequest::Target back =
      OpenRequest::Classify(MprisProperties::UrlOf("/srv/a%b.ksf"), "/");
  // Classify gives back a literal %, so UrlOf must escape percent signs in paths.
  EXPECT_EQ(back.kind, OpenRequest::Kind::kFile);
  EXPECT_EQ(back.text, "/srv/a%b.ksf");
}

TEST(OpenRequest, ArgumentsBecomePathsOrAddresses) {
  using K = OpenRequest::Kind;
  struct Case {
    const char* argument;
    K kind;
    const char* text;  // null: any text (a reason)
  };
  for (const Case c : {
           Case{"hearing.ksf", K::kFile, "/home/clerk/hearing.ksf"},
           Case{"../x/./h.ksf", K::kFile, "/home/x/h.ksf"},
           Case{"/srv/h.ksf", K::kFile, "/srv/h.ksf"},
           Case{"file:///srv/court%203/h.ksf", K::kFile, "/srv/court 3/h.ksf"},
           Case{"file://localhost/srv/h.ksf", K::kFile, "/srv/h.ksf"},
           Case{"file:/srv/h.ksf", K::kFile, "/srv/h.ksf"},
           Case{"file://fileserver/srv/h.ksf", K::kInvalid, nullptr},
           Case{"file:///srv/bad%2", K::kInvalid, nullptr},
           Case{"file:///srv/nul%00.ksf", K::kInvalid, nullptr},
           Case{"ksfhttps://vex.court.example/h.ksf", K::kAddress,
                "https://vex.court.example/h.ksf"},
           Case{"KSFHTTP://vex/h.ksf", K::kAddress, "HTTP://vex/h.ksf"},
           Case{"http://vex/h.ksf", K::kAddress, "http://vex/h.ksf"},
           Case{"ftp://vex/h.ksf", K::kInvalid, nullptr},
           Case{"", K::kInvalid, nullptr},
       }) {
    // Relative arguments are joined to the given folder and normalised: ../x/./h.ksf from
    // /home/clerk becomes /home/x/h.ksf. A file URI may name no host or localhost, but any other
    // host, a broken escape or %00 is invalid. A ksf prefix on a scheme is dropped in any case
    // while the rest keeps its case. Invalid results carry a non-empty reason.
    const OpenRequest::Target t = OpenRequest::Classify(c.argument, "/home/clerk");
    EXPECT_EQ(t.kind, c.kind) << c.argument;
    if (c.text != nullptr) {
      EXPECT_EQ(t.text, c.text) << c.argument;
    } else {
      EXPECT_FALSE(t.text.empty()) << c.argument;
    }
  }
  EXPECT_EQ(OpenRequest::AddressFromEvent("ksfhttps://a/b"), "https://a/b");
  EXPECT_EQ(OpenRequest::AddressFromEvent("ksfhttp://a/b"), "http://a/b");
  EXPECT_EQ(OpenRequest::AddressFromEvent("https://a/b"), "https://a/b");
  // Without a ksf prefix before a scheme, the text comes back as given, even the bare word ksf.
  EXPECT_EQ(OpenRequest::AddressFromEvent("ksf"), "ksf");
}

TEST(VideoScale, MenuSizeLineAndWindowSizes) {
  // Item 0 is the Scale heading, and SelectedItem also returns 0 when the view matches no scale.
  const auto items = VideoScale::MenuItems();
  EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()),
            (std::vector<std::string>{"Scale", "50%", "75%", "100%", "150%", "200%"}));
  // The stream index counts from 0 but is shown from #1.
  EXPECT_EQ(VideoScale::Title(0), "Video Stream #1");
  EXPECT_EQ(VideoScale::SizeLine({320, 240}, {160, 120}), "320x240 (160x120)");

  struct Case {
    VideoScale::Size view;
    std::size_t item;
  };
  for (const Case c :
       {Case{{160, 120}, 3}, Case{{80, 60}, 1}, Case{{120, 90}, 2}, Case{{240, 180}, 4},
        Case{{320, 240}, 5}, Case{{161, 120}, 0}, Case{{160, 121}, 0}}) {
    // Only exact sizes match: 80x60 is 50 % of 160x120, giving item 1, but 161x120 matches
    // nothing.
    EXPECT_EQ(VideoScale::SelectedItem(c.view, {160, 120}), c.item) << c.view.w << "x" << c.view.h;
  }
  EXPECT_EQ(VideoScale::SelectedItem({0, 0}, {0, 0}), 0u);

  // The window's frame (here 20 x 50 around the view) is kept; never below
  // the minimum.
  EXPECT_EQ(VideoScale::WindowFor(2.0, {160, 120}, {200, 200}, {180, 150}, {100, 100}),
            (VideoScale::Size{340, 290}));
  // The frame is window minus view, 20 x 50. At 2.0 that gives 320+20 by 240+50, and at 0.5 it
  // gives 80+20 by 60+50, which rises to the 150 x 150 minimum.
  EXPECT_EQ(VideoScale::WindowFor(0.5, {160, 120}, {200, 200}, {180, 150}, {150, 150}),
            (VideoScale::Size{150, 150}));
}

TEST(VideoScale, PicturesAreCentredWithTheirAspectKept) {
  struct Case {
    VideoScale::Size view, image;
    VideoScale::Rect rect;
  };
  for (const Case c : {Case{{320, 240}, {160, 120}, {0, 0, 320, 240}},
                       Case{{400, 240}, {160, 120}, {40, 0, 320, 240}},  // pillar-boxed
                       Case{{320, 400}, {160, 120}, {0, 80, 320, 240}},  // letter-boxed
                       Case{{100, 100}, {1920, 1080}, {0, 22, 100, 56}},
                       Case{{0, 100}, {160, 120}, {0, 0, 0, 0}}}) {
    // The picture takes the smaller of the two scale factors and is centred. For 1920x1080 in
    // 100x100 the height is 56.25, cut to 56, with (100-56)/2 = 22 above. A zero-width view gives
    // an empty rectangle.
    EXPECT_EQ(VideoScale::Fit(c.view, c.image), c.rect) << c.view.w << "x" << c.view.h;
  }
}

}  // namespace
