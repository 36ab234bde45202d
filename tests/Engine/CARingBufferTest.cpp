#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Engine/CARingBuffer.h"
#include "KSFMacCommon/PcmFormat.h"

namespace {

// The sample of frame f in channel c: distinct for every frame of a test
// and for every channel.
float Sample(std::int64_t f, std::uint32_t c) {
  return static_cast<float>(f % 1000003) + 0.25f * static_cast<float>(c);
}

// Frames [start, start + n) of `channels` channels.
struct Frames {
  Frames(std::uint32_t channels, std::uint32_t n, std::int64_t start)
      : data(channels, std::vector<float>(n)) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i = 0; i < n; ++i) data[c][i] = Sample(start + i, c);
      pointers.push_back(data[c].data());
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

struct Out {
  Out(std::uint32_t channels, std::uint32_t n) : data(channels, std::vector<float>(n, -1.0f)) {
    for (auto& d : data) pointers.push_back(d.data());
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

int StoreAt(CARingBuffer& ring, std::uint32_t n, std::int64_t start) {
  Frames f(ring.Channels(), n, start);
  return ring.Store(f.pointers.data(), n, start);
}

void ExpectFrames(const Out& out, std::uint32_t n, std::int64_t start) {
  for (std::size_t c = 0; c < out.data.size(); ++c) {
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(out.data[c][i], Sample(start + i, static_cast<std::uint32_t>(c)))
          << "channel " << c << ", frame " << start + i;
    }
  }
}

std::pair<std::int64_t, std::int64_t> Bounds(const CARingBuffer& ring) {
  std::int64_t s = -1, e = -1;
  EXPECT_EQ(ring.GetTimeBounds(&s, &e), CARingBuffer::kOk);
  return {s, e};
}

}  // namespace

TEST(CARingBuffer, CapacityIsAPowerOfTwoAndOnlyFloatFramesAreTaken) {
  CARingBuffer ring;
  ring.Allocate(2, 4, 1000);
  EXPECT_EQ(ring.Capacity(), 1024u);
  EXPECT_EQ(Bounds(ring), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  ring.Allocate(2, 2, 1000);
  EXPECT_EQ(ring.Capacity(), 0u);
  EXPECT_EQ(StoreAt(ring, 1, 0), CARingBuffer::kNotAllocated);
  ring.Allocate(33, 4, 1000);
  EXPECT_EQ(ring.Capacity(), 0u);
}

TEST(CARingBuffer, FetchesExactlyTheStoredFramesAcrossTheWrap) {
  CARingBuffer ring;
  ring.Allocate(3, 4, 16);
  // Steps of 5 wrap the 16-frame ring at different offsets each time.
  std::int64_t at = 0;
  for (int step = 0; step < 20; ++step) {
    ASSERT_EQ(StoreAt(ring, 5, at), CARingBuffer::kOk);
    at += 5;
    const auto [s, e] = Bounds(ring);
    EXPECT_EQ(e, at);
    EXPECT_EQ(s, std::max<std::int64_t>(0, at - 16));
    // The newest 7 frames, which straddle the wrap point on most steps.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(7, at));
    Out out(3, n);
    ASSERT_EQ(ring.Fetch(out.pointers.data(), n, at - n), CARingBuffer::kOk);
    ExpectFrames(out, n, at - n);
  }
  // The whole ring at once.
  Out all(3, 16);
  ASSERT_EQ(ring.Fetch(all.pointers.data(), 16, at - 16), CARingBuffer::kOk);
  ExpectFrames(all, 16, at - 16);
}

TEST(CARingBuffer, RefusesWhatIsOutsideTheValidRangeWithoutCopying) {
  CARingBuffer ring;
  ring.Allocate(1, 4, 16);
  ASSERT_EQ(StoreAt(ring, 16, 0), CARingBuffer::kOk);
  ASSERT_EQ(StoreAt(ring, 8, 16), CARingBuffer::kOk);  // valid now [8, 24)
  struct Case {
    std::int64_t start;
    std::uint32_t n;
    int status;
  };
  const Case cases[] = {
      {7, 1, CARingBuffer::kTooEarly}, {0, 4, CARingBuffer::kTooEarly},
      {7, 4, CARingBuffer::kTooEarly}, {23, 2, CARingBuffer::kTooLate},
      {24, 1, CARingBuffer::kTooLate}, {8, 17, CARingBuffer::kTooMuch},
      {8, 16, CARingBuffer::kOk},      {23, 1, CARingBuffer::kOk},
      {24, 0, CARingBuffer::kOk},
  };
  for (const Case& c : cases) {
    Out out(1, 17);
    EXPECT_EQ(ring.Fetch(out.pointers.data(), c.n, c.start), c.status)
        << "frames " << c.start << " + " << c.n;
    if (c.status != CARingBuffer::kOk) {
      for (float v : out.data[0]) ASSERT_EQ(v, -1.0f) << "copied on a refusal";
    }
  }
  Frames tooMany(1, 17, 0);
  EXPECT_EQ(ring.Store(tooMany.pointers.data(), 17, 24), CARingBuffer::kTooMuch);
  EXPECT_EQ(Bounds(ring), std::make_pair(std::int64_t{8}, std::int64_t{24}));
}

TEST(CARingBuffer, StoringBeforeTheEndRestartsTheRange) {
  CARingBuffer ring;
  ring.Allocate(2, 4, 64);
  ASSERT_EQ(StoreAt(ring, 40, 100), CARingBuffer::kOk);
  ASSERT_EQ(StoreAt(ring, 10, 120), CARingBuffer::kOk);  // a seek back within the range
  EXPECT_EQ(Bounds(ring), std::make_pair(std::int64_t{120}, std::int64_t{130}));
  Out out(2, 1);
  EXPECT_EQ(ring.Fetch(out.pointers.data(), 1, 119), CARingBuffer::kTooEarly);
  ASSERT_EQ(StoreAt(ring, 10, 0), CARingBuffer::kOk);  // back to the start
  EXPECT_EQ(Bounds(ring), std::make_pair(std::int64_t{0}, std::int64_t{10}));
  Out back(2, 10);
  ASSERT_EQ(ring.Fetch(back.pointers.data(), 10, 0), CARingBuffer::kOk);
  ExpectFrames(back, 10, 0);
}

TEST(CARingBuffer, AGapAfterTheEndReadsAsSilence) {
  CARingBuffer ring;
  ring.Allocate(1, 4, 32);
  ASSERT_EQ(StoreAt(ring, 32, 0), CARingBuffer::kOk);  // every slot holds a sample
  ASSERT_EQ(StoreAt(ring, 4, 40), CARingBuffer::kOk);  // gap [32, 40)
  EXPECT_EQ(Bounds(ring), std::make_pair(std::int64_t{12}, std::int64_t{44}));
  Out out(1, 12);
  ASSERT_EQ(ring.Fetch(out.pointers.data(), 12, 30), CARingBuffer::kOk);
  EXPECT_EQ(out.data[0][0], Sample(30, 0));
  EXPECT_EQ(out.data[0][1], Sample(31, 0));
  for (int i = 2; i < 10; ++i) EXPECT_EQ(out.data[0][i], 0.0f) << "frame " << 30 + i;
  EXPECT_EQ(out.data[0][10], Sample(40, 0));
  EXPECT_EQ(out.data[0][11], Sample(41, 0));

  // A gap wider than the ring: nothing old stays.
  ASSERT_EQ(StoreAt(ring, 4, 1000), CARingBuffer::kOk);
  EXPECT_EQ(Bounds(ring), std::make_pair(std::int64_t{1000}, std::int64_t{1004}));
}

TEST(CARingBuffer, BufferListsGetTheirDataSizes) {
  CARingBuffer ring;
  ring.Allocate(2, 4, 1024);
  PcmFormat format = PcmFormat::Float32(16000, 2);
  format.formatFlags |= PcmFormat::kFlagNonInterleaved;
  format.bytesPerFrame = format.bytesPerPacket = 4;
  PcmBufferList in(format, 512);
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t i = 0; i < 512; ++i) in[c].data[i] = Sample(i, c);
  }
  ASSERT_EQ(ring.Store(in, 512, 0), CARingBuffer::kOk);
  PcmBufferList out(format, 512);
  ASSERT_EQ(ring.Fetch(out, 300, 100), CARingBuffer::kOk);
  for (std::uint32_t c = 0; c < 2; ++c) {
    EXPECT_EQ(out[c].dataSize, 1200u);
    EXPECT_EQ(out[c].data[0], Sample(100, c));
    EXPECT_EQ(out[c].data[299], Sample(399, c));
  }
  EXPECT_EQ(ring.Fetch(out, 300, 400), CARingBuffer::kTooLate);
  EXPECT_EQ(out[0].dataSize, 0u);
}

// One writer and one reader on their own threads, as the player runs
// them: every frame the reader accepts must be the frame it asked for.
TEST(CARingBuffer, OneWriterAndOneReaderNeedNoLock) {
  CARingBuffer ring;
  ring.Allocate(2, 4, 1024);
  constexpr std::int64_t kTotal = 400000;
  std::atomic<std::int64_t> written{0};
  std::atomic<std::int64_t> read{0};
  std::atomic<bool> mismatch{false};

  std::thread writer([&] {
    std::int64_t at = 0;
    while (at < kTotal) {
      // Room as the player computes it: never past what was read.
      if (at - read.load() > 1024 - 96) {
        std::this_thread::yield();
        continue;
      }
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(1 + at % 96, kTotal - at));
      if (StoreAt(ring, n, at) != CARingBuffer::kOk) mismatch = true;
      at += n;
      written.store(at);
    }
  });
  std::thread reader([&] {
    Out out(2, 128);
    std::int64_t at = 0;
    while (at < kTotal) {
      const std::int64_t available = written.load() - at;
      if (available <= 0) {
        std::this_thread::yield();
        continue;
      }
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(available, 1 + at % 128));
      if (ring.Fetch(out.pointers.data(), n, at) != CARingBuffer::kOk) {
        mismatch = true;
        break;
      }
      for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < n; ++i) {
          if (out.data[c][i] != Sample(at + i, c)) mismatch = true;
        }
      }
      at += n;
      read.store(at);
    }
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(mismatch.load());
  EXPECT_EQ(read.load(), kTotal);
}
