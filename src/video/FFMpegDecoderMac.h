#pragma once
// Decodes one video stream with FFmpeg: the stream's FourCC chooses a
// libavcodec decoder (MPEG-4 part 2, H.264, Microsoft Video 1, Cinepak,
// Indeo 3); the codec data of the stream's descriptor is the decoder's
// extra data (stream headers kept only there still decode); libswscale's
// bicubic scaler turns each picture into RGB of the descriptor's size.
// Pictures wait in a queue of at most kMaxQueued, each stamped with the
// audio frame of its own record, until the window asks for the picture at
// the playing position (PictureAt).
//
// A time stamp travels with its packet through the decoder (as the
// packet's and the picture's presentation time stamp), together with the
// packet's not-shown flag: a decoder that holds pictures back (threads,
// reordered pictures) still stamps each with its own record's time.
//
// A stream that cannot be decoded (a FourCC outside the table, no decoder,
// a decoder that will not open) shows a text instead ("Unknown stream
// format [XXXX]" ...): once after each flush or drop, and ignores its
// frames until it is reopened with a format that decodes.
//
// Threads: OpenStream, ReopenStream, CloseStream, Flush and PushFrame on the
// player's decoder thread (OpenStream also while the recording is
// analysed); PictureAt and DropPictures on the main thread, which alone
// touches the shown pictures; HasFrameNear, OverlayText, DecoderName and
// Stats from any thread. The picture queue, the overlay text and the
// picture size are shared under the queue's lock, held only to move
// pictures in and out: a slow picture never holds up the other thread.
// Units: time stamps and frames are audio sample frames (the frame reader's
// sample counter); the audio rate is the recording's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KSFCore/formats/VideoStreamDesc.h"
#include "WinCommon/TimedMutex.h"
#include "video/FFMpegDecoderBase.h"
#include "video/RgbPicture.h"

class CReleaseModeDebug;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class FFMpegDecoderMac : public FFMpegDecoderBase {
 public:
  static constexpr std::size_t kMaxQueued = 120;
  // Pictures older than the position that PictureAt keeps.
  static constexpr std::size_t kKeptOlder = 10;
  // Packets whose pictures may still be inside the decoder.
  static constexpr std::size_t kMaxInFlight = 64;

  static constexpr const char* kTextSealed = "Sealed";
  static constexpr const char* kTextNotActive = "PTC IS NOT ACTIVE";
  static constexpr const char* kTextUnknownFormat = "Unknown stream format [%s]";
  static constexpr const char* kTextNoCodec = "Codec not found [%s]";
  static constexpr const char* kTextOpenFailed = "Failed to open codec [%s]";

  // What happened to the pictures since the stream was opened.
  struct Statistics {
    std::uint64_t queued = 0;           // decoded pictures put in the queue
    std::uint64_t shown = 0;            // handed out by PictureAt
    std::uint64_t droppedStale = 0;     // dropped by PictureAt as too old
    std::uint64_t droppedOverflow = 0;  // dropped from a full queue
    std::uint64_t flushed = 0;          // still queued at a flush or close
    std::uint64_t failed = 0;           // packets or pictures that failed
  };

  // stream: the stream number (0 … 7) for log lines and the participant
  // test. Without a logger the recording file's is used.
  explicit FFMpegDecoderMac(int stream, CReleaseModeDebug* logger = nullptr);
  ~FFMpegDecoderMac() override;

  bool OpenStream(const VideoStreamDesc& desc, KSFFile* file, int width, int height) override;
  // Logs the new format, releases the codec and opens it again.
  bool ReopenStream(const VideoStreamDesc& desc) override;
  void CloseStream() override;
  void Flush() override;
  // After the reader jumped over an area: waits for the next key frame and
  // keeps the queued pictures.
  void SkipToKeyFrame() override;
  void DropPictures() override;
  // decodeOnly pictures are decoded (later ones need them) but not queued;
  // nor is a picture whose time lies in a seal area or in a redaction area
  // that hides pictures (the reader's areas), whatever side of the area's
  // first byte its record lies. False when the packet could not be decoded
  // or a picture of it could not be converted (logged; the stream goes on).
  bool PushFrame(std::int64_t frame, const VideoFrameHeader& header, const std::uint8_t* data,
                 std::size_t size, bool decodeOnly) override;
  bool HasFrameNear(std::int64_t frame) override;
  std::string OverlayText() const override;

  // The picture for position frame `frame` (main thread): the overlay text
  // once after a flush or drop; "Sealed" inside a redaction area whose play
  // mode hides pictures (at the position's exact millisecond); "PTC IS NOT ACTIVE" for a
  // remote-conference stream whose participant is not active; otherwise the queued picture nearest
  // the frame when it is nearer than the one shown and than one second.
  // Null when nothing new is to be shown (the window keeps its picture).
  PictureRef PictureAt(std::int64_t frame);

  // The libavcodec decoder's name ("mpeg4", "h264" …); empty without one.
  std::string DecoderName() const;
  Statistics Stats() const;
  std::size_t QueuedPictures() const;
  // Audio frames of one second and of the seek tolerance (two seconds),
  // both whole multiples of the frames between two pictures.
  std::int64_t OneSecond() const;
  std::int64_t SeekTolerance() const;
  // Time stamp of the picture shown last; -1 for none (main thread).
  std::int64_t ShownTimeStamp() const { return shownStamp_; }
  // ProcessClockMs when the shown picture was taken; 0 for none (main thread).
  std::uint64_t ShownTimeMs() const { return shown_ ? shownTimeMs_ : 0; }

  // The libavcodec codec id (AVCodecID) for a FourCC, its characters taken
  // in upper case; 0 (AV_CODEC_ID_NONE) outside the table.
  static int CodecIdFor(std::uint32_t fourCC);
  // The four characters, each non-printable one as a blank.
  static std::string FourCCText(std::uint32_t fourCC);

 private:
  struct Queued {
    PictureRef picture;
    std::int64_t stamp = 0;
  };
  struct InFlight {
    std::int64_t stamp = 0;
    bool decodeOnly = false;
  };

  // Decoder thread.
  bool OpenCodec(const VideoStreamDesc& desc);
  void SetOverlay(const std::string& text);
  void ReleaseCodec();
  bool ReceivePictures();
  bool TakePicture();
  bool HiddenAt(std::int64_t frame) const;
  void LogSkip(const char* what);
  void EmptyQueue();

  // Main thread.
  PictureRef Text(const std::string& text, int width, int height);
  void ReleaseShown();

  const int stream_;
  CReleaseModeDebug* log_;
  KSFFile* file_ = nullptr;

  // Decoder thread.
  VideoStreamDesc format_;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVFrame* yuv_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  std::vector<std::uint8_t> packetBytes_;  // the picture with the decoder's zero padding
  std::deque<InFlight> inFlight_;
  bool started_ = false;
  bool overlayActive_ = false;
  const char* lastSkip_ = nullptr;  // skips are logged once per run of them

  // Shared, under lock_.
  mutable TimedMutex lock_;
  std::vector<Queued> queue_;
  std::string overlay_;
  std::string decoderName_;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  std::int64_t oneSecond_ = 0;
  std::int64_t seekTolerance_ = 0;
  double audioRate_ = 0;
  bool conference_ = false;
  Statistics stats_;
  std::atomic<bool> overlayShown_{false};

  // Main thread.
  PictureRef shown_;
  PictureRef previous_;
  std::int64_t shownStamp_ = -1;
  std::uint64_t shownTimeMs_ = 0;
  std::map<std::pair<std::string, std::pair<int, int>>, PictureRef> texts_;
};
