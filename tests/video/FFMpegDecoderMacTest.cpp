// The FFmpeg decoder of a stream: pictures as FFmpeg itself decodes them,
// each with its own record's time, stream headers from the descriptor, the
// skips before a key frame, the texts of streams it cannot decode, the
// queue's limits and the choice of the picture for a position.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/formats/VideoStreamDesc.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "video/FFMpegDecoderMac.h"
#include "video/TextPicture.h"
#include "video/VideoTestKit.h"

namespace {

using videotest::Packet;
using videotest::RefPicture;

constexpr int kRate = 8000;  // the synthesised recordings' audio

std::string Recording(const std::string& video, double seconds = 3.0,
                      const std::string& more = "") {
  return R"({"version": {"major": 27, "minor": 0},
             "audio": {"duration": )" +
         std::to_string(seconds) + R"(, "indexStep": 1},
             "video": [)" +
         video + "]" + more + "}";
}

class DecoderTest : public testing::Test {
 protected:
  // Writes the recording and reads stream 0's pictures and descriptor.
  void Load(const std::string& description) {
    path_ = dir_.File("rec.ksf");
    videotest::Write(path_, description);
    packets_ = videotest::ReadPackets(path_, 0, &desc_);
    opened_ = videotest::Open(path_);
  }
  // A decoder of stream 0 opened for desc.
  std::unique_ptr<FFMpegDecoderMac> Decoder(const VideoStreamDesc& desc) {
    auto d = std::make_unique<FFMpegDecoderMac>(0, &log_);
    d->OpenStream(desc, opened_.file.get(), desc.width, desc.height);
    return d;
  }
  static bool Push(FFMpegDecoderMac& d, const Packet& p, std::int64_t stamp,
                   bool decodeOnly = false) {
    return d.PushFrame(stamp, p.header, p.bytes.data(), p.bytes.size(), decodeOnly);
  }
  static bool Same(const RgbPicture& a, const RgbPicture& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y) {
      if (!std::equal(a.Row(y), a.Row(y) + 3 * a.Width(), b.Row(y))) return false;
    }
    return true;
  }

  TempDir dir_;
  RecordingLog log_;
  std::string path_;
  std::vector<Packet> packets_;
  VideoStreamDesc desc_;
  videotest::Opened opened_;
};

// Every picture of MPEG-4 part 2 and H.264 streams, whether the key frames
// repeat the stream headers or only the descriptor holds them, is the
// picture FFmpeg itself decodes from the same packets, and it is the one of
// its own time.
TEST_F(DecoderTest, PicturesAreThoseFFmpegDecodes) {
  struct Case {
    const char* codec;
    AVCodecID id;
    bool repeatHeaders;
  };
  for (const Case c :
       {Case{"mpeg4", AV_CODEC_ID_MPEG4, true}, Case{"mpeg4", AV_CODEC_ID_MPEG4, false},
        Case{"h264", AV_CODEC_ID_H264, true}, Case{"h264", AV_CODEC_ID_H264, false}}) {
    SCOPED_TRACE(std::string(c.codec) +
                 (c.repeatHeaders ? " headers in key frames" : " headers in the descriptor"));
    Load(Recording(
        std::string(R"({"codec": ")") + c.codec +
        R"(", "width": 96, "height": 64, "fps": 10, "keyInterval": 10, "repeatHeaders": )" +
        (c.repeatHeaders ? "true" : "false") + "}"));
    ASSERT_EQ(packets_.size(), 30u);
    const std::vector<RefPicture> refs = videotest::ReferenceDecode(packets_, desc_, c.id);
    ASSERT_EQ(refs.size(), packets_.size());

    auto decoder = Decoder(desc_);
    EXPECT_EQ(decoder->DecoderName(), c.codec);
    for (std::size_t i = 0; i < packets_.size(); ++i) {
      ASSERT_TRUE(Push(*decoder, packets_[i], packets_[i].stamp)) << i;
      const PictureRef picture = decoder->PictureAt(packets_[i].stamp);
      ASSERT_TRUE(picture) << i;
      ASSERT_EQ(picture->Width(), 96);
      ASSERT_EQ(picture->Height(), 64);
      double psnr = 0;
      EXPECT_EQ(videotest::BestMatch(picture->Bytes(), picture->Stride(), refs, &psnr), int(i));
      EXPECT_GT(psnr, 30.0) << i;
    }
    EXPECT_EQ(decoder->Stats().shown, packets_.size());

    if (!c.repeatHeaders && c.id == AV_CODEC_ID_H264) {
      // Without the descriptor's codec data such a stream has nothing to
      // decode from: the headers are nowhere else. (FFmpeg's MPEG-4 decoder
      // guesses a missing VOL well enough for these simple streams.)
      VideoStreamDesc bare = desc_;
      bare.formatBlock.resize(VideoStreamDesc::kBitmapHeaderBytes);
      auto blind = Decoder(bare);
      int good = 0;
      for (const Packet& p : packets_) {
        Push(*blind, p, p.stamp);
        if (const PictureRef picture = blind->PictureAt(p.stamp)) {
          double psnr = 0;
          videotest::BestMatch(picture->Bytes(), picture->Stride(), refs, &psnr);
          good += psnr > 30.0;
        }
      }
      EXPECT_EQ(good, 0);
    }
  }
}

// A decoder that holds pictures back (here: reordered B pictures) must
// still stamp each picture with its own packet's time, and must still keep
// a decode-only picture out of the queue when it comes out later.
TEST_F(DecoderTest, EachPictureKeepsItsOwnTime) {
  Load(Recording(R"({"width": 64, "height": 48, "fps": 10})", 1.0));  // for the audio rate
  constexpr int kW = 64, kH = 48, kPictures = 24;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->width = kW;
  enc->height = kH;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 10};
  enc->gop_size = 12;
  enc->max_b_frames = 2;
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  enc->global_quality = FF_QP2LAMBDA * 3;
  ASSERT_EQ(avcodec_open2(enc, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kW;
  frame->height = kH;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  AVPacket* pkt = av_packet_alloc();
  std::vector<Packet> coded;  // decode order
  std::vector<RefPicture> cards;
  auto take = [&] {
    while (avcodec_receive_packet(enc, pkt) == 0) {
      Packet p;
      p.stamp = pkt->pts * 800;  // the audio frame of the picture's record
      p.header.keyFrame = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      p.bytes.assign(pkt->data, pkt->data + pkt->size);
      coded.push_back(std::move(p));
      av_packet_unref(pkt);
    }
  };
  for (int n = 0; n < kPictures; ++n) {
    const TestCard::Picture card = TestCard(kW, kH).Draw(n, n / 10.0);
    ASSERT_GE(av_frame_make_writable(frame), 0);
    for (int y = 0; y < kH; ++y)
      std::memcpy(frame->data[0] + y * frame->linesize[0], &card.y[std::size_t(y * kW)], kW);
    for (int y = 0; y < kH / 2; ++y) {
      std::memcpy(frame->data[1] + y * frame->linesize[1], &card.u[std::size_t(y * kW / 2)],
                  kW / 2);
      std::memcpy(frame->data[2] + y * frame->linesize[2], &card.v[std::size_t(y * kW / 2)],
                  kW / 2);
    }
    frame->pts = n;
    ASSERT_EQ(avcodec_send_frame(enc, frame), 0);
    take();
    cards.push_back(videotest::CardPicture(kW, kH, n, n / 10.0));
  }
  avcodec_send_frame(enc, nullptr);
  take();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  ASSERT_EQ(coded.size(), std::size_t(kPictures));
  // The stream really is reordered: some packet comes before an earlier picture's.
  bool reordered = false;
  for (std::size_t i = 1; i < coded.size(); ++i) reordered |= coded[i].stamp < coded[i - 1].stamp;
  ASSERT_TRUE(reordered);

  VideoStreamDesc desc = desc_;
  desc.width = kW;
  desc.height = kH;
  desc.formatBlock.resize(VideoStreamDesc::kBitmapHeaderBytes);
  auto decoder = Decoder(desc);
  // Picture 5 is decoded but must never be shown.
  for (const Packet& p : coded) ASSERT_TRUE(Push(*decoder, p, p.stamp, p.stamp == 5 * 800));
  // Flushing at the end of the stream is not part of playing: the last
  // picture the decoder holds back stays inside.
  std::vector<std::int64_t> shown;
  for (int n = 0; n < kPictures; ++n) {
    const PictureRef picture = decoder->PictureAt(n * 800);
    if (!picture) continue;
    shown.push_back(decoder->ShownTimeStamp());
    double psnr = 0;
    EXPECT_EQ(videotest::BestMatch(picture->Bytes(), picture->Stride(), cards, &psnr) * 800,
              decoder->ShownTimeStamp());
    EXPECT_GT(psnr, 30.0);
  }
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 5 * 800), 0);
  EXPECT_GE(shown.size(), std::size_t(kPictures - 3));
}

// Before the first key frame (after opening or a flush) pictures are
// skipped, one log line for each run of skips; encrypted pictures are never
// decoded.
TEST_F(DecoderTest, WaitsForAKeyFrameAndSkipsEncryptedPictures) {
  Load(Recording(R"({"width": 64, "height": 48, "fps": 10, "keyInterval": 5})", 2.0));
  auto decoder = Decoder(desc_);
  ASSERT_TRUE(packets_[0].header.keyFrame);
  for (int i = 1; i <= 3; ++i)
    Push(*decoder, packets_[std::size_t(i)], packets_[std::size_t(i)].stamp);
  EXPECT_EQ(log_.Count("Skip non-key"), 1);
  Packet encrypted = packets_[5];
  ASSERT_TRUE(encrypted.header.keyFrame);
  encrypted.header.encrypted = true;
  Push(*decoder, encrypted, encrypted.stamp);
  Push(*decoder, packets_[6], packets_[6].stamp);
  EXPECT_EQ(log_.Count("Skip encrypted"), 1);
  EXPECT_EQ(log_.Count("Skip non-key"), 2);
  EXPECT_EQ(decoder->Stats().queued, 0u);

  for (std::size_t i = 10; i < 13; ++i) Push(*decoder, packets_[i], packets_[i].stamp);
  EXPECT_EQ(decoder->QueuedPictures(), 3u);
  decoder->Flush();
  EXPECT_EQ(decoder->QueuedPictures(), 0u);
  Push(*decoder, packets_[13], packets_[13].stamp);
  EXPECT_EQ(decoder->QueuedPictures(), 0u);
  EXPECT_EQ(log_.Count("Skip non-key"), 3);
  Push(*decoder, packets_[15], packets_[15].stamp);
  EXPECT_EQ(decoder->QueuedPictures(), 1u);
}

// A stream the table has no decoder for shows its text, once after each
// flush or drop, and decodes nothing; the table takes FourCCs in any case.
TEST_F(DecoderTest, UnknownFormatShowsItsTextOnce) {
  Load(Recording(R"({"width": 320, "height": 240, "fps": 10})", 1.0));
  EXPECT_EQ(FFMpegDecoderMac::CodecIdFor(desc_.fourCC), AV_CODEC_ID_MPEG4);
  struct Case {
    const char* fourCC;
    const char* text;  // empty: it decodes
  };
  for (const Case c : {Case{"ABCD", "Unknown stream format [ABCD]"},
                       Case{"AB\x01"
                            "D",
                            "Unknown stream format [AB D]"},
                       Case{"xvid", ""}, Case{"divx", ""}}) {
    SCOPED_TRACE(c.fourCC);
    VideoStreamDesc desc = desc_;
    desc.fourCC = 0;
    for (int i = 0; i < 4; ++i) desc.fourCC |= std::uint32_t(std::uint8_t(c.fourCC[i])) << (8 * i);
    auto decoder = Decoder(desc);
    EXPECT_EQ(decoder->OverlayText(), c.text);
    for (const Packet& p : packets_) Push(*decoder, p, p.stamp);
    if (*c.text == 0) {
      EXPECT_EQ(decoder->Stats().queued, packets_.size());
      continue;
    }
    EXPECT_EQ(decoder->Stats().queued, 0u);
    EXPECT_EQ(decoder->DecoderName(), "");
    EXPECT_EQ(log_.Count(std::string("Unknown FourCC=[") + (c.text + 23)), 1);
    const PictureRef expected = TextPicture::Make(c.text, 320, 240);
    const PictureRef first = decoder->PictureAt(packets_[0].stamp);
    ASSERT_TRUE(first);
    EXPECT_TRUE(Same(*first, *expected));
    EXPECT_FALSE(decoder->PictureAt(packets_[1].stamp));
    decoder->Flush();
    EXPECT_TRUE(decoder->PictureAt(packets_[2].stamp));
    EXPECT_FALSE(decoder->PictureAt(packets_[3].stamp));
    decoder->DropPictures();
    EXPECT_TRUE(decoder->PictureAt(packets_[4].stamp));
  }
}

// The queue holds at most 120 pictures, dropping the oldest; asked for a
// position, it keeps only the ten newest pictures older than the position
// and hands out the nearest one.
TEST_F(DecoderTest, QueueLimitsAndStalePictures) {
  Load(Recording(R"({"width": 32, "height": 32, "fps": 10, "keyInterval": 10})", 1.0));
  ASSERT_EQ(packets_.size(), 10u);
  auto decoder = Decoder(desc_);
  // 130 pictures, 100 ms apart: the recording's ten repeated.
  auto stampOf = [](int n) { return std::int64_t{n} * 800; };
  for (int n = 0; n < 130; ++n)
    ASSERT_TRUE(Push(*decoder, packets_[std::size_t(n % 10)], stampOf(n)));
  EXPECT_EQ(decoder->QueuedPictures(), 120u);
  EXPECT_EQ(log_.Count("!!! Video buff overflow"), 10);
  EXPECT_EQ(decoder->Stats().droppedOverflow, 10u);

  ASSERT_TRUE(decoder->PictureAt(stampOf(70)));
  EXPECT_EQ(decoder->ShownTimeStamp(), stampOf(70));
  // Pictures 10 … 59 were stale; 60 … 69 and 71 … 129 wait.
  EXPECT_EQ(decoder->Stats().droppedStale, 50u);
  EXPECT_EQ(decoder->QueuedPictures(), 69u);
  EXPECT_TRUE(decoder->HasFrameNear(stampOf(60) - 15999));
  EXPECT_FALSE(decoder->HasFrameNear(stampOf(60) - 16000));
  EXPECT_EQ(log_.Count("FFSeeking Video frame="), 1);

  // Nothing nearer than the picture shown: nothing new.
  EXPECT_FALSE(decoder->PictureAt(stampOf(70) + 300));
  // Half way to the next picture and a little more: the next one.
  ASSERT_TRUE(decoder->PictureAt(stampOf(70) + 401));
  EXPECT_EQ(decoder->ShownTimeStamp(), stampOf(71));
  // Nothing within one second of the position: the window keeps its picture.
  EXPECT_FALSE(decoder->PictureAt(stampOf(129) + kRate));
  ASSERT_TRUE(decoder->PictureAt(stampOf(129) + kRate - 1));
  EXPECT_EQ(decoder->ShownTimeStamp(), stampOf(129));
  EXPECT_EQ(decoder->OneSecond(), 8000);
  EXPECT_EQ(decoder->SeekTolerance(), 16000);
}

// A changed format reopens the decoder: it is logged, the queue is emptied
// and pictures come at the new size from the next key frame; a format it
// cannot decode shows its text until a good one comes back.
TEST_F(DecoderTest, ReopenTakesTheNewFormat) {
  Load(Recording(R"({"width": 64, "height": 48, "fps": 10, "keyInterval": 5})", 1.0));
  auto decoder = Decoder(desc_);
  Push(*decoder, packets_[0], packets_[0].stamp);
  EXPECT_EQ(decoder->QueuedPictures(), 1u);

  VideoStreamDesc smaller = desc_;
  smaller.width = 32;
  smaller.height = 24;
  smaller.remoteConference = true;
  EXPECT_TRUE(decoder->ReopenStream(smaller));
  EXPECT_EQ(
      log_.Count("ReInitFFMpeg 0 (PTC): codec=[MPEG-4 part 2]; fcc=[XVID] 32x24, 10 fps, 24 bit"),
      1);
  EXPECT_EQ(decoder->QueuedPictures(), 0u);
  Push(*decoder, packets_[1], packets_[1].stamp);  // not a key frame
  EXPECT_EQ(decoder->QueuedPictures(), 0u);
  Push(*decoder, packets_[5], packets_[5].stamp);
  const PictureRef picture = decoder->PictureAt(packets_[5].stamp);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width(), 32);
  EXPECT_EQ(picture->Height(), 24);

  VideoStreamDesc unknown = desc_;
  unknown.fourCC = 0x20202020;
  EXPECT_FALSE(decoder->ReopenStream(unknown));
  EXPECT_EQ(decoder->OverlayText(), "Unknown stream format [    ]");
  EXPECT_TRUE(decoder->ReopenStream(desc_));
  EXPECT_EQ(decoder->OverlayText(), "");
  Push(*decoder, packets_[5], packets_[5].stamp);
  EXPECT_EQ(decoder->QueuedPictures(), 1u);
}

// Damaged pictures lose themselves, never the stream.
TEST_F(DecoderTest, DamagedPicturesAreLostAlone) {
  Load(Recording(R"({"codec": "h264", "width": 64, "height": 48, "fps": 10, "keyInterval": 10})",
                 1.0));
  auto decoder = Decoder(desc_);
  Push(*decoder, packets_[0], packets_[0].stamp);
  Packet empty = packets_[1];
  empty.bytes.clear();
  EXPECT_FALSE(Push(*decoder, empty, empty.stamp));
  Packet garbage = packets_[2];
  for (std::size_t i = 4; i < garbage.bytes.size(); ++i) garbage.bytes[i] ^= 0x5A;
  Push(*decoder, garbage, garbage.stamp);
  for (std::size_t i = 3; i < packets_.size(); ++i) Push(*decoder, packets_[i], packets_[i].stamp);
  const PictureRef last = decoder->PictureAt(packets_.back().stamp);
  ASSERT_TRUE(last);
  EXPECT_EQ(decoder->ShownTimeStamp(), packets_.back().stamp);
}

}  // namespace
