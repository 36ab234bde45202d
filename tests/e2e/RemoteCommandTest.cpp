// qebplay info, render and play on recordings served by a real nginx on
// 127.0.0.1: what they print and write equals what they do with a local
// copy (recordings of several versions, seal and Skip areas, video, an old
// layout whose analysis reads audio), over HTTP, HTTPS with a site's own
// certificate authority (the CAFile setting) and the ksfhttp: form, from a
// throttled server with the buffering on the status line; and every fault
// ends with its message within the time-outs, no temporary copy left and
// no password anywhere: a missing file, a server error, no content length,
// a redirect, an unknown authority, basic authentication right and wrong
// (the password from standard input or typed without echo), a stall, a
// connection dropped in the middle.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Engine/AreaRecording.h"
#include "KSFCore/annotations/BookmarkKind.h"
#include "e2e/ProgramRun.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace {

namespace fs = std::filesystem;

// The password in the server's user file; every fault case checks that neither it nor the wrong
// one made from it (with an added "x") shows up in output or logs.
constexpr const char* kPassword = "Gavel-42-secret";
// The limit for each qebplay run, both through ProgramRun and on a pseudo-terminal.
constexpr int kRunLimitSeconds = 120;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A recording of tones (channel i at 300 + 170 i Hz), with seal markers at
// 1.5-2.5 s or a video stream when asked.
struct Recording {
  // Fields are filled by brace initialisation in this order, so {"h.ksf", 27, 0, 4, 2} is a
  // 4-second, two-channel recording of version 27.00 with no seal and no video.
  std::string name;
  int major = 27;
  int minor = 0;
  double seconds = 4;
  int channels = 1;
  bool seal = false;
  bool video = false;
};

// Builds the recording with RecordingSynth, applies it to a RecordingWriter and writes it as
// folder/name; a failing ASSERT returns from this helper only, so the caller's test goes on.
void Write(const fs::path& folder, const Recording& r) {
  RecordingWriter writer;
  writer.SetVersion(r.major, r.minor);
  RecordingSynth synth;
  for (int c = 0; c < r.channels; ++c) {
    // Channels are named "Mic 1", "Mic 2", and so on, with empty description and role.
    synth.channels.push_back({{"Mic " + std::to_string(c + 1), {}, {}}, {}});
    // Each tone lasts the whole recording; channel 1, for example, sounds at 300 + 170 = 470 Hz.
    synth.tones.push_back({300.0 + 170.0 * c, 0.0, r.seconds});
  }
  synth.audio = true;
  synth.duration = r.seconds;
  if (r.seal) {
    std::uint32_t seq = 1;
    for (auto [kind, at] :
         {std::pair{BookmarkKind::BeginSeal, 1.5}, {BookmarkKind::EndSeal, 2.5}}) {
      RecordingSynth::BookmarkSpec spec;
      // The bookmark kind goes in the top 4 bits and a running number in the low 28, so BeginSeal
      // gets number 1 and EndSeal number 2.
      spec.record.idMark = (static_cast<std::uint32_t>(kind) << 28) | seq++;
      spec.time = at;
      synth.bookmarks.push_back(spec);
    }
  }
  if (r.video) {
    RecordingSynth::VideoStream v;
    v.coding.fps = 5;
    v.coding.keyInterval = 10;
    synth.video.push_back(v);
  }
  std::string error;
  ASSERT_TRUE(synth.Apply(writer, &error)) << r.name << ": " << error;
  ASSERT_TRUE(writer.WriteFile((folder / r.name).string(), &error)) << error;
}

// The float samples of a WAV file, with every run of 80 or more exact
// zeros (a 10 ms cycle of silence the output played while waiting) left
// out: what was heard of the recording.
std::vector<float> Heard(const fs::path& wav) {
  const std::string b = Slurp(wav);
  // Takes the first "data" bytes in the file as the chunk tag; the samples start 8 bytes later,
  // after the tag and its size field.
  const std::size_t data = b.find("data");
  if (data == std::string::npos || b.size() < data + 8) return {};
  // Integer division drops a trailing partial sample.
  std::vector<float> all((b.size() - data - 8) / 4);
  std::memcpy(all.data(), b.data() + data + 8, all.size() * 4);
  std::vector<float> heard;
  std::size_t zeros = 0;
  // Runs one step past the end so that a run of zeros at the end of the file is also settled.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] == 0.0f) {
      ++zeros;
      continue;
    }
    // A run shorter than 80 zeros is put back as it was; a run of 80 or more is dropped, so a run
    // of 79 zeros stays and one of 80 vanishes.
    if (zeros > 0 && zeros < 80) heard.insert(heard.end(), zeros, 0.0f);
    zeros = 0;
    if (i < all.size()) heard.push_back(all[i]);
  }
  return heard;
}

// Runs qebplay on a pseudo-terminal; when its output first shows `prompt`,
// types `answer`. Returns the exit status (-1 when it had to be killed)
// and everything it wrote.
struct PtyResult {
  // Stays -1 when the fork failed or the program had to be killed.
  int status = -1;
  std::string output;
};

PtyResult RunOnTerminal(const std::vector<std::string>& args, const fs::path& folder,
                        const std::string& prompt, const std::string& answer, int limitSeconds) {
  std::vector<std::string> words{QEBPLAY_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = folder.string();
  int master = -1;
  // The child gets the pseudo-terminal as its controlling terminal; the parent reads and writes
  // through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // 126 marks a failed chdir and 127 a failed execv, so the two can be told apart in the status.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  PtyResult r;
  if (pid < 0) return r;
  // With no prompt there is nothing to type.
  bool answered = prompt.empty();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int wstatus = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    ssize_t n = 0;
    // Waits at most 50 ms for output, so the loop also checks for exit and the deadline at least
    // that often.
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      n = read(master, buffer, sizeof buffer);
      if (n > 0) r.output.append(buffer, static_cast<std::size_t>(n));
    }
    // The prompt is searched in all output gathered so far, so it may be split over several reads;
    // the answer is typed once.
    if (!answered && r.output.find(prompt) != std::string::npos) {
      answered = true;
      [[maybe_unused]] const ssize_t w = write(master, answer.data(), answer.size());
    }
    // WNOHANG keeps the loop from blocking while the program is still running.
    if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
    // Once the program has gone, its terminal reads to the end (or fails).
    if (exited && n <= 0) break;
  }
  // On reaching the deadline the program is killed and reaped, and the status stays -1.
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  } else {
    // A death by signal is reported as 128 plus the signal number.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  close(master);
  return r;
}

class RemoteCommandTest : public ::testing::Test {
 protected:
  // The whole test is skipped when no nginx program is found.
  void SetUp() override {
    if (NginxServer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    fs::create_directories(dir_.Path() / "www");
    fs::create_directories(dir_.Path() / "tmp");
    // The children's settings, temporary folder and logs are this test's.
    Keep("XDG_CONFIG_HOME", dir_.File("config"));
    Keep("TMPDIR", dir_.File("tmp"));
    Keep("XDG_STATE_HOME", dir_.File("state"));
    // The 4-second, two-channel version 27.00 recording that most tests serve.
    Write(Www(), {"h.ksf", 27, 0, 4, 2});
    // The user file for nginx basic authentication, with the password in the plain scheme.
    std::ofstream(dir_.File("users")) << "clerk:{PLAIN}" << kPassword << "\n";
  }
  // Puts each environment variable kept by Keep back to its saved value, or removes it when it was
  // unset.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // Saves the variable's current value, or its absence, before setting it, for TearDown.
  void Keep(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path Www() const { return dir_.Path() / "www"; }

  // nginx over the served folder with the locations the tests use; extra
  // locations (proxies to a FaultServer) may be added.
  void Serve(NginxServer::Options options = {}, const std::string& more = {}) {
    const std::string root = Www().string();
    options.root = root;
    // /slow/ sends at 4 kB/s, /moved.ksf redirects to /h.ksf, /broken/ always answers 500,
    // /chunked/ runs the body through sub_filter so no content length is sent, and /private/ asks
    // for basic authentication.
    options.server += more + "location /slow/ { alias " + root + "/; limit_rate 4k; }\n" +
                      "location = /moved.ksf { return 302 /h.ksf; }\n" +
                      "location /broken/ { return 500; }\n" + "location /chunked/ { alias " + root +
                      "/; sub_filter 'zzzz' 'y'; sub_filter_types *; }\n" +
                      "location /private/ { alias " + root +
                      "/; auth_basic Court; auth_basic_user_file " + dir_.File("users") + "; }\n";
    // Replaces any server started earlier in the same test.
    server_ = std::make_unique<NginxServer>(options);
    ASSERT_TRUE(server_->Running()) << server_->Error();
  }

  // Runs in the served folder, so local names and output files are relative to it; standard input
  // is given only when input is not empty.
  ProgramResult Qeb(const std::vector<std::string>& args, const std::string& input = {}) {
    ProgramRun::Options options;
    options.timeoutSeconds = kRunLimitSeconds;
    if (!input.empty()) {
      std::ofstream(dir_.File("stdin.txt")) << input;
      options.input = dir_.File("stdin.txt");
    }
    return ProgramRun::Run(QEBPLAY_PATH, args, Www(), options);
  }

  // No temporary copy of a recording is left in the children's folder.
  void ExpectNoTemporaryCopy() {
    // Temporary copies of recordings are recognised by the "qav_player." prefix in the children's
    // TMPDIR.
    for (const auto& e : fs::directory_iterator(dir_.Path() / "tmp")) {
      if (e.path().filename().string().rfind("qav_player.", 0) == 0) {
        ADD_FAILURE() << "left behind: " << e.path();
      }
    }
  }

  // The password appears in no output and no log.
  void ExpectPasswordNowhere(const ProgramResult& r, const std::string& password) {
    EXPECT_EQ(r.out.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(password), std::string::npos);
    // The log folder exists only once something has been logged.
    if (!fs::exists(dir_.Path() / "state")) return;
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path() / "state")) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(Slurp(e.path()).find(password), std::string::npos) << e.path();
    }
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(RemoteCommandTest, InfoAndRenderOfAnAddressEqualThoseOfALocalCopy) {
  const std::vector<Recording> recordings = {
      {"v3.ksf", 3, 0, 3, 2},
      {"v12-sealed.ksf", 12, 0, 4, 2, true},
      {"v20.ksf", 20, 0, 3, 3},
      {"v21-video.ksf", 21, 0, 3, 1, false, true},
  };
  for (const Recording& r : recordings) Write(Www(), r);
  // The recording with seal and Skip areas comes from arearec::Write instead of Write.
  arearec::Write(Www().string(), "areas.ksf");  // 27.00, seal and Skip areas
  Serve();

  // Plain, slowly served, and in the ksfhttp: form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v3.ksf", server_->Url("/v3.ksf")},
      {"v12-sealed.ksf", server_->Url("/slow/v12-sealed.ksf")},
      {"v20.ksf", "ksf" + server_->Url("/v20.ksf")},
      {"v21-video.ksf", server_->Url("/v21-video.ksf")},
      {"areas.ksf", server_->Url("/slow/areas.ksf")},
  };
  for (const auto& [file, url] : cases) {
    SCOPED_TRACE(url);
    // Both renders write into the served folder; their files and their standard error must match.
    const ProgramResult localWav = Qeb({"render", file, "local.wav"});
    ASSERT_EQ(localWav.status, 0) << localWav.err;
    const ProgramResult remoteWav = Qeb({"render", url, "remote.wav"});
    ASSERT_EQ(remoteWav.status, 0) << remoteWav.err;
    EXPECT_EQ(Slurp(Www() / "remote.wav"), Slurp(Www() / "local.wav")) << "byte for byte";
    EXPECT_EQ(remoteWav.err, localWav.err) << "the same stretches reported as left out";
    // Info is compared both as text and with --json.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
      std::vector<std::string> local{"info", file}, remote{"info", url};
      local.insert(local.end(), how.begin(), how.end());
      remote.insert(remote.end(), how.begin(), how.end());
      const ProgramResult a = Qeb(local);
      const ProgramResult b = Qeb(remote);
      ASSERT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(b.out, a.out);
    }
  }
  // Rendered straight, not throttled, to check the report of the skipped sealed stretch.
  const ProgramResult areas = Qeb({"render", server_->Url("/areas.ksf"), "x.wav"});
  EXPECT_NE(areas.err.find("skipped sealed/redacted stretch from 0:01.000 to 0:01.500"),
            std::string::npos)
      << areas.err;
  ExpectNoTemporaryCopy();
}

TEST_F(RemoteCommandTest, PlayHearsWhatALocalCopyPlays) {
  Serve();
  const ProgramResult local = Qeb({"play", "h.ksf", "--output", "wav:local.wav"});
  ASSERT_EQ(local.status, 0) << local.err;
  const ProgramResult remote = Qeb({"play", server_->Url("/h.ksf"), "--output", "wav:remote.wav"});
  ASSERT_EQ(remote.status, 0) << remote.err;
  const std::vector<float> a = Heard(Www() / "local.wav");
  const std::vector<float> b = Heard(Www() / "remote.wav");
  // 4 seconds at 8000 samples per second, once the silence runs are left out.
  EXPECT_EQ(a.size(), 4u * 8000u);
  EXPECT_TRUE(a == b) << "heard " << b.size() << " samples of " << a.size();
  ExpectNoTemporaryCopy();
}

TEST_F(RemoteCommandTest, PlayShowsTheBufferingOfAThrottledServer) {
  Serve();
  // On a terminal the player shows its status line, which is where "Buffering" appears when the 4
  // kB/s limit keeps the data short.
  const PtyResult r = RunOnTerminal({"play", server_->Url("/slow/h.ksf"), "--output", "null"},
                                    Www(), {}, {}, kRunLimitSeconds);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Playing (Buffering"), std::string::npos) << r.output;
  // The status line reached four seconds with none left, so the whole recording played.
  EXPECT_NE(r.output.find("0:04 [-0:00]"), std::string::npos) << "played to the end";
  ExpectNoTemporaryCopy();
}

TEST_F(RemoteCommandTest, EachFaultSaysWhatWentWrong) {
  Serve();
  // The local info output is what each case that succeeds must print.
  const std::string local = Qeb({"info", "h.ksf"}).out;
  // An nginx is started only to get a port and is destroyed when the lambda returns, so the
  // address points to a server that has gone.
  const int closedPort = [] {
    NginxServer::Options o;
    o.root = "/";
    NginxServer gone(o);
    return gone.Port();
  }();
  struct Case {
    std::vector<std::string> args;
    std::string input;    // standard input
    std::string message;  // on standard error; empty: it works
  };
  const std::string wrong = std::string(kPassword) + "x";
  const Case cases[] = {
      {{"info", server_->Url("/missing.ksf")}, {}, "The server answered 404 Not Found.\n"},
      {{"info", server_->Url("/broken/h.ksf")},
       {},
       "The server answered 500 Internal Server Error.\n"},
      {{"info", server_->Url("/chunked/h.ksf")},
       {},
       "Server did not return content size or the content size too small.\n"},
      {{"info", server_->Url("/moved.ksf")}, {}, ""},
      {{"info", server_->Url("/private/h.ksf")},
       {},
       "The server asks for a user name and password (401 Unauthorized).\n"},
      {{"info", server_->Url("/private/h.ksf"), "--user", "clerk", "--password-stdin"},
       std::string(kPassword) + "\n",
       ""},
      {{"info", server_->Url("/private/h.ksf"), "--user", "clerk", "--password-stdin"},
       wrong + "\n",
       "The server did not accept the user name or password (401 Unauthorized).\n"},
      {{"info", "http://127.0.0.1:" + std::to_string(closedPort) + "/h.ksf"},
       {},
       "A connection failure occurred (Failed to connect to 127.0.0.1 port " +
           std::to_string(closedPort)},
      {{"render", server_->Url("/missing.ksf"), "out.wav"},
       {},
       "qebplay render: " + server_->Url("/missing.ksf") +
           ": The server answered 404 Not Found.\n"},
      {{"play", server_->Url("/broken/h.ksf"), "--output", "null"},
       {},
       "qebplay play: The server answered 500 Internal Server Error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ProgramResult r = Qeb(c.args, c.input);
    // Success must print exactly the local info; a failure must start standard error with the
    // message.
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, local);
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
    // Both the right and the wrong password are looked for after every case.
    ExpectPasswordNowhere(r, kPassword);
    ExpectPasswordNowhere(r, wrong);
  }
  // The failed render leaves no output file.
  EXPECT_FALSE(fs::exists(Www() / "out.wav"));
  // The password is never an argument.
  const ProgramResult asArgument = Qeb({"info", server_->Url("/h.ksf"), "--password", "x"});
  EXPECT_EQ(asArgument.status, 2);
  const ProgramResult forAFile = Qeb({"info", "h.ksf", "--user", "clerk"});
  EXPECT_EQ(forAFile.status, 2);
  EXPECT_NE(forAFile.err.find("--user and --password-stdin are for an address"), std::string::npos);
  ExpectNoTemporaryCopy();
}

TEST_F(RemoteCommandTest, ThePasswordIsTypedWithoutEcho) {
  Serve();
  const PtyResult r =
      RunOnTerminal({"info", server_->Url("/private/h.ksf"), "--user", "clerk"}, Www(),
                    "Password for clerk: ", std::string(kPassword) + "\r", kRunLimitSeconds);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Password for clerk: "), std::string::npos);
  EXPECT_NE(r.output.find("version: 27.00"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(kPassword), std::string::npos) << "not echoed: " << r.output;
}

TEST_F(RemoteCommandTest, CertificatesAreCheckedAndASiteMayAddItsOwnAuthority) {
  TestCertificates site, other;
  std::string why;
  ASSERT_TRUE(TestCertificates::Make(dir_.Path().string(), "site", &site, &why)) << why;
  ASSERT_TRUE(TestCertificates::Make(dir_.Path().string(), "other", &other, &why)) << why;
  NginxServer::Options tls;
  tls.tls = true;
  tls.certificate = site.server;
  tls.key = site.key;
  Serve(tls);
  const std::string url = server_->Url("/h.ksf");

  // With no CAFile setting the site's own authority is unknown.
  const ProgramResult unknown = Qeb({"info", url});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(
      unknown.err.rfind("The server's certificate cannot be trusted (SSL certificate problem: ", 0),
      0u)
      << unknown.err;

  // The setting is stored under the XDG_CONFIG_HOME set in SetUp, so it lasts only for this test.
  ASSERT_EQ(Qeb({"settings", "set", "CAFile", other.ca}).status, 0);
  EXPECT_EQ(Qeb({"info", url}).status, 1) << "another site's authority does not help";

  ASSERT_EQ(Qeb({"settings", "set", "CAFile", site.ca}).status, 0);
  const ProgramResult trusted = Qeb({"info", url});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(trusted.out, Qeb({"info", "h.ksf"}).out);
  ASSERT_EQ(Qeb({"render", "h.ksf", "local.wav"}).status, 0);
  const ProgramResult rendered = Qeb({"render", "ksf" + url, "remote.wav"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(Slurp(Www() / "remote.wav"), Slurp(Www() / "local.wav"));
  ExpectNoTemporaryCopy();
}

TEST_F(RemoteCommandTest, AStallAndADroppedConnectionEndWithTheirReason) {
  FaultServer stall((Www() / "h.ksf").string(), FaultServer::Mode::kStallAtOnce);
  // The opening's answers are small; the audio data break off.
  FaultServer drop((Www() / "h.ksf").string(), FaultServer::Mode::kDropAfter, 8000);
  // Buffering is off so the stall or the break reaches qebplay, and the 300 s read time-out is
  // longer than qebplay's own, so qebplay's time-out is what ends the stall.
  const auto proxy = [](const std::string& at, int port) {
    return "location " + at + " { proxy_pass http://127.0.0.1:" + std::to_string(port) +
           "/; proxy_buffering off; proxy_read_timeout 300s; }\n";
  };
  Serve({}, proxy("/stall/", stall.Port()) + proxy("/drop/", drop.Port()));

  const auto start = std::chrono::steady_clock::now();
  const ProgramResult stalled = Qeb({"info", server_->Url("/stall/h.ksf")});
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(stalled.status, 1);
  EXPECT_EQ(stalled.err.rfind("The request timed out (", 0), 0u) << stalled.err;
  // The run ended well under a minute, so the stall did not run into the 120 s limit.
  EXPECT_LT(waited, 60.0) << "the 30 s time-out ended it";

  const ProgramResult render = Qeb({"render", server_->Url("/drop/h.ksf"), "out.wav"});
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err.rfind("qebplay render: " + server_->Url("/drop/h.ksf") +
                                 ": A connection failure occurred (transfer closed with ",
                             0),
            0u)
      << render.err;
  // The broken render leaves no partly written output file.
  EXPECT_FALSE(fs::exists(Www() / "out.wav")) << "no half-written file";

  const ProgramResult play =
      Qeb({"play", server_->Url("/drop/h.ksf"), "--output", "wav:played.wav"});
  EXPECT_EQ(play.status, 1);
  EXPECT_NE(play.err.find("qebplay play: A connection failure occurred (transfer closed with "),
            std::string::npos)
      << play.err;
  ExpectNoTemporaryCopy();
}

}  // namespace
