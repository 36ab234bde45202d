// Video in real time: a hearing of 16 wideband microphones with two
// 640x480 camera streams (MPEG-4 part 2 and H.264, 10 pictures a second)
// played to the null output while a "main thread" fetches the pictures of
// both streams every 20 ms, as the video windows will. Figures:
//
// - CPU use of the whole process as a share of one core, with the streams
//   shown and, as the anchor, with the same recording played without them;
// - what the video adds, against FFmpeg alone decoding and scaling the same
//   pictures (libavcodec, the bicubic scaler to RGB) as fast as it can;
// - pictures shown, and pictures decoded for showing but dropped unseen
//   (goal: none);
// - the audio's under-runs, frames of silence the output had to play
//   (goal: none).
//
//   bench_video [--seconds=S] [--keep=FOLDER]
//
// The recording is synthesised first (ksf-synth's library) into a temporary
// folder, or into FOLDER, where a later run finds it again. One table on
// standard output.

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/AudioPlayer.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "Engine/KSFFileMac.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/NullOutput.h"
#include "video/FFMpegDecoderMac.h"
#include "video/VideoDataMac.h"
#include "video/VideoTestKit.h"

namespace {

constexpr int kChannels = 16;
constexpr int kStreams = 2;
constexpr int kFps = 10;
constexpr double kRecordingSeconds = 60.0;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr double kWarmUpSeconds = 1.5;

using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string MakeRecording(const std::filesystem::path& folder) {
  const std::string path = (folder / "hearing.ksf").string();
  // A recording kept from an earlier run (--keep) is played again.
  if (std::filesystem::exists(path)) return path;
  RecordingSynth synth;
  for (int c = 0; c < kChannels; ++c) {
    synth.channels.push_back({{"Mic " + std::to_string(c + 1), "", ""}, ""});
    // A tone on every microphone all the time: every channel decodes.
    synth.tones.push_back({200.0 + 37.0 * c, 0.0, kRecordingSeconds});
  }
  synth.speex.band = SpeexChannelEncoder::Band::kWide;
  synth.speex.quality = 8;
  synth.audio = true;
  synth.duration = kRecordingSeconds;
  for (int s = 0; s < kStreams; ++s) {
    RecordingSynth::VideoStream v;
    v.coding.codec = s == 0 ? VideoEncoder::Codec::kMpeg4 : VideoEncoder::Codec::kH264;
    v.coding.width = 640;
    v.coding.height = 480;
    v.coding.fps = kFps;
    v.coding.keyInterval = 10;
    v.name = "Camera " + std::to_string(s + 1);
    synth.video.push_back(v);
  }
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  std::string error;
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "bench_video: cannot synthesise the recording: %s\n", error.c_str());
    std::exit(1);
  }
  return path;
}

std::unique_ptr<KSFDecoder> Open(const std::string& path) {
  COneErrInfo rec(&CReleaseModeDebug::Silent());
  std::unique_ptr<AudioDecoder> d =
      DecoderFactory::CreateDecoderForPath(path, &rec, &CReleaseModeDebug::Silent());
  auto* ksf = dynamic_cast<KSFDecoder*>(d.get());
  if (ksf == nullptr) {
    std::fprintf(stderr, "bench_video: cannot open %s: %s\n", path.c_str(), rec.GetText().c_str());
    std::exit(1);
  }
  d.release();
  return std::unique_ptr<KSFDecoder>(ksf);
}

struct Row {
  bool video = false;
  double share = 0;          // process CPU seconds per second of playing
  std::int64_t silence = 0;  // under-run frames while measuring
  std::uint64_t shown = 0;
  std::uint64_t due = 0;      // pictures up to the last position reached
  std::uint64_t dropped = 0;  // decoded for showing, never shown
  std::uint64_t failed = 0;
  double playedSeconds = 0;
};

// Plays in real time for `seconds` after the warm-up; the calling thread
// fetches the pictures every 20 ms as the windows do.
void PlayRow(const std::string& path, Row& row, double seconds) {
  AudioPlayer player(std::make_unique<NullOutput>(), &CReleaseModeDebug::Silent());
  player.Enqueue(Open(path));
  while (player.PositionFrame() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto* file = dynamic_cast<KSFFileMac*>(player.RecordingFile());
  if (file == nullptr) std::exit(1);
  // Opening the windows: the streams shown, a seek, the pictures reset.
  file->SetEnabledStreams(row.video ? (1u << kStreams) - 1 : 0);
  player.SeekToSeconds(0);
  file->ResetVideoPictures();
  player.Play();

  const auto start = Clock::now();
  auto next = start;
  bool measuring = false;
  double cpu = 0;
  Clock::time_point wall;
  std::int64_t silenceBefore = 0;
  double positionBefore = 0;
  while (Since(start) < kWarmUpSeconds + seconds) {
    if (!measuring && Since(start) >= kWarmUpSeconds) {
      measuring = true;
      cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      wall = Clock::now();
      silenceBefore = player.SilenceFrames();
      positionBefore = player.PositionSeconds();
    }
    const std::int64_t position = player.PositionFrame();
    for (int s = 0; s < kStreams; ++s) {
      if (row.video && file->VideoPicture(s, position)) ++row.shown;
    }
    next += kTick;
    std::this_thread::sleep_until(next);
  }
  row.share = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / Since(wall);
  row.silence = player.SilenceFrames() - silenceBefore;
  const double end = player.PositionSeconds();
  row.playedSeconds = end - positionBefore;
  // Pictures up to the last position, and the one after it when that is
  // nearer (it is due then).
  if (row.video) row.due = kStreams * static_cast<std::uint64_t>(std::floor(end * kFps + 0.5) + 1);
  player.Stop();
  for (int s = 0; s < kStreams; ++s) {
    const VideoDataMac* store = file->VideoMac(s);
    const FFMpegDecoderMac* decoder = store != nullptr ? store->MacDecoder() : nullptr;
    if (decoder == nullptr) continue;
    const FFMpegDecoderMac::Statistics st = decoder->Stats();
    // Still queued at the end: decoded ahead, not yet due.
    row.dropped += st.queued - st.shown - decoder->QueuedPictures() - st.flushed;
    row.failed += st.failed;
  }
}

// FFmpeg alone: CPU seconds to decode and scale one second's pictures of
// both streams (averaged over the recording).
double FFmpegShare(const std::string& path) {
  double cpu = 0;
  for (int s = 0; s < kStreams; ++s) {
    VideoStreamDesc desc;
    const std::vector<videotest::Packet> packets = videotest::ReadPackets(path, s, &desc);
    const AVCodec* codec =
        avcodec_find_decoder(static_cast<AVCodecID>(FFMpegDecoderMac::CodecIdFor(desc.fourCC)));
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (desc.CodecDataSize() > 0) {
      ctx->extradata = static_cast<std::uint8_t*>(
          av_mallocz(desc.CodecDataSize() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(ctx->extradata, desc.CodecData(), desc.CodecDataSize());
      ctx->extradata_size = static_cast<int>(desc.CodecDataSize());
    }
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> rgb(std::size_t(desc.width) * std::size_t(desc.height) * 3);
    std::vector<std::uint8_t> padded;
    const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (const videotest::Packet& p : packets) {
      padded.assign(p.bytes.begin(), p.bytes.end());
      padded.resize(p.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = padded.data();
      pkt->size = static_cast<int>(p.bytes.size());
      if (avcodec_send_packet(ctx, pkt) != 0) continue;
      while (avcodec_receive_frame(ctx, frame) == 0) {
        sws = sws_getCachedContext(
            sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), desc.width,
            desc.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {desc.width * 3, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        av_frame_unref(frame);
      }
    }
    cpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  return cpu / kRecordingSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20.0;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      seconds = std::atof(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--keep=", 7) == 0) {
      keep = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: bench_video [--seconds=S] [--keep=FOLDER]\n");
      return 2;
    }
  }
  if (!(seconds > 0) || seconds > kRecordingSeconds - 5) {
    std::fprintf(stderr, "bench_video: --seconds must be above 0 and at most %.0f\n",
                 kRecordingSeconds - 5);
    return 2;
  }
  const std::filesystem::path folder = keep.empty()
                                           ? std::filesystem::temp_directory_path() /
                                                 ("qeb-bench-video." + std::to_string(::getpid()))
                                           : std::filesystem::path(keep);
  std::filesystem::create_directories(folder);
  const std::string path = MakeRecording(folder);

  Row audio;
  Row video;
  video.video = true;
  PlayRow(path, audio, seconds);
  PlayRow(path, video, seconds);
  const double ffmpeg = FFmpegShare(path);

  std::printf(
      "Playback of %d wideband microphones with %d streams of 640x480 at %d pictures/s "
      "(MPEG-4 part 2, H.264), null output, pictures fetched every 20 ms, %.0f s measured\n",
      kChannels, kStreams, kFps, seconds);
  std::printf("%-24s %10s %10s %10s %10s %10s %12s\n", "", "%cpu", "due", "shown", "dropped",
              "failed", "underruns");
  for (const Row* r : {&audio, &video}) {
    std::printf("%-24s %9.2f%% %10llu %10llu %10llu %10llu %12lld\n",
                r->video ? "audio and video" : "audio only (anchor)", 100 * r->share,
                static_cast<unsigned long long>(r->due), static_cast<unsigned long long>(r->shown),
                static_cast<unsigned long long>(r->dropped),
                static_cast<unsigned long long>(r->failed), static_cast<long long>(r->silence));
  }
  const double added = video.share - audio.share;
  std::printf("%-24s %9.2f%%  (%.2f x the audio alone)\n", "video adds", 100 * added,
              audio.share > 0 ? video.share / audio.share : 0.0);
  std::printf("%-24s %9.2f%%  (video adds %.2f x FFmpeg alone)\n", "FFmpeg alone, same pictures",
              100 * ffmpeg, ffmpeg > 0 ? added / ffmpeg : 0.0);
  const bool goal = video.dropped == 0 && video.silence == 0 && audio.silence == 0;
  std::printf("goal: no dropped picture and no under-run: %s\n", goal ? "met" : "NOT met");
  if (keep.empty()) std::filesystem::remove_all(folder);
  return 0;
}
