#pragma once
// What the video tests share: recordings written from a ksf-synth
// description, the pictures of a stream exactly as the frame reader hands
// them over, FFmpeg's own decode of those pictures (plain libavcodec and
// libswscale, nothing of the player) to compare with, and the PSNR of two
// pictures. Header-only; one thread at a time.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/frames/VideoData.h"
#include "KSFCore/frames/VideoDecoder.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/ErPr_ERR_DESCR.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "ksf-synth/TestCard.h"

namespace videotest {

// Writes the recording of a ksf-synth description to `path`.
inline void Write(const std::string& path, const std::string& description) {
  RecordingWriter writer;
  std::string error;
  if (!SynthDescription::Apply(description, writer, &error) || !writer.WriteFile(path, &error)) {
    throw std::runtime_error("cannot synthesise " + path + ": " + error);
  }
}

// One video frame record as the frame reader hands it to a stream.
struct Packet {
  std::int64_t stamp = 0;
  VideoFrameHeader header;
  std::vector<std::uint8_t> bytes;
  bool notShown = false;
};

// A recording open in this process (base KSFFile: no decoders), with the
// byte source it reads from.
struct Opened {
  std::unique_ptr<DataSourceFile> input;
  std::unique_ptr<KSFFile> file;
};

template <typename File = KSFFile>
Opened Open(const std::string& path) {
  Opened o;
  ErPr_ERR_DESCR err;
  o.input = DataSourceFile::OpenForReading(path, &err);
  if (!o.input) throw std::runtime_error("cannot open " + path);
  o.file = std::make_unique<File>();
  COneErrInfo rec;
  if (!o.file->AnalyzeSource(o.input.get(), &rec)) {
    throw std::runtime_error("cannot analyse " + path + ": " + rec.GetText());
  }
  return o;
}

namespace detail {

class Tap : public VideoDecoder {
 public:
  explicit Tap(std::vector<Packet>* out) : out_(out) {}
  bool PushFrame(std::int64_t frame, const VideoFrameHeader& header, const std::uint8_t* picture,
                 std::size_t size, bool notShown) override {
    out_->push_back({frame, header, std::vector<std::uint8_t>(picture, picture + size), notShown});
    return true;
  }
  void Flush() override {}
  void DropPictures() override {}
  bool ReopenStream(const VideoStreamDesc&) override { return true; }

 private:
  std::vector<Packet>* out_;
};

class TapStore : public VideoData {
 public:
  TapStore(int stream, KSFFile* file, std::vector<Packet>* out)
      : VideoData(stream, file), out_(out) {}
  bool CreateDecoder(const VideoStreamDesc&, int, int) override {
    decoder_ = std::make_unique<Tap>(out_);
    return true;
  }

 private:
  std::vector<Packet>* out_;
};

class TapFile : public KSFFile {
 public:
  void CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height) override {
    auto& slot = video_[static_cast<std::size_t>(stream)];
    slot = std::make_unique<TapStore>(stream, this, &packets[static_cast<std::size_t>(stream)]);
    slot->SetUpStream(desc, width, height);
  }
  std::vector<Packet> packets[kMaxVideoStreams];
};

}  // namespace detail

// Every picture of stream `stream`, in recording order, as the frame reader
// hands them over when the recording plays from its start with every
// stream shown (no areas are jumped: each record is read). *desc gets the
// stream's descriptor.
inline std::vector<Packet> ReadPackets(const std::string& path, int stream,
                                       VideoStreamDesc* desc = nullptr) {
  Opened o = Open<detail::TapFile>(path);
  auto& file = static_cast<detail::TapFile&>(*o.file);
  file.SetEnabledStreams(0xFF);
  std::int64_t reached = 0;
  if (!file.SeekFrame(0, &reached)) throw std::runtime_error("cannot seek " + path);
  std::vector<std::uint8_t> buffer(file.MaxFrameBytes() + 64);
  std::uint32_t mask = 0;
  bool video = false;
  while (file.ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadPlaying, &mask, &video)) {
  }
  if (desc != nullptr) *desc = file.Video(stream)->FirstFormat();
  return file.packets[static_cast<std::size_t>(stream)];
}

// A decoded picture, packed RGB rows (3 × width bytes each).
struct RefPicture {
  std::int64_t stamp = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Converts a decoded frame to width × height RGB with the bicubic scaler.
inline RefPicture ToRgb(const AVFrame* frame, int width, int height, std::int64_t stamp) {
  RefPicture p;
  p.stamp = stamp;
  p.width = width;
  p.height = height;
  p.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
  SwsContext* sws =
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                     height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) throw std::runtime_error("no scaler");
  std::uint8_t* planes[4] = {p.rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {3 * width, 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  sws_freeContext(sws);
  return p;
}

// FFmpeg's own decode of the packets from the first key frame on, with the
// descriptor's codec data as extra data, each picture at the descriptor's
// size and with the stamp its packet carried.
inline std::vector<RefPicture> ReferenceDecode(const std::vector<Packet>& packets,
                                               const VideoStreamDesc& desc, AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (desc.CodecDataSize() > 0) {
    ctx->extradata =
        static_cast<std::uint8_t*>(av_mallocz(desc.CodecDataSize() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, desc.CodecData(), desc.CodecDataSize());
    ctx->extradata_size = static_cast<int>(desc.CodecDataSize());
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("no reference decoder");
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<RefPicture> out;
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      out.push_back(ToRgb(frame, desc.width, desc.height, frame->pts));
      av_frame_unref(frame);
    }
  };
  bool started = false;
  for (const Packet& p : packets) {
    started = started || p.header.keyFrame;
    if (!started) continue;
    std::vector<std::uint8_t> padded(p.bytes);
    padded.resize(p.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(p.bytes.size());
    pkt->pts = p.stamp;
    if (avcodec_send_packet(ctx, pkt) == 0) receive();
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// The test card of a picture number, as RGB of its own size.
inline RefPicture CardPicture(int width, int height, std::int64_t number, double seconds) {
  const TestCard::Picture yuv = TestCard(width, height).Draw(number, seconds);
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  f->data[0] = const_cast<std::uint8_t*>(yuv.y.data());
  f->data[1] = const_cast<std::uint8_t*>(yuv.u.data());
  f->data[2] = const_cast<std::uint8_t*>(yuv.v.data());
  f->linesize[0] = width;
  f->linesize[1] = f->linesize[2] = width / 2;
  RefPicture p = ToRgb(f, width, height, number);
  av_frame_free(&f);
  return p;
}

// PSNR in dB of two pictures of one size (infinite when equal); rows of
// `a` are aStride bytes apart.
inline double Psnr(const std::uint8_t* a, int aStride, const RefPicture& b) {
  double sum = 0;
  for (int y = 0; y < b.height; ++y) {
    const std::uint8_t* ra = a + std::size_t(y) * std::size_t(aStride);
    const std::uint8_t* rb = b.rgb.data() + std::size_t(y) * std::size_t(b.width) * 3;
    for (int x = 0; x < b.width * 3; ++x) {
      const double d = double(ra[x]) - double(rb[x]);
      sum += d * d;
    }
  }
  const double mse = sum / (double(b.width) * b.height * 3);
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

inline double Psnr(const RefPicture& a, const RefPicture& b) {
  return Psnr(a.rgb.data(), a.width * 3, b);
}

// The index of the reference picture most like `a`; -1 for none.
inline int BestMatch(const std::uint8_t* a, int aStride, const std::vector<RefPicture>& refs,
                     double* psnr = nullptr) {
  int best = -1;
  double bestPsnr = -1;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const double p = Psnr(a, aStride, refs[i]);
    if (p > bestPsnr) bestPsnr = p, best = static_cast<int>(i);
  }
  if (psnr != nullptr) *psnr = bestPsnr;
  return best;
}

}  // namespace videotest
