#pragma once
// The decoder of recording files: reads one audio frame at a time, decodes
// each microphone channel with Speex, meters every channel, mixes them with
// the user's gains into one output channel and passes the mix through the
// sound chain (tone, speech, tempo) and the limiter. Sealed areas and
// redaction areas to skip are never decoded.
//
// Threads: ReadFrames and JumpToFrame run on the player's decoder thread.
// SetChannelGains, SetPlaySpeed, SetSoundSettings, TakeLevels and the skip
// range are for the main thread; they and the decoder's reads of the same
// values go through one lock, held only for copies. A changed speed or sound
// setting takes effect at the next JumpToFrame.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Engine/LimiterBank.h"
#include "Engine/SoundChain.h"
#include "Engine/SoundSettings.h"
#include "KSFCore/annotations/AppIdentity.h"
#include "KSFMacCommon/AudioDecoder.h"
#include "WinCommon/TimedMutex.h"

class CReleaseModeDebug;
class KSFFile;
class PlaybackPlan;

class KSFDecoder : public AudioDecoder {
 public:
  static constexpr std::size_t kMaxLevelRecords = 512;
  // Output list capacity, in packets' worth of frames.
  static constexpr std::uint32_t kOutputPackets = 2048;

  // Peak levels of one decoded packet, in source frames of the level clock.
  struct LevelRecord {
    std::array<float, kMaxChannels> peaks{};
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
  };

  KSFDecoder(std::unique_ptr<DataSource> source, CReleaseModeDebug* logger = nullptr,
             AppIdentity identity = {});
  ~KSFDecoder() override;

  bool OpenDecoder(COneErrInfo* err) override;
  // The recording is only read, never written (a reader beside the one
  // that plays and saves it): no write handle, and only the lock shared
  // with other readers while it is analysed. Before OpenDecoder.
  void SetReadOnlyFile(bool readOnly) { readOnlyFile_ = readOnly; }
  bool CloseDecoder() override;
  bool IsDecoderOpen() const override { return format_.sampleRate != 0; }
  std::string CreateSourceFormatDescription() const override;
  std::uint32_t ReadFrames(PcmBufferList& list, std::uint32_t frames) override;
  std::int64_t FrameCount() const override { return totalFrames_; }
  std::int64_t FramePosition() const override { return currentFrame_; }
  bool CanSeek() const override { return true; }
  std::int64_t JumpToFrame(std::int64_t frame) override;
  KSFFile* RecordingFile() const override { return file_.get(); }
  bool TakeLevels(float levels[kMaxChannels], std::int64_t upToFrame, bool consume) override;
  bool SetChannelGains(const float gains[kMaxChannels]) override;
  void GetSkipRange(double* from, double* to) const override;
  void SetSkipRange(double from, double to) override;
  bool TakeAreaJump(AreaJump* jump) override;
  bool ReachedDataEnd() const override { return dataEndReached_; }
  // Jumps kept for the player between two of its reads; more in one read
  // (a ring's worth of areas shorter than a packet) are dropped and logged.
  static constexpr std::size_t kMaxAreaJumps = 64;

  void SetPlaySpeed(double speed);
  double GetPlaySpeed() const;
  // The exact time ratio the tempo stage achieves (1.0 at normal speed).
  double GetRealSpeed() const override;
  void SetSoundSettings(const SoundSettings& settings);
  SoundSettings GetSoundSettings() const;

  // The annotations of the recording changed (bookmarks, seal markers,
  // redaction play modes): main thread, after the edit. The areas and play
  // modes are rebuilt from the notes model here and handed to the decoder
  // thread, which takes them before its next packet; nothing else of the
  // annotations is shared with it.
  void AnnotationsChanged();

 private:
  // Decodes one packet into the output list (or pulls the chain's output).
  bool DecodePacket();
  // Reads and Speex-decodes the channels of one audio frame.
  bool DecodeChannels(std::uint32_t frameMask);
  void Mix();
  void ResetKeepingFile();
  void FullReset();
  bool SetUpSpeex(bool createDecoders);
  // Moves the reader over a seal area or a redaction area to skip when it
  // stands in one; true when it jumped.
  bool SkipProtectedArea();
  // Adopts the areas AnnotationsChanged handed over (decoder thread).
  void TakePendingPlan();

  CReleaseModeDebug* logger_;
  AppIdentity identity_;
  bool readOnlyFile_ = false;
  std::unique_ptr<KSFFile> file_;
  std::unique_ptr<PcmBufferList> output_;
  std::unique_ptr<SoundChain> chain_;  // sized for one packet at open
  std::unique_ptr<LimiterBank> limiter_;
  std::vector<std::uint8_t> packet_;
  std::array<std::vector<float>, kMaxChannels> channelBuffers_;
  std::array<int, kMaxChannels> gainIndex_{};  // gain table entry of each channel index
  std::int32_t pending_ = 0;
  std::int64_t currentFrame_ = 0;
  std::int64_t totalFrames_ = 0;
  std::int64_t firstFrameMark_ = 0;
  // Source frame of the next decoded sample, as positions count: it moves
  // with every area jump, so levels and jumps line up with the position.
  std::int64_t levelClock_ = 0;
  // Area jumps not yet taken by the player (decoder thread only).
  std::array<AreaJump, kMaxAreaJumps> jumps_{};
  std::size_t jumpHead_ = 0;
  std::size_t jumpCount_ = 0;
  std::uint64_t packetsToSkip_ = 0;
  std::uint64_t samplesToSkip_ = 0;
  bool endReached_ = false;
  bool dataEndReached_ = false;  // decoding ended at the end of the data
  bool decodingStarted_ = false;

  mutable TimedMutex lock_;
  std::array<float, kMaxChannels> gains_{};
  double requestedSpeed_ = 1.0;
  double activeSpeed_ = 1.0;
  double realSpeed_ = 1.0;
  double skipFrom_ = -1.0;
  double skipTo_ = 0.0;
  SoundSettings settings_;
  std::shared_ptr<const PlaybackPlan> pendingPlan_;  // for the decoder thread to take
  std::deque<LevelRecord> levels_;
  std::array<float, kMaxChannels> peaks_{};
};
