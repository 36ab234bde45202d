// Video in step with the audio, played as the player and its windows play
// it (VideoPlayout: the decoder a ring ahead, pictures fetched every
// 20 ms): after a seek the pictures are those of their own time and never
// from before the seek target, the same at any speed; redactions that hide
// pictures show "Sealed", seal areas never show theirs, and a participant's
// stream shows "PTC IS NOT ACTIVE" while the participant is away.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/AudioPlayer.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "Engine/KSFFileMac.h"
#include "Engine/VideoPlayout.h"
#include "WinCommon/COneErrInfo.h"
#include "platform/NullOutput.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "video/FFMpegDecoderMac.h"
#include "video/TextPicture.h"
#include "video/VideoDataMac.h"
#include "video/VideoTestKit.h"

namespace {

constexpr int kRate = 8000;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

std::unique_ptr<KSFDecoder> OpenDecoder(const std::string& path) {
  COneErrInfo rec;
  std::unique_ptr<AudioDecoder> d = DecoderFactory::CreateDecoderForPath(path, &rec);
  auto* ksf = dynamic_cast<KSFDecoder*>(d.get());
  if (ksf == nullptr) throw std::runtime_error("cannot open " + path + ": " + rec.GetText());
  d.release();
  return std::unique_ptr<KSFDecoder>(ksf);
}

bool SamePixels(const RgbPicture& a, const RgbPicture& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (!std::equal(a.Row(y), a.Row(y) + 3 * a.Width(), b.Row(y))) return false;
  }
  return true;
}

// What one fetch showed of stream `stream`.
struct Seen {
  double position = 0;      // seconds
  std::int64_t stamp = -1;  // the picture's time stamp; -1 for a text
  int match = -1;           // the reference picture it is most like
  double psnr = 0;          // … and how much
  std::string text;         // "Sealed", "PTC IS NOT ACTIVE", or empty
};

class VideoPlayoutTest : public testing::Test {
 protected:
  void Load(const std::string& description) {
    path_ = dir_.File("rec.ksf");
    videotest::Write(path_, description);
    VideoStreamDesc desc;
    packets_ = videotest::ReadPackets(path_, 0, &desc);
    refs_ = videotest::ReferenceDecode(
        packets_, desc, static_cast<AVCodecID>(FFMpegDecoderMac::CodecIdFor(desc.fourCC)));
    decoder_ = OpenDecoder(path_);
    playout_ = std::make_unique<VideoPlayout>(*decoder_);
  }

  // The fetch of stream 0 at the current position (or at `frame`), if it
  // showed anything.
  bool Fetch(Seen* seen, std::int64_t frame = -1) {
    *seen = Seen{};
    const std::vector<VideoPlayout::Picture> pictures =
        frame < 0 ? playout_->Fetch() : playout_->FetchAt(frame);
    if (pictures.empty()) return false;
    const RgbPicture& p = *pictures[0].picture;
    seen->position = playout_->PositionSeconds();
    for (const char* text : {FFMpegDecoderMac::kTextSealed, FFMpegDecoderMac::kTextNotActive}) {
      if (SamePixels(p, *TextPicture::Make(text, kWidth, kHeight))) {
        seen->text = text;
        return true;
      }
    }
    seen->stamp = playout_->File().VideoMac(0)->MacDecoder()->ShownTimeStamp();
    seen->match = videotest::BestMatch(p.Bytes(), p.Stride(), refs_, &seen->psnr);
    return true;
  }

  // Plays from `from` until the position reaches `to` (seconds).
  std::vector<Seen> Play(double from, double to, double speed = 1.0) {
    EXPECT_TRUE(playout_->Start(from, 0x01, speed));
    std::vector<Seen> shown;
    do {
      Seen s;
      if (Fetch(&s)) shown.push_back(s);
    } while (playout_->PositionSeconds() < to && playout_->Step());
    return shown;
  }

  // The time of the reference picture a fetch matched.
  std::int64_t MatchStamp(const Seen& s) const {
    return s.match >= 0 ? refs_[static_cast<std::size_t>(s.match)].stamp : -1;
  }

  TempDir dir_;
  std::string path_;
  std::vector<videotest::Packet> packets_;
  std::vector<videotest::RefPicture> refs_;
  std::unique_ptr<KSFDecoder> decoder_;
  std::unique_ptr<VideoPlayout> playout_;
};

std::string Recording(const std::string& codec, const std::string& more = "") {
  return R"({"version": {"major": 27, "minor": 0}, "audio": {"duration": 8, "indexStep": 1},
             "video": [{"codec": ")" +
         codec + R"(", "width": 160, "height": 120, "fps": 10, "keyInterval": 10)" + more + "}]";
}

// After a seek between key frames the first picture is the first one at
// or after the target, as FFmpeg decodes it, and no picture from before the
// target is ever shown.
TEST_F(VideoPlayoutTest, PicturesAfterASeekAreThoseOfTheirTime) {
  for (const char* codec : {"mpeg4", "h264"}) {
    SCOPED_TRACE(codec);
    Load(Recording(codec) + "}");
    for (const double target : {1.35, 4.75, 6.05}) {
      SCOPED_TRACE(target);
      const auto targetFrame = static_cast<std::int64_t>(std::llround(target * kRate));
      const std::vector<Seen> shown = Play(target, target + 1.0);
      ASSERT_FALSE(shown.empty());
      // The picture of the first record at or after the target.
      std::int64_t first = -1;
      for (const videotest::Packet& p : packets_) {
        if (p.stamp >= targetFrame) {
          first = p.stamp;
          break;
        }
      }
      EXPECT_EQ(shown.front().stamp, first);
      EXPECT_DOUBLE_EQ(shown.front().position, target);
      for (const Seen& s : shown) {
        EXPECT_GE(s.stamp, targetFrame);
        EXPECT_EQ(MatchStamp(s), s.stamp);
        EXPECT_GT(s.psnr, 30.0);
      }
      EXPECT_GE(shown.size(), 9u);
    }
  }
}

// The pictures follow the audio clock: at half and at double speed the
// same pictures are shown, each at its time.
TEST_F(VideoPlayoutTest, SamePicturesAtHalfAndDoubleSpeed) {
  Load(Recording("mpeg4") + "}");
  const std::vector<Seen> slow = Play(1.05, 4.0, 0.5);
  const std::vector<Seen> fast = Play(1.05, 4.0, 2.0);
  ASSERT_EQ(slow.size(), fast.size());
  // Every picture from 1.1 s to 4.0 s, in order.
  EXPECT_GE(slow.size(), 29u);
  for (std::size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slow[i].stamp, fast[i].stamp);
    EXPECT_EQ(MatchStamp(slow[i]), slow[i].stamp);
    EXPECT_EQ(MatchStamp(fast[i]), fast[i].stamp);
    if (i > 0) {
      EXPECT_GT(slow[i].stamp, slow[i - 1].stamp);
    }
    // Shown when the position is nearer to it than to its neighbours.
    EXPECT_LT(std::abs(slow[i].position * kRate - double(slow[i].stamp)), 0.06 * kRate);
    EXPECT_LT(std::abs(fast[i].position * kRate - double(fast[i].stamp)), 0.06 * kRate);
  }
}

// Seal 2.0-3.5 s, a Skip redaction 4.0-4.5 s, Black 5.0-5.5 s, Play
// 6.0-6.5 s: what a viewer sees playing through and seeking into each.
TEST_F(VideoPlayoutTest, AreasHideTheirPictures) {
  Load(Recording("mpeg4") + R"(,
       "bookmarks": [{"kind": "beginSeal", "at": 2.0}, {"kind": "endSeal", "at": 3.5},
                     {"kind": "beginRedaction", "at": 4.0, "playMode": "skip"},
                     {"kind": "endRedaction", "at": 4.5},
                     {"kind": "beginRedaction", "at": 5.0, "playMode": "black"},
                     {"kind": "endRedaction", "at": 5.5},
                     {"kind": "beginRedaction", "at": 6.0, "playMode": "play"},
                     {"kind": "endRedaction", "at": 6.5}]})");
  auto inside = [](std::int64_t stamp, double from, double to) {
    return stamp >= std::llround(from * kRate) && stamp < std::llround(to * kRate);
  };
  const std::vector<Seen> shown = Play(0.0, 7.0);
  int sealed = 0;
  for (const Seen& s : shown) {
    SCOPED_TRACE(s.position);
    if (!s.text.empty()) {
      EXPECT_EQ(s.text, "Sealed");
      EXPECT_TRUE(s.position >= 5.0 && s.position < 5.5);
      ++sealed;
      continue;
    }
    const std::int64_t recorded = MatchStamp(s);
    EXPECT_FALSE(inside(recorded, 2.0, 3.5)) << "a picture of the seal area";
    EXPECT_FALSE(inside(recorded, 5.0, 5.5)) << "a picture of the Black redaction";
    EXPECT_FALSE(s.position >= 5.0 && s.position < 5.5);
    // Each picture is shown at its own time, after the areas as before:
    // the one of the position, or, where the decoder waits for a key frame
    // after an area, the nearest one within a second.
    EXPECT_EQ(recorded, s.stamp);
    const double off = std::abs(s.position * kRate - double(s.stamp));
    EXPECT_LT(off, s.position < 2.0 || s.position >= 6.0 ? 0.06 * kRate : 1.0 * kRate);
  }
  EXPECT_GE(sealed, 20);  // every fetch of the half second
  // The Play redaction shows its pictures.
  int played = 0;
  for (const Seen& s : shown) played += s.text.empty() && s.position >= 6.0 && s.position < 6.5;
  EXPECT_GE(played, 4);

  // Seeking into each area: the play head at the time asked (the audio of
  // the Skip area is jumped at once).
  Seen s;
  for (const double at : {4.25, 5.25}) {
    ASSERT_TRUE(playout_->Start(at, 0x01));
    ASSERT_TRUE(Fetch(&s, std::llround(at * kRate)));
    EXPECT_EQ(s.text, "Sealed") << at;
  }
  ASSERT_TRUE(playout_->Start(2.5, 0x01));
  do {
    Seen t;
    if (Fetch(&t) && t.text.empty()) {
      EXPECT_FALSE(inside(MatchStamp(t), 2.0, 3.5));
    }
  } while (playout_->PositionSeconds() < 4.0 && playout_->Step());
  ASSERT_TRUE(playout_->Start(6.25, 0x01));
  ASSERT_TRUE(Fetch(&s));
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(MatchStamp(s), 6.3 * kRate);
}

// A remote participant's stream shows its pictures while the participant
// is active (2-4 s) and the notice outside.
TEST_F(VideoPlayoutTest, ParticipantAwayShowsTheNotice) {
  Load(Recording("h264", R"(, "conference": true)") + R"(,
       "participants": [{"id": 3, "name": "Remote",
                         "channels": [{"channels": [4], "streams": [0]}],
                         "active": [{"begin": 2, "end": 4}]}]})");
  for (const auto& [at, text] : std::vector<std::pair<double, std::string>>{
           {1.0, "PTC IS NOT ACTIVE"}, {2.55, ""}, {3.5, ""}, {4.5, "PTC IS NOT ACTIVE"}}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(playout_->Start(at, 0x01));
    Seen s;
    ASSERT_TRUE(Fetch(&s));
    EXPECT_EQ(s.text, text);
    if (text.empty()) {
      EXPECT_EQ(MatchStamp(s), s.stamp);
    }
  }
}

// The real player: its decoder thread decodes and queues the pictures while
// this thread, standing for the window's timer, takes them. Every picture
// shown is the one of its own time, none from before the seek target, in
// order; how many are shown depends on the machine's load.
TEST_F(VideoPlayoutTest, PicturesWhilePlaying) {
  Load(Recording("h264") + "}");
  NullOutput::Options options;
  options.timeScale = 2.0;
  AudioPlayer player(std::make_unique<NullOutput>(options));
  ASSERT_TRUE(player.Enqueue(std::move(decoder_)));
  ASSERT_TRUE(WaitFor([&] { return player.PositionFrame() != -1; }));
  auto* file = dynamic_cast<KSFFileMac*>(player.RecordingFile());
  ASSERT_NE(file, nullptr);
  file->SetEnabledStreams(0x01);
  ASSERT_TRUE(player.SeekToSeconds(2.45));
  file->ResetVideoPictures();
  player.Play();
  std::vector<std::int64_t> stamps;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (player.PositionSeconds() < 4.5 && std::chrono::steady_clock::now() < until) {
    if (const PictureRef p = file->VideoPicture(0, player.PositionFrame())) {
      const std::int64_t stamp = file->VideoMac(0)->MacDecoder()->ShownTimeStamp();
      double psnr = 0;
      const int match = videotest::BestMatch(p->Bytes(), p->Stride(), refs_, &psnr);
      ASSERT_GE(match, 0);
      EXPECT_EQ(refs_[static_cast<std::size_t>(match)].stamp, stamp);
      EXPECT_GT(psnr, 30.0);
      EXPECT_GE(stamp, 2.45 * kRate);
      if (!stamps.empty()) {
        EXPECT_GT(stamp, stamps.back());
      }
      stamps.push_back(stamp);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  player.Stop();
  EXPECT_GE(stamps.size(), 5u);
}

}  // namespace
