/*
 * Encodes one RgbPicture as the bytes of a PNG file with libavcodec. Each call allocates its own
 * codec context, frame and packet in an Encoding, which frees them on every return path. The
 * picture's rows are lent to the frame without copying, and one send and one receive produce the
 * file.
 */
#include "video/PngEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "video/RgbPicture.h"

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The encoder's objects, released together.
struct Encoding {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Each av_*_free accepts a null object, so a partly failed allocation is released too.
  ~Encoding() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

}  // namespace

bool PngEncoder::Encode(const RgbPicture& picture, std::vector<std::uint8_t>* png,
                        std::string* error) {
  auto failed = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (picture.Empty()) return failed("the picture is empty");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return failed("libavcodec has no PNG encoder");
  Encoding e;
  e.context = avcodec_alloc_context3(codec);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (e.context == nullptr || e.frame == nullptr || e.packet == nullptr) {
    return failed("out of memory for the PNG encoder");
  }
  e.context->width = picture.Width();
  e.context->height = picture.Height();
  e.context->pix_fmt = AV_PIX_FMT_RGB24;
  // avcodec_open2 requires a time base for an encoder.
  e.context->time_base = AVRational{1, 1};
  int rc = avcodec_open2(e.context, codec, nullptr);
  if (rc < 0) return failed("cannot open the PNG encoder: " + AvError(rc));

  // The encoder only reads the picture's rows.
  e.frame->format = AV_PIX_FMT_RGB24;
  e.frame->width = picture.Width();
  e.frame->height = picture.Height();
  e.frame->data[0] = const_cast<std::uint8_t*>(picture.Bytes());
  // The stride, which may exceed 3 × width, tells the encoder where each row starts.
  e.frame->linesize[0] = picture.Stride();
  rc = avcodec_send_frame(e.context, e.frame);
  // One frame goes in and one packet comes out, and no flush follows, so an encoder that held the
  // frame back would be reported as a failure here.
  if (rc >= 0) rc = avcodec_receive_packet(e.context, e.packet);
  if (rc < 0) return failed("the PNG encoder failed: " + AvError(rc));
  // Copied before e's destructor frees the packet; png must not be null.
  png->assign(e.packet->data, e.packet->data + e.packet->size);
  return true;
}
