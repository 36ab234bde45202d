// qebplay frames on recordings that ksf-synth writes: the pictures after a
// seek are those FFmpeg itself decodes from the same packets, of the first
// picture at or after the time; redactions show "Sealed", a seal area never
// shows its pictures, an absent participant's stream its notice, a stream
// of an unknown FourCC its text, an encrypted stream nothing (and the log
// says why); and the clear refusals.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/ProgramRun.h"
#include "support/TempDir.h"
#include "video/TextPicture.h"
#include "video/VideoTestKit.h"

namespace {

constexpr int kRate = 8000;

// A PNG file as packed RGB rows.
videotest::RefPicture ReadPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  videotest::RefPicture p;
  if (bytes.empty()) return p;
  const std::size_t size = bytes.size();
  bytes.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  pkt->data = bytes.data();
  pkt->size = static_cast<int>(size);
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, pkt) == 0 &&
      avcodec_receive_frame(ctx, f) == 0 && f->format == AV_PIX_FMT_RGB24) {
    p.width = f->width;
    p.height = f->height;
    for (int y = 0; y < f->height; ++y) {
      const std::uint8_t* row = f->data[0] + y * f->linesize[0];
      p.rgb.insert(p.rgb.end(), row, row + 3 * f->width);
    }
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return p;
}

bool IsText(const videotest::RefPicture& p, const std::string& text) {
  const PictureRef expected = TextPicture::Make(text, p.width, p.height);
  return expected && std::isinf(videotest::Psnr(expected->Bytes(), expected->Stride(), p));
}

class QebPlayFramesTest : public testing::Test {
 protected:
  std::string Synth(const std::string& description) {
    const std::string json = dir_.Write("rec.json", description);
    const std::string path = dir_.File("rec.ksf");
    const ProgramResult r = ProgramRun::Run(KSF_SYNTH_PATH, {json, path}, dir_.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }
  ProgramResult Frames(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"frames"};
    all.insert(all.end(), args.begin(), args.end());
    return ProgramRun::Run(QEBPLAY_PATH, all, dir_.Path());
  }
  std::string Out(const std::string& name) const { return (dir_.Path() / "out" / name).string(); }

  // The log of the qebplay run that worked on `path`.
  static std::string LogOf(const std::string& path) {
    const char* home = std::getenv("XDG_STATE_HOME");
    const std::filesystem::path base = home != nullptr && home[0] == '/'
                                           ? std::filesystem::path(home)
                                           : std::filesystem::temp_directory_path() /
                                                 ("qebtest-state-" + std::to_string(getpid()));
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base, ec)) {
      if (e.path().extension() != ".log") continue;
      std::ifstream in(e.path());
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      if (text.find("Act: qebplay frames [" + path + "]") != std::string::npos) return text;
    }
    return {};
  }

  TempDir dir_;
};

// After a seek between key frames (a key frame every 10 pictures, 10 a
// second) the picture written is that of the first record at or after the
// time, as FFmpeg decodes it, for MPEG-4 part 2 and H.264.
TEST_F(QebPlayFramesTest, PicturesAfterASeekAreThoseFFmpegDecodes) {
  for (const char* codec : {"mpeg4", "h264"}) {
    SCOPED_TRACE(codec);
    const std::string path = Synth(
        R"({"version": {"major": 27, "minor": 0},
        "audio": {"duration": 6, "indexStep": 1},
        "video": [{"codec": ")" +
        std::string(codec) + R"(", "width": 160, "height": 120, "fps": 10, "keyInterval": 10}]})");
    VideoStreamDesc desc;
    const std::vector<videotest::Packet> packets = videotest::ReadPackets(path, 0, &desc);
    const std::vector<videotest::RefPicture> refs = videotest::ReferenceDecode(
        packets, desc, std::string(codec) == "h264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    ASSERT_EQ(refs.size(), 60u);

    const ProgramResult r =
        Frames({path, "--at", "1.35,2,4.75,5.85", "--out", "out", "--stream", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& [name, at] :
         std::vector<std::pair<std::string, double>>{{"s0_1350.png", 1.35},
                                                     {"s0_2000.png", 2.0},
                                                     {"s0_4750.png", 4.75},
                                                     {"s0_5850.png", 5.85}}) {
      SCOPED_TRACE(name);
      EXPECT_NE(r.out.find("out/" + name + "\n"), std::string::npos) << r.out;
      const videotest::RefPicture png = ReadPng(Out(name));
      ASSERT_EQ(png.width, 160);
      ASSERT_EQ(png.height, 120);
      double psnr = 0;
      const int match = videotest::BestMatch(png.rgb.data(), png.width * 3, refs, &psnr);
      ASSERT_GE(match, 0);
      // The first picture at or after the time: never one from before it.
      const auto target = static_cast<std::int64_t>(std::llround(at * kRate));
      std::int64_t first = -1;
      for (const videotest::Packet& p : packets) {
        if (p.stamp >= target) {
          first = p.stamp;
          break;
        }
      }
      EXPECT_EQ(refs[static_cast<std::size_t>(match)].stamp, first);
      EXPECT_GT(psnr, 30.0);
    }
    std::filesystem::remove_all(dir_.Path() / "out");
  }
}

// Four streams: 0 plain, with a Black redaction (2-3 s), a Skip redaction
// (4-5 s) and a seal area (6.05-6.95 s); 1 a remote participant's, active
// from 1 to 3 s; 2 of a FourCC no decoder knows; 3 with every key frame
// encrypted.
TEST_F(QebPlayFramesTest, AreasNoticesAndStreamsThatCannotBeShown) {
  const std::string path = Synth(R"({"version": {"major": 27, "minor": 0},
      "audio": {"duration": 8, "indexStep": 1},
      "video": [{"width": 320, "height": 240, "fps": 10, "keyInterval": 10},
                {"codec": "h264", "width": 160, "height": 120, "fps": 10, "conference": true},
                {"width": 160, "height": 120, "fps": 10, "fourcc": "ABCD"},
                {"width": 160, "height": 120, "fps": 10,
                 "encryptedKeyFrames": [0, 10, 20, 30, 40, 50, 60, 70]}],
      "participants": [{"id": 3, "name": "Remote", "channels": [{"channels": [4], "streams": [1]}],
                        "active": [{"begin": 1, "end": 3}]}],
      "bookmarks": [{"kind": "beginRedaction", "at": 2.0, "playMode": "black"},
                    {"kind": "endRedaction", "at": 3.0},
                    {"kind": "beginRedaction", "at": 4.0, "playMode": "skip"},
                    {"kind": "endRedaction", "at": 5.0},
                    {"kind": "beginSeal", "at": 6.05}, {"kind": "endSeal", "at": 6.95}]})");
  VideoStreamDesc desc;
  const std::vector<videotest::Packet> packets = videotest::ReadPackets(path, 0, &desc);
  const std::vector<videotest::RefPicture> refs =
      videotest::ReferenceDecode(packets, desc, AV_CODEC_ID_MPEG4);

  const ProgramResult r = Frames({path, "--at", "0.5,1.5,2.5,4.5,6.5", "--out", "out"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Stream 0: pictures outside the areas, "Sealed" inside the redactions,
  // and inside the seal area the first picture after it, never one of it.
  for (const char* name : {"s0_500.png", "s0_1500.png"}) {
    const videotest::RefPicture png = ReadPng(Out(name));
    double psnr = 0;
    videotest::BestMatch(png.rgb.data(), png.width * 3, refs, &psnr);
    EXPECT_GT(psnr, 30.0) << name;
  }
  EXPECT_TRUE(IsText(ReadPng(Out("s0_2500.png")), "Sealed"));
  EXPECT_TRUE(IsText(ReadPng(Out("s0_4500.png")), "Sealed"));
  const videotest::RefPicture inSeal = ReadPng(Out("s0_6500.png"));
  ASSERT_EQ(inSeal.width, 320);
  const int match = videotest::BestMatch(inSeal.rgb.data(), inSeal.width * 3, refs);
  ASSERT_GE(match, 0);
  EXPECT_EQ(refs[static_cast<std::size_t>(match)].stamp, 7 * kRate);

  // Stream 1: the participant's pictures while active, the notice outside.
  EXPECT_TRUE(IsText(ReadPng(Out("s1_500.png")), "PTC IS NOT ACTIVE"));
  const videotest::RefPicture active = ReadPng(Out("s1_1500.png"));
  ASSERT_EQ(active.width, 160);
  EXPECT_FALSE(IsText(active, "PTC IS NOT ACTIVE"));
  EXPECT_FALSE(IsText(active, "Sealed"));
  EXPECT_TRUE(IsText(ReadPng(Out("s1_2500.png")), "Sealed"));

  // Stream 2: its text at every time.
  for (const char* name : {"s2_500.png", "s2_1500.png", "s2_6500.png"}) {
    EXPECT_TRUE(IsText(ReadPng(Out(name)), "Unknown stream format [ABCD]")) << name;
  }

  // Stream 3: nothing at all, and why is in the log.
  for (const char* name : {"s3_500.png", "s3_1500.png", "s3_6500.png"}) {
    EXPECT_FALSE(std::filesystem::exists(Out(name))) << name;
  }
  EXPECT_NE(r.err.find("stream 3 shows no picture at 0:00.500"), std::string::npos) << r.err;
  const std::string log = LogOf(path);
  EXPECT_NE(log.find("Skip encrypted"), std::string::npos);
  EXPECT_NE(log.find("Unknown FourCC=[ABCD]"), std::string::npos);
  // No half-written file is left.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path() / "out")) {
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
  }
}

TEST_F(QebPlayFramesTest, RefusesWhatItCannotDo) {
  const std::string video = Synth(R"({"version": {"major": 27, "minor": 0},
      "audio": {"duration": 2, "indexStep": 1}, "video": [{"fps": 5}]})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{video, "--at", "2.5", "--out", "out"}, 1, "is past the end of the recording"},
      {{video, "--at", "1", "--out", "out", "--stream", "3"}, 1, "has no video stream 3"},
      {{video, "--at", "1,x", "--out", "out"}, 2, "--at needs seconds"},
      {{video, "--at", "-1", "--out", "out"}, 2, "--at needs seconds"},
      {{video, "--out", "out"}, 2, "--at is needed"},
      {{video, "--at", "1"}, 2, "--out is needed"},
      {{video, "--at", "1", "--out", "out", "--stream", "8"}, 2, "--stream needs"},
      {{dir_.File("absent.ksf"), "--at", "1", "--out", "out"}, 1, "absent.ksf"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Frames(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "out" / "s0_2500.png"));

  const std::string audio = Synth(R"({"version": {"major": 27, "minor": 0},
      "audio": {"duration": 2, "indexStep": 1}})");
  const ProgramResult r = Frames({audio, "--at", "1", "--out", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the recording has no video"), std::string::npos) << r.err;
}

}  // namespace
