// The pictures that stand in for a stream's own: black, the stream's size,
// one line of white text in a system font whose size follows the width.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <string>
#include <vector>

#include "video/FontRenderer.h"
#include "video/PngEncoder.h"
#include "video/TextPicture.h"

namespace {

struct Ink {
  int pixels = 0;  // pixels that are not black
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  bool grey = true;  // every pixel has equal red, green and blue
};

Ink InkOf(const RgbPicture& p) {
  Ink ink;
  for (int y = 0; y < p.Height(); ++y) {
    for (int x = 0; x < p.Width(); ++x) {
      const std::uint8_t* px = p.Row(y) + 3 * x;
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) continue;
      ++ink.pixels;
      ink.grey = ink.grey && px[0] == px[1] && px[1] == px[2];
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

TEST(TextPicture, SizesFollowTheWidth) {
  for (const auto& [width, size] : std::vector<std::pair<int, int>>{
           {160, 10}, {240, 10}, {241, 18}, {480, 18}, {481, 24}, {1920, 24}}) {
    EXPECT_EQ(TextPicture::FontSize(width), size) << width;
  }
}

TEST(TextPicture, WhiteTextOnBlackFromTheTopLeft) {
  ASSERT_NE(FontRenderer::Instance().FontFile(), "") << FontRenderer::Instance().Problem();
  struct Case {
    int width, height, size;
  };
  int previousWidth = 0;
  for (const Case c : {Case{160, 120, 10}, Case{320, 240, 18}, Case{640, 480, 24}}) {
    SCOPED_TRACE(c.width);
    const PictureRef p = TextPicture::Make("Sealed", c.width, c.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Width(), c.width);
    EXPECT_EQ(p->Height(), c.height);
    const Ink ink = InkOf(*p);
    ASSERT_GT(ink.pixels, 0);
    EXPECT_TRUE(ink.grey);
    // From x = 12, standing on the line 32 pixels below the top, as tall
    // as the size says, with a capital "S" as tall as a cap height.
    EXPECT_GE(ink.left, TextPicture::kLeft - 1);
    EXPECT_LE(ink.left, TextPicture::kLeft + 2);
    EXPECT_LE(ink.bottom, TextPicture::kBaseline + 1);
    EXPECT_GE(ink.bottom, TextPicture::kBaseline - 2);
    EXPECT_GE(ink.top, TextPicture::kBaseline - c.size);
    EXPECT_LE(ink.top, TextPicture::kBaseline - c.size * 6 / 10);
    // Larger text is wider.
    EXPECT_GT(ink.right - ink.left, previousWidth);
    previousWidth = ink.right - ink.left;
    // Some pixels are fully white.
    bool white = false;
    for (int y = ink.top; y <= ink.bottom && !white; ++y) {
      for (int x = ink.left; x <= ink.right; ++x) white = white || p->Row(y)[3 * x] == 255;
    }
    EXPECT_TRUE(white);
  }
  const Ink sealed = InkOf(*TextPicture::Make("Sealed", 640, 480));
  const Ink ptc = InkOf(*TextPicture::Make("PTC IS NOT ACTIVE", 640, 480));
  EXPECT_GT(ptc.right, sealed.right);
  EXPECT_FALSE(TextPicture::Make("Sealed", 0, 480));
  EXPECT_FALSE(TextPicture::Make("Sealed", 640, RgbPicture::kMaxSide + 1));
}

// A picture written as PNG reads back pixel for pixel.
TEST(PngEncoder, RoundTrip) {
  const PictureRef p = TextPicture::Make("PTC IS NOT ACTIVE", 250, 60);
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(PngEncoder::Encode(*p, &png, &error)) << error;
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  png.resize(png.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  pkt->data = png.data();
  pkt->size = static_cast<int>(png.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  AVFrame* f = av_frame_alloc();
  ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
  ASSERT_EQ(avcodec_receive_frame(ctx, f), 0);
  EXPECT_EQ(f->format, AV_PIX_FMT_RGB24);
  ASSERT_EQ(f->width, 250);
  ASSERT_EQ(f->height, 60);
  for (int y = 0; y < 60; ++y) {
    ASSERT_TRUE(std::equal(p->Row(y), p->Row(y) + 750, f->data[0] + y * f->linesize[0])) << y;
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);

  EXPECT_FALSE(PngEncoder::Encode(RgbPicture(), &png, &error));
}

}  // namespace
