#pragma once
// A ring of non-interleaved 32-bit float frames addressed by absolute frame
// number, between one writer thread and one reader thread, without a lock.
//
// The valid range [start, end) is published through a queue of 32
// time-bounds slots: the writer fills the next slot and then moves the
// 32-bit slot counter on; the reader reads the slot the counter names and
// tries again (at most 8 times) when the slot changed under it.
//
// Threads:
// - Setup (no other thread using the ring): Allocate, Deallocate.
// - The writer's: Store.
// - The reader's: Fetch.
// - Either: GetTimeBounds, Capacity, Channels.
//
// Units: frames; every channel is one float per frame (BytesPerFrame 4).

#include <atomic>
#include <cstdint>
#include <memory>

class PcmBufferList;

class CARingBuffer {
 public:
  enum Status : int {
    kOk = 0,
    kTooEarly = 1,     // the frames asked for were overwritten already
    kTooLate = 2,      // the frames asked for were not written yet
    kTooMuch = 3,      // more frames than the ring holds
    kCPUOverload = 4,  // no consistent bounds could be read
    kNotAllocated = 5,
  };
  static constexpr std::uint32_t kMaxChannels = 32;
  static constexpr int kSlots = 32;
  static constexpr int kBoundsTries = 8;

  CARingBuffer() = default;
  ~CARingBuffer() = default;
  CARingBuffer(const CARingBuffer&) = delete;
  CARingBuffer& operator=(const CARingBuffer&) = delete;

  // Makes room for `capacityFrames` frames (rounded up to a power of two)
  // of `channels` (1…32) channels of bytesPerFrame bytes (only 4, one float,
  // is supported); anything else leaves the ring unallocated. The valid
  // range becomes empty at frame 0.
  void Allocate(std::uint32_t channels, std::uint32_t bytesPerFrame, std::uint32_t capacityFrames);
  void Deallocate();

  // Writes frames [start, start + frames) from channels[0 … Channels()-1].
  // A start before the current end restarts the valid range at start; a
  // start after it leaves zero frames in the gap; the oldest frames are
  // dropped when the range would outgrow the capacity.
  int Store(const float* const* channels, std::uint32_t frames, std::int64_t start);
  // The same from a non-interleaved buffer list (one buffer per channel).
  int Store(const PcmBufferList& list, std::uint32_t frames, std::int64_t start);

  // Copies frames [start, start + frames) into channels[…] when all of
  // them are in the valid range; otherwise copies nothing and answers why.
  int Fetch(float* const* channels, std::uint32_t frames, std::int64_t start) const;
  // The same into a buffer list, setting each buffer's data size.
  int Fetch(PcmBufferList& list, std::uint32_t frames, std::int64_t start) const;

  // The valid range; kCPUOverload when it could not be read consistently.
  int GetTimeBounds(std::int64_t* start, std::int64_t* end) const;

  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t Channels() const { return channels_; }
  std::uint32_t BytesPerFrame() const { return bytesPerFrame_; }

 private:
  struct Slot {
    std::atomic<std::int64_t> start{0};
    std::atomic<std::int64_t> end{0};
    std::atomic<std::uint32_t> counter{0};
  };

  void SetTimeBounds(std::int64_t start, std::int64_t end);
  // The writer's own latest bounds (no retry needed).
  void WriterBounds(std::int64_t* start, std::int64_t* end) const;
  void ZeroRange(std::int64_t from, std::int64_t to);
  void CopyIn(const float* const* channels, std::uint32_t offset, std::uint32_t frames,
              std::int64_t start);

  std::uint32_t channels_ = 0;
  std::uint32_t bytesPerFrame_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t mask_ = 0;
  std::unique_ptr<float[]> data_;  // channel c at data_[c * capacity_]
  Slot slots_[kSlots];
  std::atomic<std::uint32_t> current_{0};
};
