/*
 * Sends each compressed packet, stamped with its audio frame, to a libavcodec decoder on the
 * decoder thread and scales each picture to be shown into RGB in a shared queue; PictureAt on the
 * main thread takes the queued picture nearest the playing position, or a text picture. OpenStream
 * and ReopenStream close everything and then call OpenCodec, which either opens a codec or sets
 * the overlay text that makes PushFrame ignore frames. CloseStream, Flush and SkipToKeyFrame clear
 * the in-flight records and started_ unless an overlay is set, so decoding resumes at a key frame.
 */
#include "video/FFMpegDecoderMac.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "KSFCore/areas/PlaybackPlan.h"
#include "KSFCore/container/KSFFile.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/ProcessClock.h"
#include "WinCommon/RMDMac.h"
#include "video/TextPicture.h"

namespace {

// Codec data beyond this size comes only from a damaged descriptor.
constexpr std::size_t kMaxExtraData = 1u << 20;
// Text pictures kept for reuse (a few texts at the stream's size).
constexpr std::size_t kMaxTextPictures = 8;

// The user texts carry one "%s".
std::string WithName(const char* text, const std::string& name) {
  // Only the first "%s" is replaced; a text without one comes back unchanged.
  std::string s = text;
  const std::size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, name);
  return s;
}

// FFmpeg's own complaints (damaged pictures and the like) go to the run's
// log; its notes and warnings are no business of the player.
void LogFromFFmpeg(void* context, int level, const char* format, va_list args) {
  // FFmpeg levels rise as severity falls: errors and worse are kept, warnings and everything below
  // are dropped.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
  // Trailing newlines and carriage returns are trimmed; a line left empty is not logged.
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (n > 0) RMDMac::Instance().Printf(CReleaseModeDebug::kEscape, "FFmpeg: %s", line);
}

struct CodecEntry {
  const char* fourCC;
  AVCodecID id;
};
// Looked up after the FourCC is upper-cased, so lower-case tags map to the same codecs.
constexpr CodecEntry kCodecs[] = {
    {"XVID", AV_CODEC_ID_MPEG4},  {"DIVX", AV_CODEC_ID_MPEG4},    {"3IV2", AV_CODEC_ID_MPEG4},
    {"DX50", AV_CODEC_ID_MPEG4},  {"X264", AV_CODEC_ID_H264},     {"H264", AV_CODEC_ID_H264},
    {"AVC1", AV_CODEC_ID_H264},   {"MSVC", AV_CODEC_ID_MSVIDEO1}, {"CVID", AV_CODEC_ID_CINEPAK},
    {"IV31", AV_CODEC_ID_INDEO3}, {"IV32", AV_CODEC_ID_INDEO3},
};

std::int64_t Distance(std::int64_t a, std::int64_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

// ---------------------------------------------------------------------------
// The FourCC table

int FFMpegDecoderMac::CodecIdFor(std::uint32_t fourCC) {
  // Byte i, lowest byte first, is character i; the cast to unsigned char keeps toupper defined for
  // bytes above 127.
  char upper[4];
  for (int i = 0; i < 4; ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(fourCC >> (8 * i))));
  }
  for (const CodecEntry& e : kCodecs) {
    if (std::memcmp(e.fourCC, upper, 4) == 0) return e.id;
  }
  return AV_CODEC_ID_NONE;
}

std::string FFMpegDecoderMac::FourCCText(std::uint32_t fourCC) {
  // Starts as four blanks and only bytes 32 to 126 overwrite them, so the result always has four
  // characters.
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
    if (c >= 32 && c <= 126) s[static_cast<std::size_t>(i)] = c;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Life cycle (decoder thread)

FFMpegDecoderMac::FFMpegDecoderMac(int stream, CReleaseModeDebug* logger)
    : stream_(stream), log_(logger) {}

FFMpegDecoderMac::~FFMpegDecoderMac() {
  ReleaseCodec();
}

bool FFMpegDecoderMac::OpenStream(const VideoStreamDesc& desc, KSFFile* file, int width,
                                  int height) {
  FFMpegDecoderBase::OpenStream(desc, file, width, height);
  file_ = file;
  // Chosen only while no logger is set, so whatever the first open picks (the file's, or the
  // silent one without a file) stays for the decoder's life.
  if (log_ == nullptr) log_ = file != nullptr ? file->Logger() : &CReleaseModeDebug::Silent();
  // FFmpeg 5 registers its codecs itself; what is left to do once per
  // process is to have its messages logged.
  static std::once_flag logging;
  std::call_once(logging, [] { av_log_set_callback(&LogFromFFmpeg); });
  // Drops the codec, in-flight records and queued pictures of any earlier open before the new
  // format is read.
  CloseStream();
  {
    TimedMutexGuard guard(lock_);
    // Whether a stream belongs to a participant is the listing's to say;
    // the formats its phases bring need not repeat it.
    conference_ = desc.remoteConference;
    // Converts frames to seconds for the plan checks and to picture intervals in OpenCodec;
    // without a file it is 0, so HiddenAt never hides and PictureAt skips the plan.
    audioRate_ = file != nullptr ? static_cast<double>(file->Fields().samplesPerSec) : 0.0;
  }
  return OpenCodec(desc);
}

bool FFMpegDecoderMac::ReopenStream(const VideoStreamDesc& desc) {
  const std::string fcc = FourCCText(desc.fourCC);
  log_->Printf(0, "ReInitFFMpeg %i%s: codec=[%s]; fcc=[%c%c%c%c] %ix%i, %i fps, %i bit", stream_,
               desc.remoteConference ? " (PTC)" : "", desc.codecName.c_str(), fcc[0], fcc[1],
               fcc[2], fcc[3], desc.width, desc.height, desc.frameRate,
               static_cast<int>(desc.bitsPerPixel));
  CloseStream();
  return OpenCodec(desc);
}

void FFMpegDecoderMac::SetOverlay(const std::string& text) {
  overlayActive_ = !text.empty();
  TimedMutexGuard guard(lock_);
  // A changed text is shown once more; setting the same text leaves overlayShown_ as it is, so
  // PictureAt does not repeat it.
  if (overlay_ != text) overlayShown_ = false;
  overlay_ = text;
}

bool FFMpegDecoderMac::OpenCodec(const VideoStreamDesc& desc) {
  format_ = desc;
  const std::string fcc = FourCCText(desc.fourCC);
  {
    // One second of pictures, in whole picture intervals of audio frames.
    TimedMutexGuard guard(lock_);
    const std::int64_t fps = std::max(desc.frameRate, 1);
    // Rounds to whole audio frames per picture: at 44100 Hz and 29 fps, 1520.69 becomes 1521,
    // giving oneSecond_ 44109 and seekTolerance_ 88218; a frame rate of 0 or less counts as 1.
    const auto perPicture = static_cast<std::int64_t>(audioRate_ / double(fps) + 0.499999);
    oneSecond_ = perPicture * fps;
    seekTolerance_ = 2 * fps * perPicture;
    pictureWidth_ = desc.width;
    pictureHeight_ = desc.height;
    decoderName_.clear();
  }

  const auto id = static_cast<AVCodecID>(CodecIdFor(desc.fourCC));
  if (id == AV_CODEC_ID_NONE) {
    log_->Printf(0, "Unknown FourCC=[%s]", fcc.c_str());
    SetOverlay(WithName(kTextUnknownFormat, fcc));
    return false;
  }
  codec_ = avcodec_find_decoder(id);
  if (codec_ == nullptr) {
    log_->Printf(0, "!!! %s", WithName(kTextNoCodec, fcc).c_str());
    SetOverlay(WithName(kTextNoCodec, fcc));
    return false;
  }
  context_ = avcodec_alloc_context3(codec_);
  packet_ = av_packet_alloc();
  // On failure ReleaseCodec below frees whichever of the two allocations succeeded.
  bool opened = context_ != nullptr && packet_ != nullptr;
  if (opened) {
    context_->width = desc.width;
    context_->height = desc.height;
    context_->bits_per_coded_sample =
        static_cast<int>(std::min<std::uint32_t>(desc.bitsPerPixel, 64));
    context_->codec_tag = desc.fourCC;
    context_->codec_id = id;
    // One thread: decoding belongs to the player's decoder thread.
    context_->thread_count = 1;
    // Stream headers that are kept only in the descriptor (VOL, SPS/PPS).
    const std::size_t n = desc.CodecDataSize();
    // Codec data of 0 bytes or over 1 MiB is not passed on; if av_mallocz fails the context opens
    // without extra data.
    if (n > 0 && n <= kMaxExtraData) {
      // av_mallocz zeroes the padding libavcodec requires after extra data; from here the context
      // owns the buffer and avcodec_free_context frees it.
      auto* extra = static_cast<std::uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
      if (extra != nullptr) {
        std::memcpy(extra, desc.CodecData(), n);
        context_->extradata = extra;
        context_->extradata_size = static_cast<int>(n);
      }
    }
    opened = avcodec_open2(context_, codec_, nullptr) == 0;
  }
  if (!opened) {
    log_->Printf(0, "!!! %s", WithName(kTextOpenFailed, fcc).c_str());
    ReleaseCodec();
    SetOverlay(WithName(kTextOpenFailed, fcc));
    return false;
  }
  SetOverlay({});
  {
    TimedMutexGuard guard(lock_);
    decoderName_ = codec_->name;
  }
  log_->Printf(0, "RGBBufSize==%d", desc.width * desc.height * 2);
  return true;
}

void FFMpegDecoderMac::ReleaseCodec() {
  // These three calls accept null and set the pointer to null; sws_freeContext leaves its pointer
  // as it is, hence the reset below.
  av_frame_free(&yuv_);
  av_packet_free(&packet_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  avcodec_free_context(&context_);
  codec_ = nullptr;
}

void FFMpegDecoderMac::EmptyQueue() {
  TimedMutexGuard guard(lock_);
  stats_.flushed += queue_.size();
  queue_.clear();
}

void FFMpegDecoderMac::CloseStream() {
  ReleaseCodec();
  // Records of packets sent to the old codec can no longer be matched, and a new codec must start
  // at a key frame.
  inFlight_.clear();
  started_ = false;
  EmptyQueue();
}

void FFMpegDecoderMac::Flush() {
  // Reset before the early return, so a stream that cannot be decoded shows its text once more
  // after each seek.
  overlayShown_ = false;
  if (overlayActive_) return;
  inFlight_.clear();
  started_ = false;
  lastSkip_ = nullptr;
  EmptyQueue();
  if (context_ != nullptr) avcodec_flush_buffers(context_);
}

void FFMpegDecoderMac::SkipToKeyFrame() {
  if (overlayActive_) return;
  // Unlike Flush, queued pictures and the flushed count stay; only the decoder's state and the
  // key-frame wait are reset.
  inFlight_.clear();
  started_ = false;
  lastSkip_ = nullptr;
  if (context_ != nullptr) avcodec_flush_buffers(context_);
}

// ---------------------------------------------------------------------------
// Decoding (decoder thread)

bool FFMpegDecoderMac::HiddenAt(std::int64_t frame) const {
  // Without a file or rate nothing is hidden; otherwise frame 88200 at 44100 Hz is checked at
  // second 2.0.
  if (file_ == nullptr || audioRate_ <= 0) return false;
  const double seconds = static_cast<double>(frame) / audioRate_;
  const PlaybackPlan& plan = file_->ReaderPlan();
  return plan.InSealAreaAtTime(seconds) ||
         !PlaybackPlan::ShowsPicture(plan.PlayModeAtExactTime(seconds).mode);
}

void FFMpegDecoderMac::LogSkip(const char* what) {
  // A stream without a usable key frame skips every picture; one line per
  // run of skips says it.
  if (lastSkip_ == what) return;
  lastSkip_ = what;
  log_->Output(0, what);
}

bool FFMpegDecoderMac::PushFrame(std::int64_t frame, const VideoFrameHeader& header,
                                 const std::uint8_t* data, std::size_t size, bool decodeOnly) {
  // A true result here and for the skips below means a frame left out on purpose, not a failure.
  if (overlayActive_ || context_ == nullptr) return true;
  if (header.encrypted) {
    LogSkip("Skip encrypted");
    return true;
  }
  // After open, Flush or SkipToKeyFrame, frames up to the first key frame are dropped, since the
  // decoder has nothing to predict them from.
  if (!started_) {
    if (!header.keyFrame) {
      LogSkip("Skip non-key");
      return true;
    }
    started_ = true;
  }
  lastSkip_ = nullptr;
  if (yuv_ == nullptr && (yuv_ = av_frame_alloc()) == nullptr) {
    log_->Output(0, "Failed to alloc YUV frame");
    return false;
  }
  // An empty packet would tell the decoder the stream has ended.
  if (data == nullptr || size == 0 ||
      size > std::size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    // Such a packet counts as failed without reaching the decoder; the limit keeps the padded size
    // within int, the type of packet_->size.
    log_->Printf(0, "Failed to decode frame (err=%i)", AVERROR_INVALIDDATA);
    TimedMutexGuard guard(lock_);
    ++stats_.failed;
    return false;
  }
  // The decoder reads a little past the end of a packet: zeros there.
  packetBytes_.assign(data, data + size);
  packetBytes_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // packet_ only points into packetBytes_ and has no buffer of its own, so the vector must stay
  // unchanged while the packet is sent.
  packet_->data = packetBytes_.data();
  packet_->size = static_cast<int>(size);
  // The frame rides through the decoder as pts and comes back on the picture, where TakePicture
  // looks up this packet's record by it.
  packet_->pts = frame;
  packet_->dts = AV_NOPTS_VALUE;
  packet_->flags = header.keyFrame ? AV_PKT_FLAG_KEY : 0;

  // A picture hidden by the plan is marked like a decodeOnly one: decoded for later pictures but
  // never queued.
  inFlight_.push_back({frame, decodeOnly || HiddenAt(frame)});
  if (inFlight_.size() > kMaxInFlight) inFlight_.pop_front();

  bool ok = true;
  int rc = avcodec_send_packet(context_, packet_);
  // EAGAIN means the decoder's output is full; after draining it the same packet is sent again,
  // and ok carries any picture failure from that drain.
  if (rc == AVERROR(EAGAIN)) {
    // Pictures still waiting to be taken: take them, then the packet fits.
    ok = ReceivePictures();
    rc = avcodec_send_packet(context_, packet_);
  }
  if (rc < 0) {
    log_->Printf(0, "Failed to decode frame (err=%i)", rc);
    // The packet never entered the decoder, so its record, the newest, is removed.
    inFlight_.pop_back();
    TimedMutexGuard guard(lock_);
    ++stats_.failed;
    return false;
  }
  return ReceivePictures() && ok;
}

bool FFMpegDecoderMac::ReceivePictures() {
  bool ok = true;
  for (;;) {
    const int rc = avcodec_receive_frame(context_, yuv_);
    // EAGAIN means the decoder wants more input and EOF comes only after a drain; both end the
    // loop without error.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      log_->Printf(0, "Failed to decode frame (err=%i)", rc);
      TimedMutexGuard guard(lock_);
      ++stats_.failed;
      return false;
    }
    // A picture that fails to convert does not stop the loop, so later pictures of the packet are
    // still taken.
    ok = TakePicture() && ok;
    av_frame_unref(yuv_);
  }
  return ok;
}

bool FFMpegDecoderMac::TakePicture() {
  // The picture's own packet: by the time stamp it carried through the
  // decoder; a decoder that lost it gives the oldest packet still inside.
  std::int64_t stamp = yuv_->pts != AV_NOPTS_VALUE ? yuv_->pts : yuv_->best_effort_timestamp;
  // Example: with records 100, 200 and 300 in flight, a picture stamped 200 takes that record; one
  // whose stamp matches none takes the record of 100 and is queued as 100.
  auto own = std::find_if(inFlight_.begin(), inFlight_.end(),
                          [&](const InFlight& f) { return f.stamp == stamp; });
  if (own == inFlight_.end()) own = inFlight_.begin();
  if (own == inFlight_.end()) return true;  // a picture of no packet known: not shown
  stamp = own->stamp;
  const bool decodeOnly = own->decodeOnly;
  inFlight_.erase(own);
  if (decodeOnly) return true;

  int width = format_.width;
  int height = format_.height;
  if (!RgbPicture::IsValidSize(width, height)) {
    // A descriptor without a usable size: the picture keeps its own.
    width = yuv_->width;
    height = yuv_->height;
  }
  auto fail = [&](const char* what, int err) {
    if (err == 0) {
      log_->Output(0, what);
    } else {
      log_->Printf(0, "%s (err=%i)", what, err);
    }
    TimedMutexGuard guard(lock_);
    ++stats_.failed;
    return false;
  };
  if (!RgbPicture::IsValidSize(width, height) || yuv_->width <= 0 || yuv_->height <= 0 ||
      yuv_->width > RgbPicture::kMaxSide || yuv_->height > RgbPicture::kMaxSide) {
    return fail("Failed to rescale frame", AVERROR(EINVAL));
  }
  // sws_getCachedContext keeps the existing scaler while source size, pixel format and target size
  // stay the same, and replaces it when any of them changes.
  scaler_ = sws_getCachedContext(scaler_, yuv_->width, yuv_->height,
                                 static_cast<AVPixelFormat>(yuv_->format), width, height,
                                 AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return fail("Cannot initialize the conv. context.", 0);
  std::shared_ptr<RgbPicture> picture;
  try {
    picture = std::make_shared<RgbPicture>(width, height, RgbPicture::Unset{});
  } catch (const std::bad_alloc&) {
    return fail("Failed to alloc RGB frame", 0);
  }
  std::uint8_t* planes[4] = {picture->Bytes(), nullptr, nullptr, nullptr};
  int strides[4] = {picture->Stride(), 0, 0, 0};
  const int rows = sws_scale(scaler_, yuv_->data, yuv_->linesize, 0, yuv_->height, planes, strides);
  if (rows <= 0) return fail("Failed to rescale frame", rows);

  TimedMutexGuard guard(lock_);
  // The queue is kept in stamp order only after PictureAt prunes it, so the lowest stamp is
  // searched for.
  if (queue_.size() >= kMaxQueued) {
    log_->Output(0, "!!! Video buff overflow");
    const auto oldest =
        std::min_element(queue_.begin(), queue_.end(),
                         [](const Queued& a, const Queued& b) { return a.stamp < b.stamp; });
    queue_.erase(oldest);
    ++stats_.droppedOverflow;
  }
  queue_.push_back({std::move(picture), stamp});
  ++stats_.queued;
  return true;
}

// ---------------------------------------------------------------------------
// Presentation (main thread)

void FFMpegDecoderMac::DropPictures() {
  // previous_ is released too, and overlayShown_ is reset so the overlay text is shown once more.
  shown_.reset();
  previous_.reset();
  shownStamp_ = -1;
  overlayShown_ = false;
}

void FFMpegDecoderMac::ReleaseShown() {
  shown_.reset();
  shownStamp_ = -1;
}

PictureRef FFMpegDecoderMac::Text(const std::string& text, int width, int height) {
  const auto key = std::make_pair(text, std::make_pair(width, height));
  if (auto found = texts_.find(key); found != texts_.end()) return found->second;
  // A full cache is emptied at once rather than losing a single entry.
  if (texts_.size() >= kMaxTextPictures) texts_.clear();
  PictureRef picture = TextPicture::Make(text, width, height, log_);
  texts_[key] = picture;
  return picture;
}

PictureRef FFMpegDecoderMac::PictureAt(std::int64_t frame) {
  std::string overlay;
  int width = 0;
  int height = 0;
  double rate = 0;
  std::int64_t oneSecond = 0;
  bool conference = false;
  {
    TimedMutexGuard guard(lock_);
    overlay = overlay_;
    width = pictureWidth_;
    height = pictureHeight_;
    rate = audioRate_;
    oneSecond = oneSecond_;
    conference = conference_;
  }
  if (!overlay.empty()) {
    // exchange returns the old value: the first call after a reset gets the text, later calls get
    // null so the window keeps showing it.
    if (overlayShown_.exchange(true)) return nullptr;
    return Text(overlay, width, height);
  }

  if (file_ != nullptr && rate > 0) {
    const double seconds = static_cast<double>(frame) / rate;
    const PlaybackPlan& plan = file_->Plan();
    if (!PlaybackPlan::ShowsPicture(plan.PlayModeAtExactTime(seconds).mode)) {
      // Forgetting the shown picture lets the first picture after the area be taken within the
      // full one-second limit.
      ReleaseShown();
      return Text(kTextSealed, width, height);
    }
    if (conference && !plan.StreamActiveAt(static_cast<std::uint32_t>(stream_), seconds)) {
      ReleaseShown();
      return Text(kTextNotActive, width, height);
    }
  }

  Queued chosen;
  {
    TimedMutexGuard guard(lock_);
    if (queue_.size() > kKeptOlder) {
      std::sort(queue_.begin(), queue_.end(),
                [](const Queued& a, const Queued& b) { return a.stamp < b.stamp; });
      // Sorted, so if the picture at index kKeptOlder lies before frame, more than kKeptOlder are
      // older. Example: 15 queued, 13 before frame: older is 13, drop is 3, and 10 older pictures
      // plus 2 at or after frame stay.
      if (queue_[kKeptOlder].stamp < frame) {
        // Keep the ten newest of the pictures older than the position.
        const auto older = static_cast<std::size_t>(
            std::lower_bound(queue_.begin(), queue_.end(), frame,
                             [](const Queued& q, std::int64_t f) { return q.stamp < f; }) -
            queue_.begin());
        const std::size_t drop = older - kKeptOlder;
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(drop));
        stats_.droppedStale += drop;
      }
    }
    // A picture is taken only when strictly nearer than one second and than the shown picture; one
    // exactly as near as the shown picture is not taken.
    std::int64_t limit = oneSecond;
    if (shown_) limit = std::min(limit, Distance(shownStamp_, frame));
    auto best = queue_.end();
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      const std::int64_t d = Distance(q->stamp, frame);
      // Example: frame 10000, shown stamp 9000, oneSecond 44100: limit is 1000, so 9500 (distance
      // 500) beats 10800 (800), and 11100 (1100) is never taken. Ties keep the first in queue
      // order.
      if (d < limit && (best == queue_.end() || d < Distance(best->stamp, frame))) best = q;
    }
    if (best == queue_.end()) return nullptr;
    chosen = std::move(*best);
    queue_.erase(best);
    ++stats_.shown;
  }
  previous_ = std::move(shown_);
  shown_ = std::move(chosen.picture);
  shownStamp_ = chosen.stamp;
  shownTimeMs_ = ProcessClockMs();
  return shown_;
}

// ---------------------------------------------------------------------------
// Queries

bool FFMpegDecoderMac::HasFrameNear(std::int64_t frame) {
  TimedMutexGuard guard(lock_);
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    // Any queued picture within seekTolerance_ counts; the logged index is its queue position,
    // which need not follow stamp order.
    if (Distance(queue_[i].stamp, frame) < seekTolerance_) {
      log_->Printf(0, "FFSeeking Video frame=%lld (fr=%i) succeded", static_cast<long long>(frame),
                   static_cast<int>(i));
      return true;
    }
  }
  return false;
}

std::string FFMpegDecoderMac::OverlayText() const {
  // The lock lets these readers run on any thread; each returns a copy.
  TimedMutexGuard guard(lock_);
  return overlay_;
}

std::string FFMpegDecoderMac::DecoderName() const {
  TimedMutexGuard guard(lock_);
  return decoderName_;
}

FFMpegDecoderMac::Statistics FFMpegDecoderMac::Stats() const {
  TimedMutexGuard guard(lock_);
  return stats_;
}

std::size_t FFMpegDecoderMac::QueuedPictures() const {
  TimedMutexGuard guard(lock_);
  return queue_.size();
}

std::int64_t FFMpegDecoderMac::OneSecond() const {
  TimedMutexGuard guard(lock_);
  return oneSecond_;
}

std::int64_t FFMpegDecoderMac::SeekTolerance() const {
  TimedMutexGuard guard(lock_);
  return seekTolerance_;
}
