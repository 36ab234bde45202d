// Opening recordings from a real nginx: the five phases and their log
// texts, the requests each layout needs (a probe that holds the trailing
// area, a fourth request for a large one, a file shorter than the probe),
// the decoder made on the progressive source, and each refusal with its
// text: no content length (before any range request), not a recording, an
// unsupported version, a damaged directory, a server failure, an invalid
// address.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Engine/AreaRecording.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFMacCommon/HTTPInputSource.h"
#include "WinCommon/COneErrInfo.h"
#include "remote/RemoteFixture.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace {

using remotetest::Open;
using remotetest::RecordingSpec;
using remotetest::WriteRecording;

// Reads the whole file in binary mode into one string; the tests compare it with bytes read
// through the remote source and patch copies of it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class URLOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp skips the test body too, so every test here needs a local nginx.
    if (NginxServer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    NginxServer::Options o;
    o.root = dir_.Path().string();
    // Under /chunked/ the same folder is served through sub_filter, which rewrites the body as it
    // goes, so nginx sends it without a content length and the opener has to refuse it after the
    // HEAD. Under /broken/ every request gets a 500.
    o.server = "location /chunked/ { alias " + o.root +
               "/; sub_filter 'zzzz' 'y'; sub_filter_types *; }\n"
               "location /broken/ { return 500; }\n";
    server_ = std::make_unique<NginxServer>(o);
    // A fatal assertion in SetUp ends the test before its body runs and reports why the server did
    // not start.
    ASSERT_TRUE(server_->Running()) << server_->Error();
  }

  // What nginx logged, once at least `count` requests are in.
  std::vector<std::string> Requests(std::size_t count = 0) const {
    return server_->Requests(count);
  }

  // Members are destroyed in reverse order, so server_ stops before dir_ removes the folder it
  // serves.
  TempDir dir_;
  std::unique_ptr<NginxServer> server_;
  // Open drives this loop on the test thread until the opening reports its end.
  LoopDispatcher loop_;
  remotetest::EngineFactory factory_;
};

TEST_F(URLOpenerTest, FivePhasesMakeADecoderOnTheProgressiveSource) {
  // The default spec is version 27.0, 4 s, one channel and no notes, which gives a trailing area
  // small enough for the probe.
  const std::string path = WriteRecording(dir_.File("hearing.ksf"), {});
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  auto o = Open(loop_, factory_, server_->Url("/hearing.ksf"));
  ASSERT_TRUE(o->opened) << o->Text(URLOpener::kLevelError);

  // Every step in order, the successes in green.
  std::vector<std::string> steps;
  // Progress lines end in "...\r\n", so this keeps each announced step and each success in the
  // order they were logged.
  for (const auto& [level, text] : o->log) {
    if (level == URLOpener::kLevelSuccess || text.find("...\r\n") != std::string::npos) {
      steps.push_back(text);
    }
  }
  // One HEAD, then two GETs while reading the file info (the 16-byte head and the 4096-byte probe
  // at the end), then one GET for the header.
  const std::vector<std::string> expected = {
      "Opening [" + server_->Url("/hearing.ksf") + "]...\r\n",
      "HEAD [" + server_->Url("/hearing.ksf") + "]...\r\n",
      "URL successfully opened.\r\n",
      "Reading file info...\r\n",
      "GET [" + server_->Url("/hearing.ksf") + "]...\r\n",
      "GET [" + server_->Url("/hearing.ksf") + "]...\r\n",
      "Analyzing file info...\r\n",
      "Reading file header...\r\n",
      "GET [" + server_->Url("/hearing.ksf") + "]...\r\n",
      "Analyzing KSF file...\r\n",
      "KSF file successfully opened.\r\n"};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(o->opener->Phase(), 5);

  // The probe held the trailing area: no fourth request.
  const std::int64_t tailStart = o->opener->DataOffset() + o->opener->DataLength();
  // Only when the trailing area fits inside the 4096-byte probe can the opening finish after three
  // GETs.
  ASSERT_LT(size - tailStart, 4096);
  // Each line reads: method, path, quoted Range header ("-" when there is none), status, and bytes
  // sent. A HEAD therefore sends 0 bytes.
  const std::vector<std::string> requests = Requests(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], "HEAD /hearing.ksf \"-\" 200 0");
  // Ranges are inclusive, so 0-15 is the 16-byte head.
  EXPECT_EQ(requests[1], "GET /hearing.ksf \"bytes=0-15\" 206 16");
  // The probe is the last 4096 bytes. For a 70000-byte file that is bytes=65904-69999.
  EXPECT_EQ(requests[2], "GET /hearing.ksf \"bytes=" + std::to_string(size - 4096) + "-" +
                             std::to_string(size - 1) + "\" 206 4096");
  // The header read covers everything before the audio data. With a data offset of 2000 this is
  // bytes=0-1999, which is 2000 bytes.
  EXPECT_EQ(requests[3], "GET /hearing.ksf \"bytes=0-" +
                             std::to_string(o->opener->DataOffset() - 1) + "\" 206 " +
                             std::to_string(o->opener->DataOffset()));

  std::unique_ptr<AudioDecoder> decoder = o->opener->ExtractKSFDecoder();
  ASSERT_NE(decoder, nullptr);
  // The decoder has to read through the HTTP source, not through a downloaded copy, so its size
  // and path are those of the server file.
  auto* source = dynamic_cast<HTTPInputSource*>(decoder->Source());
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->IsRemote());
  EXPECT_EQ(source->GetDataSize(), size);
  EXPECT_EQ(source->GetPath(), server_->Url("/hearing.ksf"));
  // 4 s at 8000 frames per second.
  EXPECT_EQ(decoder->FrameCount(), 4 * 8000);
  ASSERT_NE(decoder->RecordingFile(), nullptr);
  EXPECT_TRUE(decoder->RecordingFile()->IsReadOnly());
  // 4 s of one narrowband channel: 2/7/30 s of its bytes.
  const std::int64_t audio = o->opener->DataLength();
  // 7 s is 7/4 of the 4 s of audio bytes. Multiplying before dividing keeps the exact value: 8000
  // audio bytes give 14000.
  EXPECT_EQ(source->GetThresholds().stop, audio * 7 / 4);
}

TEST_F(URLOpenerTest, TheTrailingAreaComesWholeWhateverItsSize) {
  struct Case {
    std::string name;
    RecordingSpec spec;
    // 4 is HEAD, head, probe and header.
    std::size_t requests;  // 5 when the trailing area needs its own request
  };
  const Case cases[] = {
      // Shorter than the probe: read whole in phase 3.
      {"short.ksf", {27, 0, 0.2, 1, 0, 0}, 4},
      // Many long notes: a trailing area beyond 4096 bytes.
      {"notes.ksf", {27, 0, 4, 1, 12, 600}, 5},
      {"old.ksf", {5, 0, 3, 2, 3, 2000}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteRecording(dir_.File(c.name), c.spec);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    // The server log builds up over the cases, so each case counts only the lines that come after
    // its own start.
    const std::size_t before = Requests().size();
    auto o = Open(loop_, factory_, server_->Url("/" + c.name));
    ASSERT_TRUE(o->opened) << o->Text(URLOpener::kLevelError);
    const std::vector<std::string> all = Requests(before + c.requests);
    ASSERT_EQ(all.size() - before, c.requests);
    const std::int64_t tailStart = o->opener->DataOffset() + o->opener->DataLength();
    // In a short file the third request is the probe. It spans the whole file, for example
    // bytes=0-2999 for a 3000-byte file.
    if (c.name == "short.ksf") {
      ASSERT_LT(size, 4096);
      EXPECT_EQ(all[before + 2], "GET /" + c.name + " \"bytes=0-" + std::to_string(size - 1) +
                                     "\" 206 " + std::to_string(size));
    }
    if (c.requests == 5) {
      // The extra request asks for exactly the trailing area: tailStart 40000 in a 47500-byte file
      // gives bytes=40000-47499, which is 7500 bytes.
      EXPECT_EQ(all[before + 3], "GET /" + c.name + " \"bytes=" + std::to_string(tailStart) + "-" +
                                     std::to_string(size - 1) + "\" 206 " +
                                     std::to_string(size - tailStart));
    }
    // Head and tail are what the file holds.
    auto decoder = o->opener->ExtractKSFDecoder();
    ASSERT_NE(decoder, nullptr);
    const std::string bytes = Slurp(path);
    auto* source = dynamic_cast<HTTPInputSource*>(decoder->Source());
    // The full trailing area is read back through the remote source and must match the local file
    // byte for byte.
    std::string tail(static_cast<std::size_t>(size - tailStart), '\0');
    source->SeekToOffset(tailStart, nullptr);
    ASSERT_EQ(source->ReadData(tail.data(), static_cast<std::uint32_t>(tail.size())), tail.size());
    EXPECT_EQ(tail, bytes.substr(static_cast<std::size_t>(tailStart)));
  }
}

TEST_F(URLOpenerTest, AnAnalysisThatReadsAudioDataDownloadsIt) {
  // Below 13.00 seal markers carry data offsets only: the analysis counts
  // audio frames to place them, which must come from the server.
  const std::string path = WriteRecording(dir_.File("sealed-12.ksf"), {12, 0, 6, 2, 0, 0});
  // The recording is built by hand as version 12.0, with two tones and one seal begin and one seal
  // end, written to the same path.
  RecordingWriter writer;
  writer.SetVersion(12, 0);
  RecordingSynth synth;
  for (int c = 0; c < 2; ++c) {
    synth.channels.push_back({{"Mic", {}, {}}, {}});
    synth.tones.push_back({400.0 + 200 * c, 0.0, 6.0});
  }
  synth.audio = true;
  synth.duration = 6;
  synth.indexStep = 2;
  std::uint32_t seq = 1;
  // The bookmark kind goes in the top four bits. seq++ numbers the two marks 1 and 2.
  for (auto [kind, at] : {std::pair{BookmarkKind::BeginSeal, 2.5}, {BookmarkKind::EndSeal, 3.5}}) {
    RecordingSynth::BookmarkSpec spec;
    spec.record.idMark = (static_cast<std::uint32_t>(kind) << 28) | seq++;
    spec.time = at;
    synth.bookmarks.push_back(spec);
  }
  std::string error;
  ASSERT_TRUE(synth.Apply(writer, &error)) << error;
  ASSERT_TRUE(writer.WriteFile(path, &error)) << error;

  COneErrInfo err;
  // The recording opened from disk gives the positions and offsets that the remote analysis must
  // reproduce.
  auto local = DecoderFactory::CreateDecoderForPath(path, &err);
  ASSERT_NE(local, nullptr) << err.GetReport();
  auto o = Open(loop_, factory_, server_->Url("/sealed-12.ksf"));
  ASSERT_TRUE(o->opened) << o->Text(URLOpener::kLevelError);
  auto remote = o->opener->ExtractKSFDecoder();
  const auto& a = local->RecordingFile()->Notes().rows();
  const auto& b = remote->RecordingFile()->Notes().rows();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 2u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].position, a[i].position) << i;
    EXPECT_EQ(b[i].dataOffset, a[i].dataOffset) << i;
  }
  // The source counted downloaded bytes, so the analysis read data through it.
  EXPECT_GT(dynamic_cast<HTTPInputSource*>(remote->Source())->DownloadedBytes(), 0);
}

TEST_F(URLOpenerTest, RefusalsSayWhyAndEndTheAttempt) {
  const std::string good = WriteRecording(dir_.File("good.ksf"), {});
  std::string bytes = Slurp(good);
  // Each variant copies the good file, overwrites patch.size() bytes at offset `at`, and saves it
  // under a new name.
  auto variant = [&](const std::string& name, std::size_t at, const std::string& patch) {
    std::string b = bytes;
    b.replace(at, patch.size(), patch);
    std::ofstream(dir_.File(name), std::ios::binary) << b;
  };
  // This change of the first eight bytes is still accepted, as its case expects.
  variant("lower.ksf", 0, "fldrtvas");
  variant("magic.ksf", 0, "NOTAKSF!");
  // Sets the four bytes at offset 8, which the expected texts report as versions 28.0 and 1.0.
  variant("v28.ksf", 8, std::string("\x1c\0\0\0", 4));
  variant("v1.ksf", 8, std::string("\x01\0\0\0", 4));
  // A trailer whose head size no longer fits the file.
  variant("trailer.ksf", bytes.size() - 20, std::string(8, '\x7f'));
  // At 10 bytes this is too small, so it is refused right after the HEAD.
  std::ofstream(dir_.File("tiny.bin")) << "0123456789";

  struct Case {
    std::string path;
    bool opens;
    std::string text;  // the last red text
    std::size_t requests;
  };
  // The request count shows where each refusal happens: 1 is after the HEAD, 2 is after the
  // 16-byte head (magic, version), and 3 is after the probe (trailer).
  const Case cases[] = {
      {"/lower.ksf", true, "", 4},
      {"/chunked/good.ksf", false,
       "Server did not return content size or the content size too small.\r\n", 1},
      {"/tiny.bin", false, "Server did not return content size or the content size too small.\r\n",
       1},
      {"/magic.ksf", false, "The file is not a valid or supported KSF file.", 2},
      {"/v28.ksf", false, "Unsupported version of the KSF file (28.0).", 2},
      {"/v1.ksf", false, "Unsupported version of the KSF file (1.0).", 2},
      {"/trailer.ksf", false, "Error (code=4): The file is not a valid or supported KSF file.\r\n",
       3},
      {"/missing.ksf", false, "Error (code=12): The server answered 404 Not Found.\r\n", 1},
      {"/broken/good.ksf", false,
       "Error (code=12): The server answered 500 Internal Server Error.\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = Requests().size();
    auto o = Open(loop_, factory_, server_->Url(c.path));
    // Open marks the attempt finished even when Open() itself fails, so every case can be checked
    // the same way.
    ASSERT_TRUE(o->finished);
    EXPECT_EQ(o->opened, c.opens);
    EXPECT_EQ(Requests(before + c.requests).size() - before, c.requests) << "requests made";
    if (c.opens) continue;
    ASSERT_FALSE(o->log.empty());
    EXPECT_EQ(o->log.back().first, URLOpener::kLevelError);
    EXPECT_EQ(o->log.back().second, c.text);
    // A refusal keeps its text and leaves no decoder to extract.
    EXPECT_FALSE(o->opener->FailureText().empty());
    EXPECT_EQ(o->opener->ExtractKSFDecoder(), nullptr);
  }

  // An address that is not one: refused before any request.
  URLOpener opener(loop_, factory_);
  NetError err;
  EXPECT_FALSE(opener.Open("ftp://127.0.0.1/good.ksf", &err));
  EXPECT_EQ(err.code, 2);
  EXPECT_EQ(opener.FailureText(),
            "The 'ftp://127.0.0.1/good.ksf' URL does not match to HTTP protocol.");
}

TEST_F(URLOpenerTest, AStoppedOpeningLeavesNothingBehind) {
  arearec::Write(dir_.Path().string(), "areas.ksf");
  URLOpener opener(loop_, factory_);
  bool finished = false;
  opener.SetFinished([&](bool) { finished = true; });
  ASSERT_TRUE(opener.Open(server_->Url("/areas.ksf"), nullptr));
  // Runs until the opener is at least in phase 3 (reading the header) or 20 s pass, so the cancel
  // lands mid-opening.
  loop_.RunUntil([&] { return opener.Phase() >= 3; }, 20000);
  opener.Cancel();
  EXPECT_FALSE(opener.Busy());
  // Replies that arrive late get 300 ms to come in, and they must not reach the finished callback.
  loop_.RunFor(300);
  EXPECT_FALSE(finished) << "a stopped attempt is not reported";
  EXPECT_EQ(opener.ExtractKSFDecoder(), nullptr);

  // Opened again, and destroyed with its decoder not taken.
  auto o = Open(loop_, factory_, server_->Url("/areas.ksf"));
  ASSERT_TRUE(o->opened);
  // Destroys the opener with its decoder still inside.
  o.reset();
}

}  // namespace
