// The document on a recording served by a real nginx: opened from its
// address (also in the ksfhttp: form) it is titled " (Remote)" and nothing
// is ever saved into it; played from a throttled server it starts after
// the head, the tail and the buffering level, long before the download
// ends, and shows its buffering meanwhile; a seek far ahead restarts the
// download there; a connection dropped in the middle ends playback with
// the reason presented once; the temporary copy is gone afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KSFMacCommon/HTTPInputSource.h"
#include "WinCommon/COneErrInfo.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "platform/LoopDispatcher.h"
#include "platform/NullOutput.h"
#include "remote/RemoteFixture.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"

namespace {

// 60 s of two narrowband microphones: 3800 bytes of audio a second.
constexpr double kSeconds = 60;
constexpr int kAudioBytesPerSecond = 3800;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Events : public Document::Listener {
 public:
  void PlayerNotification(int what) override { seen.push_back(what); }
  void PresentError(const std::string& text) override { errors.push_back(text); }
  std::vector<int> seen;
  std::vector<std::string> errors;
};

class RemoteDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    settings_.ApplyDefaults();
    path_ = remotetest::WriteRecording(dir_.File("hearing.ksf"), {27, 0, kSeconds, 2, 2, 40});
  }

  void Serve(const std::string& more = {}) {
    NginxServer::Options o;
    o.root = dir_.Path().string();
    // About twice the audio's rate.
    o.server = "location /slow/ { alias " + o.root + "/; limit_rate 8k; }\n" + more;
    server_ = std::make_unique<NginxServer>(o);
    ASSERT_TRUE(server_->Running()) << server_->Error();
  }

  // timeScale 4: the output plays four times faster than real time.
  std::unique_ptr<Document> MakeDocument(double timeScale = 1.0) {
    return std::make_unique<Document>(
        settings_, loop_,
        [timeScale](std::string*) -> std::unique_ptr<AudioOutput> {
          NullOutput::Options options;
          options.timeScale = timeScale;
          return std::make_unique<NullOutput>(options);
        },
        &log_);
  }

  // Opens the address in the document and waits for the outcome.
  bool OpenIn(Document& document, const std::string& address, std::string* why) {
    bool done = false, ok = false;
    if (!document.OpenAddress(
            address, {},
            [&](bool opened, const std::string& reason) {
              done = true;
              ok = opened;
              *why = reason;
            },
            {}, why)) {
      return false;
    }
    loop_.RunUntil([&] { return done; }, 60000);
    return ok;
  }

  TempDir dir_;
  RecordingLog log_;
  Sett settings_;
  LoopDispatcher loop_;
  std::string path_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(RemoteDocumentTest, ARemoteRecordingIsTitledSoAndNeverSaved) {
  Serve();
  settings_.SetText("LastFile", "/somewhere/else.ksf");
  auto document = MakeDocument();
  std::string why;
  const std::string address = "ksf" + server_->Url("/hearing.ksf");
  ASSERT_TRUE(OpenIn(*document, address, &why)) << why;
  EXPECT_EQ(document->DisplayName(), "hearing (Remote)");
  EXPECT_TRUE(document->IsRemote());
  EXPECT_TRUE(document->IsReadOnly());
  EXPECT_EQ(document->Url(), server_->Url("/hearing.ksf"));
  EXPECT_EQ(settings_.Text("LastFile"), "") << "never reopened at start-up";

  // A bookmark is refused, and a forced save leaves the file as it was.
  const std::string before = Slurp(path_);
  Transport transport(*document, settings_);
  EXPECT_EQ(transport.AddBookmarkHere().refusal, Transport::kTextReadOnly);
  EXPECT_TRUE(document->PerformFileSave(true));
  document.reset();
  EXPECT_EQ(Slurp(path_), before);
  for (const std::string& line : server_->Requests()) {
    EXPECT_EQ(line.rfind("GET ", 0) == 0 || line.rfind("HEAD ", 0) == 0, true) << line;
  }

  // An address the procedure refuses leaves the document as it was.
  auto other = MakeDocument();
  EXPECT_FALSE(OpenIn(*other, server_->Url("/missing.ksf"), &why));
  EXPECT_EQ(why, "The server answered 404 Not Found.");
  EXPECT_EQ(other->DisplayName(), Document::kUntitled);
  EXPECT_FALSE(other->OpenAddress("ftp://court.example/hearing.ksf", {}, {}, {}, &why));
  EXPECT_EQ(why, "The 'ftp://court.example/hearing.ksf' URL does not match to HTTP protocol.");
}

TEST_F(RemoteDocumentTest, PlaybackStartsLongBeforeTheDownloadEndsAndASeekRestartsIt) {
  Serve();
  auto document = MakeDocument();
  Events events;
  document->SetListener(&events);
  Transport transport(*document, settings_);
  std::string why;
  ASSERT_TRUE(OpenIn(*document, server_->Url("/slow/hearing.ksf"), &why)) << why;
  HTTPInputSource* source = document->RemoteSource();
  ASSERT_NE(source, nullptr);
  const HTTPInputSource::Thresholds t = source->GetThresholds();
  EXPECT_EQ(t.stop, 7 * kAudioBytesPerSecond);
  const std::int64_t fileSize = source->GetDataSize();

  ASSERT_TRUE(loop_.RunUntil([&] { return document->Player()->PositionFrame() != -1; }, 5000));
  document->StartPlaying(1.0);
  std::vector<std::string> shown;
  ASSERT_TRUE(loop_.RunUntil(
      [&] {
        shown.push_back(transport.StatusText());
        return !events.seen.empty();
      },
      60000));
  EXPECT_EQ(events.seen[0], 1) << "rendering started";
  const std::int64_t atFirstAudio = source->DownloadedBytes();
  // The buffering level (7 s) and at most the restart window and what the
  // throttled server sent meanwhile: far from the whole file.
  EXPECT_GE(atFirstAudio, t.stop);
  EXPECT_LE(atFirstAudio, t.stop + t.restartWindow + 3 * 8192);
  EXPECT_LT(atFirstAudio, fileSize / 4);
  bool buffering = false;
  for (const std::string& s : shown) buffering |= s.rfind("Playing (Buffering", 0) == 0;
  EXPECT_TRUE(buffering) << "the status line showed the buffering";

  // Far ahead: a new request from there (less one restart window).
  const std::size_t requests = server_->Requests().size();
  document->SeekTime(45.0);
  ASSERT_TRUE(loop_.RunUntil([&] { return document->PositionSeconds() > 46.0; }, 60000));
  bool restarted = false;
  for (const HTTPInputSource::Segment& s : source->Segments()) {
    restarted |= s.remoteOffset > fileSize / 2;
  }
  EXPECT_TRUE(restarted);
  EXPECT_GT(server_->Requests(requests + 1).size(), requests) << "the old request ended";
  EXPECT_LT(source->DownloadedBytes(), fileSize / 2) << "the stretch in between was not fetched";
  document->StopPlaying();
}

TEST_F(RemoteDocumentTest, ADroppedConnectionEndsPlaybackWithItsReason) {
  // Every answer longer than 20 s of audio breaks off there: the opening
  // passes, the audio data never come whole.
  FaultServer drop(path_, FaultServer::Mode::kDropAfter, 20 * kAudioBytesPerSecond);
  Serve("location /drop/ { proxy_pass http://127.0.0.1:" + std::to_string(drop.Port()) +
        "/; proxy_buffering off; }\n");
  auto document = MakeDocument(8.0);
  Events events;
  document->SetListener(&events);
  std::string why;
  ASSERT_TRUE(OpenIn(*document, server_->Url("/drop/hearing.ksf"), &why)) << why;
  HTTPInputSource* source = document->RemoteSource();
  const std::string temp = source->TempPath();
  ASSERT_TRUE(loop_.RunUntil([&] { return document->Player()->PositionFrame() != -1; }, 5000));
  document->StartPlaying(1.0);
  ASSERT_TRUE(
      loop_.RunUntil([&] { return !events.seen.empty() && events.seen.back() == 2; }, 60000));
  // However much was heard before (a seek clears a failure, so the start of
  // playback may retry once), the end comes with the reason, once.
  loop_.RunFor(200);
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0].rfind("A connection failure occurred (transfer closed with ", 0), 0u)
      << events.errors[0];
  EXPECT_FALSE(source->TakeError(false).has_value()) << "presented once";
  EXPECT_LT(source->DownloadedBytes(), static_cast<std::int64_t>(kSeconds) * kAudioBytesPerSecond);
  EXPECT_FALSE(document->IsPlaying());
  EXPECT_LT(document->PositionSeconds(), kSeconds - 10) << "the position is what was heard";
  document.reset();
  EXPECT_FALSE(std::filesystem::exists(temp));
}

}  // namespace
