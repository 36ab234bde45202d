#include "ksf-synth/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <stdexcept>

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const AVCodec* FindEncoder(VideoEncoder::Codec codec) {
  const AVCodec* c = codec == VideoEncoder::Codec::kH264 ? avcodec_find_encoder_by_name("libx264")
                                                         : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (c == nullptr) {
    throw std::runtime_error(std::string("the video encoder for ") +
                             VideoEncoder::CodecName(codec) + " is not available");
  }
  return c;
}

// Opens a context; globalHeader puts the stream headers into extradata
// instead of the key frames.
AVCodecContext* OpenContext(const VideoEncoder::Settings& s, bool globalHeader) {
  // The encoders' progress lines are no business of a recording's writer.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = FindEncoder(s.codec);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) throw std::runtime_error("out of memory for a video encoder");
  ctx->width = s.width;
  ctx->height = s.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, s.fps};
  ctx->framerate = AVRational{s.fps, 1};
  ctx->gop_size = s.keyInterval;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (s.codec == VideoEncoder::Codec::kH264) {
    ctx->keyint_min = s.keyInterval;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "crf", "20", 0);
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    av_opt_set(ctx->priv_data, "x264-params",
               s.repeatHeaders ? "scenecut=0:repeat-headers=1" : "scenecut=0", 0);
  } else {
    // A fixed quantiser: good pictures at any size without a rate guess.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 3;
    av_opt_set_int(ctx, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  }
  const int rc = avcodec_open2(ctx, codec, nullptr);
  if (rc < 0) {
    avcodec_free_context(&ctx);
    throw std::runtime_error(std::string("cannot open the ") + VideoEncoder::CodecName(s.codec) +
                             " encoder: " + AvError(rc));
  }
  return ctx;
}

}  // namespace

struct VideoEncoder::Context {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Context() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

VideoEncoder::VideoEncoder(const Settings& settings)
    : settings_(settings), context_(std::make_unique<Context>()) {
  // Without repeated headers the pictures are coded as a global-header
  // encoder codes them: the headers go to the codec data only.
  context_->codec = OpenContext(settings, !settings.repeatHeaders);
  context_->frame = av_frame_alloc();
  context_->packet = av_packet_alloc();
  if (context_->frame == nullptr || context_->packet == nullptr) {
    throw std::runtime_error("out of memory for a video encoder");
  }
  AVFrame* f = context_->frame;
  f->format = AV_PIX_FMT_YUV420P;
  f->width = settings.width;
  f->height = settings.height;
  if (av_frame_get_buffer(f, 0) < 0) throw std::runtime_error("out of memory for a video frame");
}

VideoEncoder::~VideoEncoder() = default;

std::uint32_t VideoEncoder::FourCC(Codec codec) {
  const char* fcc = codec == Codec::kH264 ? "H264" : "XVID";
  return std::uint32_t(std::uint8_t(fcc[0])) | std::uint32_t(std::uint8_t(fcc[1])) << 8 |
         std::uint32_t(std::uint8_t(fcc[2])) << 16 | std::uint32_t(std::uint8_t(fcc[3])) << 24;
}

std::string VideoEncoder::CodecName(Codec codec) {
  return codec == Codec::kH264 ? "H.264" : "MPEG-4 part 2";
}

std::vector<std::uint8_t> VideoEncoder::CodecData(const Settings& settings) {
  AVCodecContext* ctx = OpenContext(settings, true);
  std::vector<std::uint8_t> data(ctx->extradata, ctx->extradata + ctx->extradata_size);
  avcodec_free_context(&ctx);
  return data;
}

VideoEncoder::Packet VideoEncoder::Encode(const TestCard::Picture& picture, std::int64_t frame) {
  AVFrame* f = context_->frame;
  if (av_frame_make_writable(f) < 0) throw std::runtime_error("out of memory for a video frame");
  const std::uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  const int widths[3] = {picture.width, picture.width / 2, picture.width / 2};
  const int heights[3] = {picture.height, picture.height / 2, picture.height / 2};
  for (int i = 0; i < 3; ++i) {
    av_image_copy_plane(f->data[i], f->linesize[i], planes[i], widths[i], widths[i], heights[i]);
  }
  f->pts = frame;
  f->pict_type = frame % settings_.keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  int rc = avcodec_send_frame(context_->codec, f);
  if (rc < 0) throw std::runtime_error("the video encoder refused a picture: " + AvError(rc));
  rc = avcodec_receive_packet(context_->codec, context_->packet);
  if (rc < 0) {
    throw std::runtime_error("the video encoder gave no packet for picture " +
                             std::to_string(frame) + ": " + AvError(rc));
  }
  Packet out;
  out.bytes.assign(context_->packet->data, context_->packet->data + context_->packet->size);
  out.key = (context_->packet->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(context_->packet);
  return out;
}
