#include "Engine/CARingBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "KSFMacCommon/PcmFormat.h"

namespace {
// Marks a slot that the writer is filling.
constexpr std::uint32_t kBusy = 0xFFFFFFFFu;
}  // namespace

void CARingBuffer::Allocate(std::uint32_t channels, std::uint32_t bytesPerFrame,
                            std::uint32_t capacityFrames) {
  Deallocate();
  if (channels == 0 || channels > kMaxChannels || bytesPerFrame != sizeof(float) ||
      capacityFrames == 0) {
    return;
  }
  capacity_ = std::bit_ceil(capacityFrames);
  mask_ = capacity_ - 1;
  channels_ = channels;
  bytesPerFrame_ = bytesPerFrame;
  data_.reset(new float[static_cast<std::size_t>(capacity_) * channels_]());
  for (Slot& s : slots_) {
    s.start.store(0, std::memory_order_relaxed);
    s.end.store(0, std::memory_order_relaxed);
    s.counter.store(0, std::memory_order_relaxed);
  }
  current_.store(0, std::memory_order_release);
}

void CARingBuffer::Deallocate() {
  data_.reset();
  channels_ = bytesPerFrame_ = capacity_ = mask_ = 0;
}

// All slot accesses are sequentially consistent: the slot is a small
// sequence lock, and a reader that saw the same counter before and after
// reading the values saw values that belong to that counter.
void CARingBuffer::SetTimeBounds(std::int64_t start, std::int64_t end) {
  const std::uint32_t next = current_.load() + 1;
  Slot& slot = slots_[next % kSlots];
  // The slot is marked busy while its two values change, so that a reader
  // still on it (32 updates behind) sees the change.
  slot.counter.store(kBusy);
  slot.start.store(start);
  slot.end.store(end);
  slot.counter.store(next);
  std::uint32_t expected = next - 1;
  // Only the writer moves the counter, so this cannot fail; the
  // compare-and-swap is the full barrier that publishes the slot.
  current_.compare_exchange_strong(expected, next);
}

void CARingBuffer::WriterBounds(std::int64_t* start, std::int64_t* end) const {
  const Slot& slot = slots_[current_.load() % kSlots];
  *start = slot.start.load();
  *end = slot.end.load();
}

int CARingBuffer::GetTimeBounds(std::int64_t* start, std::int64_t* end) const {
  for (int i = 0; i < kBoundsTries; ++i) {
    const std::uint32_t index = current_.load();
    const Slot& slot = slots_[index % kSlots];
    const std::uint32_t before = slot.counter.load();
    const std::int64_t s = slot.start.load();
    const std::int64_t e = slot.end.load();
    const std::uint32_t after = slot.counter.load();
    if (before == index && after == index) {
      *start = s;
      *end = e;
      return kOk;
    }
  }
  return kCPUOverload;
}

void CARingBuffer::ZeroRange(std::int64_t from, std::int64_t to) {
  // At most one capacity's worth: older frames are gone anyway.
  from = std::max(from, to - static_cast<std::int64_t>(capacity_));
  while (from < to) {
    const std::uint32_t offset = static_cast<std::uint32_t>(from) & mask_;
    const auto n = static_cast<std::uint32_t>(
        std::min<std::int64_t>(to - from, static_cast<std::int64_t>(capacity_ - offset)));
    for (std::uint32_t c = 0; c < channels_; ++c) {
      std::memset(data_.get() + static_cast<std::size_t>(c) * capacity_ + offset, 0,
                  n * sizeof(float));
    }
    from += n;
  }
}

void CARingBuffer::CopyIn(const float* const* channels, std::uint32_t offset, std::uint32_t frames,
                          std::int64_t start) {
  std::uint32_t done = 0;
  while (done < frames) {
    const std::uint32_t at = static_cast<std::uint32_t>(start + done) & mask_;
    const std::uint32_t n = std::min(frames - done, capacity_ - at);
    for (std::uint32_t c = 0; c < channels_; ++c) {
      std::memcpy(data_.get() + static_cast<std::size_t>(c) * capacity_ + at,
                  channels[c] + offset + done, n * sizeof(float));
    }
    done += n;
  }
}

int CARingBuffer::Store(const float* const* channels, std::uint32_t frames, std::int64_t start) {
  if (!data_) return kNotAllocated;
  if (frames > capacity_) return kTooMuch;
  if (frames == 0) return kOk;
  std::int64_t oldStart = 0, oldEnd = 0;
  WriterBounds(&oldStart, &oldEnd);
  const std::int64_t endWrite = start + frames;

  std::int64_t newStart;
  if (start < oldEnd || start - oldEnd >= static_cast<std::int64_t>(capacity_)) {
    // Rewritten from an earlier frame (or after a gap wider than the
    // ring): nothing of the old range stays valid. The empty range goes
    // out first so that the reader never takes frames being overwritten.
    SetTimeBounds(start, start);
    newStart = start;
  } else {
    newStart = oldStart;
    if (endWrite - newStart > static_cast<std::int64_t>(capacity_)) {
      // The oldest frames make room; the reader learns it before the
      // frames are overwritten.
      newStart = endWrite - capacity_;
      SetTimeBounds(std::min(newStart, oldEnd), oldEnd);
    }
    if (start > oldEnd) ZeroRange(oldEnd, start);
  }
  CopyIn(channels, 0, frames, start);
  SetTimeBounds(newStart, endWrite);
  return kOk;
}

int CARingBuffer::Store(const PcmBufferList& list, std::uint32_t frames, std::int64_t start) {
  if (list.Count() < channels_) return kNotAllocated;
  const float* pointers[kMaxChannels] = {};
  const std::uint32_t n = channels_;
  for (std::uint32_t c = 0; c < n; ++c) pointers[c] = list[c].data;
  return Store(pointers, frames, start);
}

int CARingBuffer::Fetch(float* const* channels, std::uint32_t frames, std::int64_t start) const {
  if (!data_) return kNotAllocated;
  if (frames == 0) return kOk;
  if (frames > capacity_) return kTooMuch;
  std::int64_t validStart = 0, validEnd = 0;
  int status = GetTimeBounds(&validStart, &validEnd);
  if (status != kOk) return status;
  if (start < validStart) return kTooEarly;
  if (start + frames > validEnd) return kTooLate;
  std::uint32_t done = 0;
  while (done < frames) {
    const std::uint32_t at = static_cast<std::uint32_t>(start + done) & mask_;
    const std::uint32_t n = std::min(frames - done, capacity_ - at);
    for (std::uint32_t c = 0; c < channels_; ++c) {
      std::memcpy(channels[c] + done, data_.get() + static_cast<std::size_t>(c) * capacity_ + at,
                  n * sizeof(float));
    }
    done += n;
  }
  // The writer moves the start on before it overwrites; if it did so while
  // we copied, what we copied is not to be trusted.
  status = GetTimeBounds(&validStart, &validEnd);
  if (status != kOk) return status;
  if (start < validStart) return kTooEarly;
  return kOk;
}

int CARingBuffer::Fetch(PcmBufferList& list, std::uint32_t frames, std::int64_t start) const {
  list.ClearSizes();
  if (list.Count() < channels_ || frames * sizeof(float) > list.CapacityBytes()) {
    return kNotAllocated;
  }
  float* pointers[kMaxChannels] = {};
  const std::uint32_t n = channels_;
  for (std::uint32_t c = 0; c < n; ++c) pointers[c] = list[c].data;
  const int status = Fetch(pointers, frames, start);
  if (status == kOk) {
    for (std::uint32_t c = 0; c < n; ++c) list[c].dataSize = frames * bytesPerFrame_;
  }
  return status;
}
