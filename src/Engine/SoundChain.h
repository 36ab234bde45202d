#pragma once
// The decoder's sound chain: the sound algorithms its mixed output passes
// through, in the order tone, speech, tempo.
//
// How the decoder drives it (all on the decoder thread):
//  - At every seek (JumpToFrame): Clear(), then build afresh from the sound
//    settings and speed: Append a SoundTone when UseTone, a SoundSpeech when
//    UseAGC or UseNoise, a SoundSpeed when the speed is not exactly 1.0 —
//    each already set up with the output channel count and rate. The chain
//    is built with the largest single push the decoder will make (one
//    packet: frames per packet × frame size × channels), so that nothing is
//    allocated while playing. The played speed is SoundSpeed::TempoRatio.
//  - Before decoding a packet: when HasOutput(), Pull what is waiting into
//    the output list instead of decoding.
//  - After mixing a packet (and limiting it, see LimiterBank): Push the
//    packet's samples; its output is pulled by the next pass.
//  - At the end of the file: PushEnd() once; then Pull until HasOutput() is
//    false — the tail held back by the algorithms comes out this way.
// Pull never returns more than is waiting; an empty chain pushes nothing and
// pulls nothing (the decoder then uses its mix directly).
//
// Threads: one thread (the decoder's). Owns its algorithms.

#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/SoundAlg.h"

class SoundChain {
 public:
  static constexpr std::int32_t kScratch = 4096;

  // maxPush: the largest count the decoder passes to one Push.
  explicit SoundChain(std::int32_t maxPush = kScratch);
  SoundChain(const SoundChain&) = delete;
  SoundChain& operator=(const SoundChain&) = delete;

  // Appends a set-up algorithm and reserves its output for the bursts it
  // can receive from its predecessor.
  void Append(std::unique_ptr<SoundAlg> alg);

  // Passes count samples through the chain; count 0 or null samples is the
  // end-of-data mark, passed on so that every algorithm flushes after
  // receiving all of its predecessor's output.
  void Push(const float* samples, std::int32_t count);
  void PushEnd() { Push(nullptr, 0); }

  // Takes up to max samples from the last algorithm.
  std::int32_t Pull(float* dest, std::int32_t max);

  // Destroys every algorithm.
  void Clear();

  bool Empty() const { return algs_.empty(); }
  // True when the last algorithm has samples waiting.
  bool HasOutput() const { return !algs_.empty() && algs_.back()->Available() > 0; }
  std::size_t Size() const { return algs_.size(); }
  SoundAlg* At(std::size_t i) const { return algs_[i].get(); }

 private:
  std::vector<std::unique_ptr<SoundAlg>> algs_;
  std::unique_ptr<float[]> scratch_;
  std::int32_t maxPush_;
  std::int64_t burst_;  // largest burst the next appended algorithm receives
};
