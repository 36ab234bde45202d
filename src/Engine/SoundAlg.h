#pragma once
// Base of the sound algorithms of the decoder's sound chain (tempo, speech,
// tone). An algorithm takes 32-bit float samples in with Push and hands its
// results out with Pull; samples are interleaved when there is more than one
// channel (the decoder's chain always carries one channel).
//
// Threads: one object is used by one thread at a time (the decoder thread).
// Counts are in samples (frames × channels). The algorithm owns its input
// block and output buffer; both are allocated at set-up. The output buffer
// is only grown when a burst of input produces more than the capacity
// reserved at set-up (SoundChain reserves enough for the bursts the decoder
// makes, so in playback nothing is allocated after set-up).

#include <cstdint>
#include <cstring>
#include <memory>

class SoundAlg {
 public:
  enum Kind : std::int32_t { kTempo = 1, kSpeech = 2, kTone = 3 };

  virtual ~SoundAlg();
  SoundAlg(const SoundAlg&) = delete;
  SoundAlg& operator=(const SoundAlg&) = delete;

  // Hands count samples to the algorithm. Ignored unless set up and not yet
  // flushed. A push of no samples (count 0 or samples null) is the
  // end-of-data mark: the algorithm then delivers everything it still holds
  // and ignores any later push.
  virtual void Push(const float* samples, std::int32_t count);

  // Copies up to max processed samples to dest and returns how many.
  std::int32_t Pull(float* dest, std::int32_t max);

  // Replaces the output buffer by one of n samples (never smaller than what
  // is waiting), keeping the waiting samples.
  void ReserveOutput(std::int32_t n);

  // Upper bound of the samples one burst of `in` input samples (pushed in
  // any pieces, with or without the end-of-data mark) can leave waiting,
  // given that the output was empty before the burst.
  virtual std::int64_t MaxOutputFor(std::int64_t in) const = 0;

  std::int32_t Kind() const { return kind_; }
  bool IsSetUp() const { return setUp_; }
  std::int32_t Channels() const { return channels_; }
  std::int32_t SampleRate() const { return rate_; }
  std::int64_t SamplesIn() const { return samplesIn_; }
  std::int64_t SamplesOut() const { return samplesOut_; }
  bool Flushed() const { return flushed_; }
  std::int32_t Available() const { return available_; }
  std::int32_t OutputCapacity() const { return outCapacity_; }

 protected:
  explicit SoundAlg(std::int32_t kind) : kind_(kind) {}

  // Stores channels and rate, marks the algorithm set up with its first
  // block still to come, clears every counter and frees both buffers.
  void SetUp(std::int32_t channels, std::int32_t rate);
  // Allocates the input block of n samples.
  void AllocInputBlock(std::int32_t n);

  // Turns pushed samples into output; count 0 is the end-of-data mark.
  virtual void Process(const float* samples, std::int32_t count);

  // Room for n more output samples (grows the buffer when needed); returns
  // where they go. Commit makes them available.
  float* OutputSpace(std::int32_t n);
  void Commit(std::int32_t n) { available_ += n; }
  // Appends n samples, dropping first whatever is still to be discarded.
  void AppendDiscarding(const float* src, std::int32_t n);
  // Drops waiting samples from the end so that at most n remain.
  void TrimAvailable(std::int32_t n) {
    if (available_ > n) available_ = n;
  }

  // Fixed-block stages (speech, tone): collects pushed samples into blocks
  // of blockSize, lets `run(block)` process each full block in place and
  // passes its output on after the start-up latency; at the end of data it
  // runs zero blocks until as many samples came out as went in. `atBlockEnd`
  // is called after each block with true when the latency has just been
  // used up at this block's end.
  template <class Run, class AtBlockEnd>
  void ProcessInBlocks(const float* samples, std::int32_t count, Run&& run,
                       AtBlockEnd&& atBlockEnd);

  std::int32_t kind_;
  bool setUp_ = false;
  std::int32_t channels_ = 0;
  std::int32_t rate_ = 0;
  std::int64_t samplesIn_ = 0;
  std::int64_t samplesOut_ = 0;
  bool flushed_ = false;
  bool firstBlock_ = false;
  std::int32_t blockFill_ = 0;
  std::int32_t blockSize_ = 0;
  std::int32_t available_ = 0;
  std::int32_t outCapacity_ = 0;
  std::int32_t toDiscard_ = 0;
  std::unique_ptr<float[]> inBlock_;
  std::unique_ptr<float[]> outBuf_;
};

template <class Run, class AtBlockEnd>
void SoundAlg::ProcessInBlocks(const float* samples, std::int32_t count, Run&& run,
                               AtBlockEnd&& atBlockEnd) {
  const std::int32_t block = blockSize_;
  auto oneBlock = [&] {
    run(inBlock_.get());
    firstBlock_ = false;
    const bool wasDiscarding = toDiscard_ > 0;
    AppendDiscarding(inBlock_.get(), block);
    atBlockEnd(wasDiscarding && toDiscard_ == 0);
    blockFill_ = 0;
  };
  if (count > 0) {
    while (count > 0) {
      const std::int32_t take = count < block - blockFill_ ? count : block - blockFill_;
      std::memcpy(inBlock_.get() + blockFill_, samples, sizeof(float) * take);
      blockFill_ += take;
      samples += take;
      count -= take;
      if (blockFill_ == block) oneBlock();
    }
    return;
  }
  // End of data: whatever went in must come out, the held-back latency
  // included, so the recording's tail is heard.
  flushed_ = true;
  const std::int64_t owed = samplesIn_;
  auto delivered = [&] { return samplesOut_ + available_; };
  while (delivered() < owed) {
    std::memset(inBlock_.get() + blockFill_, 0, sizeof(float) * (block - blockFill_));
    blockFill_ = block;
    oneBlock();
  }
  if (delivered() > owed) TrimAvailable(static_cast<std::int32_t>(owed - samplesOut_));
}
