// The progressive byte source over a made-up remote file, with a receiver
// that records the range requests and hands over bytes when the test says
// so (the test thread plays the main thread, a second thread reads):
// thresholds from the duration, reads of the head and tail without
// requests, buffering and its percentage, restarts after a far seek, the
// end of the data area, download errors, Abort and Stop, and the
// temporary file (mode 0600, never left behind).

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KSFMacCommon/HTTPInputSource.h"
#include "support/RecordingLog.h"
#include "support/WaitFor.h"

namespace {

// The remote file: byte i is a pattern of i; head [0, 1000), audio data
// [1000, 90000), tail [90000, 100000).
constexpr std::int64_t kTotal = 100000;
constexpr std::int64_t kHead = 1000;
constexpr std::int64_t kTailOffset = 90000;

std::uint8_t ByteAt(std::int64_t i) {
  return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
}

std::vector<std::uint8_t> Bytes(std::int64_t from, std::int64_t count) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) b[static_cast<std::size_t>(i)] = ByteAt(from + i);
  return b;
}

// Records what the source asks for; the test delivers the bytes.
class FakeReceiver : public RangeReceiver {
 public:
  struct Request {
    std::int64_t from;
    std::int64_t max;
  };

  void SetCallback(HTTPReceiverCB callback, void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    context_ = context;
  }
  void SetReadRange(std::int64_t from, std::int64_t maxBytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    from_ = from;
    max_ = maxBytes < 0 ? kTotal - from : maxBytes;
    state_ = kStateReady;
  }
  void StartReading() override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({from_, max_});
    sent_ = 0;
    state_ = kStateReading;
  }
  void ResetReceiver() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++resets_;
    state_ = kStateFailed;
  }
  std::int32_t GetState() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
  }
  // The next `count` bytes of the running request, as the main thread
  // would hand them over; false when none is running.
  bool Deliver(std::int64_t count) {
    HTTPReceiverCB callback;
    void* context;
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != kStateReading) return false;
      count = std::min(count, max_ - sent_);
      bytes = Bytes(from_ + sent_, count);
      sent_ += count;
      callback = callback_;
      context = context_;
    }
    if (count > 0) callback(context, kEventData, bytes.data(), count);
    return true;
  }
  void Fail() {
    NetError e;
    e.code = 1;
    e.description = "A connection failure occurred.";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = kStateFailed;
    }
    callback_(context_, kEventError, &e, e.code);
  }

 private:
  mutable std::mutex mutex_;
  HTTPReceiverCB callback_ = nullptr;
  void* context_ = nullptr;
  std::int64_t from_ = 0;
  std::int64_t max_ = 0;
  std::int64_t sent_ = 0;
  std::int32_t state_ = kStateReady;
  int resets_ = 0;
  std::vector<Request> requests_;
};

// The names under the temporary folder that come from the template.
std::vector<std::string> TempCopies() {
  std::vector<std::string> names;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("qav_player.", 0) == 0) names.push_back(name);
  }
  return names;
}

// The mode of this process's open file whose target names the temporary
// copy, or -1.
int OpenCopyMode(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int mode = -1;
  while (dirent* e = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target).rfind(path, 0) != 0) continue;
    struct stat st {};
    if (stat(link.c_str(), &st) == 0) mode = static_cast<int>(st.st_mode & 07777);
  }
  closedir(fds);
  return mode;
}

class HTTPInputSourceTest : public ::testing::Test {
 protected:
  // A source with head and tail present and the fake receiver handed over
  // for a recording of `seconds` (thresholds 2/7/30 s of 1000 bytes a
  // second when 89: start 2000, stop 7000, read-ahead 30000, restart 1000).
  void Make(std::int64_t seconds = 89) {
    source_ = std::make_unique<HTTPInputSource>("http://server/hearing.ksf", &log_);
    const auto head = Bytes(0, kHead);
    const auto tail = Bytes(kTailOffset, kTotal - kTailOffset);
    ErPr_ERR_DESCR err;
    ASSERT_TRUE(source_->InitHTTPSource(kTotal, head.data(), 0, kHead, tail.data(), kTailOffset,
                                        kTotal - kTailOffset, &err))
        << err.DescrLogLine("");
    auto receiver = std::make_unique<FakeReceiver>();
    receiver_ = receiver.get();
    source_->SetReceiver(std::move(receiver), seconds, false);
  }

  // Reads count bytes at offset on a thread of its own.
  void StartRead(std::int64_t offset, std::uint32_t count) {
    done_ = false;
    got_.assign(count, 0);
    reader_ = std::thread([this, offset, count] {
      source_->SeekToOffset(offset, nullptr);
      read_ = source_->ReadData(got_.data(), count);
      done_ = true;
    });
  }
  std::uint32_t FinishRead() {
    reader_.join();
    return read_;
  }
  void TearDown() override {
    if (reader_.joinable()) {
      source_->Stop();
      reader_.join();
    }
  }

  RecordingLog log_;
  std::unique_ptr<HTTPInputSource> source_;
  FakeReceiver* receiver_ = nullptr;
  std::thread reader_;
  std::vector<std::uint8_t> got_;
  std::atomic<bool> done_{false};
  std::uint32_t read_ = 0;
};

TEST_F(HTTPInputSourceTest, ThresholdsFollowTheDurationAndTheDataSize) {
  struct Case {
    std::int64_t seconds;
    std::int64_t dataBytes;
    bool video;
    HTTPInputSource::Thresholds expected;
  };
  const Case cases[] = {
      {3600, 36000000, false, {20000, 70000, 300000, 10000}},
      {3600, 36000000, true, {20000, 70000, 300000, 30000}},
      {0, 36000000, false, {51200, 102400, 1048576, 20480}},
  };
  for (const Case& c : cases) {
    HTTPInputSource source("x");
    const std::vector<std::uint8_t> bytes(16, 1);
    const std::int64_t total = 16 + c.dataBytes + 16;
    ASSERT_TRUE(source.InitHTTPSource(total, bytes.data(), 0, 16, bytes.data(), 16 + c.dataBytes,
                                      16, nullptr));
    source.SetReceiver(std::make_unique<FakeReceiver>(), c.seconds, c.video);
    const HTTPInputSource::Thresholds t = source.GetThresholds();
    EXPECT_EQ(t.start, c.expected.start) << c.seconds;
    EXPECT_EQ(t.stop, c.expected.stop) << c.seconds;
    EXPECT_EQ(t.readAhead, c.expected.readAhead) << c.seconds;
    EXPECT_EQ(t.restartWindow, c.expected.restartWindow) << c.seconds << " video " << c.video;
  }
}

TEST_F(HTTPInputSourceTest, HeadAndTailAreReadWithoutARequest) {
  Make();
  for (const auto& [offset, count] : {std::pair<std::int64_t, std::uint32_t>{0, 1000},
                                      {300, 200},
                                      {kTailOffset, 10000},
                                      {kTotal - 10, 10}}) {
    std::vector<std::uint8_t> b(count);
    source_->SeekToOffset(offset, nullptr);
    ASSERT_EQ(source_->ReadData(b.data(), count), count) << offset;
    EXPECT_EQ(b, Bytes(offset, count)) << offset;
  }
  // Past the end there is nothing, and nothing is asked for.
  std::vector<std::uint8_t> b(10);
  source_->SeekToOffset(kTotal, nullptr);
  EXPECT_EQ(source_->ReadData(b.data(), 10), 0u);
  EXPECT_TRUE(receiver_->Requests().empty());
}

TEST_F(HTTPInputSourceTest, AReadOfMissingDataBuffersUntilTheStopLevel) {
  Make();
  StartRead(kHead, 500);
  ASSERT_TRUE(WaitFor([&] { return !receiver_->Requests().empty(); }));
  // From one restart window (1000 bytes) before the first missing byte
  // (no segment ends before it, so the whole offset counts as the gap) up
  // to the next present segment, the tail.
  EXPECT_EQ(receiver_->Requests()[0].from, kHead - 1000);
  EXPECT_EQ(receiver_->Requests()[0].max, kTailOffset - kHead + 1000);

  // Less than the stop level (7000 bytes) keeps the reader waiting and
  // shows how far the buffering got.
  ASSERT_TRUE(receiver_->Deliver(1000 + 3500));
  ASSERT_TRUE(WaitFor([&] { return source_->BufferingPercent() == 50; }));
  EXPECT_FALSE(done_.load());
  ASSERT_TRUE(receiver_->Deliver(3500));
  EXPECT_EQ(FinishRead(), 500u);
  EXPECT_EQ(got_, Bytes(kHead, 500));
  EXPECT_EQ(source_->BufferingPercent(), -1);
  EXPECT_EQ(receiver_->Requests().size(), 1u);
  // One segment grew with the arrivals.
  EXPECT_EQ(source_->Segments().size(), 3u);
  EXPECT_EQ(source_->DownloadedBytes(), 8000);
}

TEST_F(HTTPInputSourceTest, AFarSeekRestartsTheRequestLessOneRestartWindow) {
  Make();
  StartRead(kHead, 100);
  ASSERT_TRUE(WaitFor([&] { return !receiver_->Requests().empty(); }));
  ASSERT_TRUE(receiver_->Deliver(8000));
  ASSERT_EQ(FinishRead(), 100u);

  // Far ahead, while the first request still runs.
  constexpr std::int64_t kFar = 50000;
  StartRead(kFar, 300);
  ASSERT_TRUE(WaitFor([&] { return receiver_->Requests().size() == 2; }));
  EXPECT_EQ(receiver_->Requests()[1].from, kFar - 1000) << "one restart window back";
  EXPECT_EQ(receiver_->Requests()[1].max, kTailOffset - (kFar - 1000));
  ASSERT_TRUE(receiver_->Deliver(9000));
  ASSERT_EQ(FinishRead(), 300u);
  EXPECT_EQ(got_, Bytes(kFar, 300));
  EXPECT_TRUE(log_.Count("Will restart reading") >= 1);
}

TEST_F(HTTPInputSourceTest, TheEndOfTheDataAreaNeedsNoWaitAndTheReadAheadStops) {
  Make();
  // Everything up to the tail downloaded: the last audio byte and the tail
  // after it come at once.
  StartRead(kHead, 10);
  ASSERT_TRUE(WaitFor([&] { return !receiver_->Requests().empty(); }));
  // The read-ahead limit (30000 bytes) stops the request.
  ASSERT_TRUE(receiver_->Deliver(31000));
  EXPECT_EQ(receiver_->Resets(), 1);
  ASSERT_EQ(FinishRead(), 10u);

  std::vector<std::uint8_t> b(2000);
  source_->SeekToOffset(kHead + 30000, nullptr);
  const std::size_t before = receiver_->Requests().size();
  // 1000 bytes present, then a gap: this read waits for them ...
  StartRead(kHead + 30000, 2000);
  ASSERT_TRUE(WaitFor([&] { return receiver_->Requests().size() == before + 1; }));
  ASSERT_TRUE(receiver_->Deliver(kTailOffset));
  ASSERT_EQ(FinishRead(), 2000u);
  EXPECT_EQ(got_, Bytes(kHead + 30000, 2000));

  // ... and one across the end of the data area into the tail does not.
  const std::size_t requests = receiver_->Requests().size();
  source_->SeekToOffset(kTailOffset - 500, nullptr);
  ASSERT_EQ(source_->ReadData(b.data(), 1000), 1000u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 1000), Bytes(kTailOffset - 500, 1000));
  EXPECT_EQ(receiver_->Requests().size(), requests);
}

TEST_F(HTTPInputSourceTest, ADownloadErrorEndsReadsUntilTheNextSeek) {
  Make();
  StartRead(kHead, 100);
  ASSERT_TRUE(WaitFor([&] { return !receiver_->Requests().empty(); }));
  receiver_->Fail();
  EXPECT_EQ(FinishRead(), 0u);
  std::vector<std::uint8_t> b(10);
  EXPECT_EQ(source_->ReadData(b.data(), 10), 0u) << "at once, without a request";
  EXPECT_EQ(receiver_->Requests().size(), 1u);
  const auto kept = source_->TakeError(false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->description, "A connection failure occurred.");
  EXPECT_TRUE(source_->TakeError(true).has_value());
  EXPECT_FALSE(source_->TakeError(false).has_value());

  // A seek clears the failure: a new request, and the data come.
  StartRead(kHead, 100);
  ASSERT_TRUE(WaitFor([&] { return receiver_->Requests().size() == 2; }));
  ASSERT_TRUE(receiver_->Deliver(8000));
  EXPECT_EQ(FinishRead(), 100u);
  EXPECT_EQ(got_, Bytes(kHead, 100));
}

TEST_F(HTTPInputSourceTest, AbortAndStopEndAWaitingRead) {
  Make();
  StartRead(kHead + 100, 100);
  ASSERT_TRUE(WaitFor([&] { return !receiver_->Requests().empty(); }));
  source_->Abort();
  EXPECT_EQ(FinishRead(), 0u);

  StartRead(kHead + 100, 100);
  ASSERT_TRUE(WaitFor([&] { return source_->BufferingPercent() == 0; }));
  source_->Stop();
  EXPECT_EQ(FinishRead(), 0u);
  EXPECT_GE(receiver_->Resets(), 1) << "Stop ends the transfer too";
  std::vector<std::uint8_t> b(10);
  source_->SeekToOffset(0, nullptr);
  EXPECT_EQ(source_->ReadData(b.data(), 10), 0u) << "after Stop every read ends at once";
}

TEST_F(HTTPInputSourceTest, TheTemporaryCopyIsPrivateAndNeverLeftBehind) {
  Make();
  const std::string path = source_->TempPath();
  ASSERT_FALSE(source_->TempPath().empty());
  EXPECT_EQ(std::filesystem::path(source_->TempPath()).parent_path(),
            std::filesystem::temp_directory_path());
  EXPECT_EQ(std::filesystem::path(source_->TempPath()).filename().string().rfind("qav_player.", 0),
            0u);
  EXPECT_EQ(OpenCopyMode(source_->TempPath()), 0600);
  // The name is gone from the folder while the handles keep the data.
  EXPECT_FALSE(std::filesystem::exists(source_->TempPath()));
  std::vector<std::uint8_t> b(100);
  source_->SeekToOffset(kTailOffset, nullptr);
  EXPECT_EQ(source_->ReadData(b.data(), 100), 100u);

  EXPECT_TRUE(source_->CloseDataSource(nullptr));
  EXPECT_EQ(OpenCopyMode(source_->TempPath()), -1);
  EXPECT_FALSE(source_->IsDataSourceOpen());
  source_.reset();
  for (const std::string& name : TempCopies()) {
    EXPECT_NE(std::filesystem::temp_directory_path() / name, std::filesystem::path(path));
  }
}

}  // namespace
