/*
 * Recognises remote addresses, takes the --user and --password-stdin options, builds the opener's
 * options (the CA file from the stored settings, the password from standard input or from the
 * terminal with echo off), and opens a remote recording on a private event-loop thread. Open hands
 * the opener's creation to that thread and blocks the caller on a condition variable until the
 * opener finishes or fails. It then posts the opener's destruction to the same thread and waits
 * again before returning the decoder.
 */
#include "RemoteInput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>

#include "KSFMacCommon/AudioDecoder.h"
#include "document/Sett.h"
#include "platform/FileUserDefaults.h"

namespace {

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The terminal while the password is typed: echo off, put back on every
// way out (a signal included).
int gTty = -1;
termios gSaved{};
volatile std::sig_atomic_t gEchoOff = 0;

// Runs from the signal handler and from the normal path; gEchoOff makes the saved terminal go back
// at most once, and TCSAFLUSH drops unread typed input.
void RestoreEcho() {
  if (gEchoOff != 0) {
    tcsetattr(gTty, TCSAFLUSH, &gSaved);
    gEchoOff = 0;
  }
}

// Echo goes back first; then the default action ends the process as the signal would have.
void OnSignalWhileAsking(int signal) {
  RestoreEcho();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The question and the answer go through /dev/tty, so they do not use standard input or output.
// The signal handlers are installed only when the terminal state could be saved. Bytes are read
// one at a time until a newline, end of input or an error.
bool AskPassword(const std::string& user, std::string* password, std::string* why) {
  gTty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (gTty < 0) {
    *why = "there is no terminal to ask for the password: give it with --password-stdin";
    return false;
  }
  const std::string prompt = "Password for " + user + ": ";
  struct sigaction previous[3]{};
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  bool ok = tcgetattr(gTty, &gSaved) == 0;
  if (ok) {
    for (int i = 0; i < 3; ++i) {
      struct sigaction a {};
      a.sa_handler = &OnSignalWhileAsking;
      sigemptyset(&a.sa_mask);
      sigaction(signals[i], &a, &previous[i]);
    }
    termios quiet = gSaved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // Canonical mode makes each read wait for a whole line, with the terminal's line editing.
    quiet.c_lflag |= ICANON;
    if (tcsetattr(gTty, TCSAFLUSH, &quiet) == 0) gEchoOff = 1;
  }
  // Asked only once the echo is off: what is typed after the question is
  // never shown, nor flushed away.
  [[maybe_unused]] ssize_t n = write(gTty, prompt.data(), prompt.size());
  password->clear();
  char c = 0;
  bool ended = false;
  while (read(gTty, &c, 1) == 1) {
    if (c == '\n') {
      ended = true;
      break;
    }
    *password += c;
  }
  RestoreEcho();
  if (ok) {
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
  }
  n = write(gTty, "\n", 1);
  close(gTty);
  gTty = -1;
  // End of input with nothing typed is refused; a partial line ended by end of input is kept as
  // the password.
  if (!ended && password->empty()) {
    *why = "no password was typed";
    return false;
  }
  // A carriage return left by a terminal that sends CR LF is dropped.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

// Reads the store afresh into its own Sett; with no store path the CA file is empty.
std::string SettingsCAFile() {
  const std::string path = FileUserDefaults::DefaultPath();
  if (path.empty()) return {};
  FileUserDefaults store(path);
  Sett settings;
  settings.Load(store);
  return settings.Text("CAFile");
}

}  // namespace

bool RemoteInput::IsAddress(const std::string& text) {
  for (const char* scheme : {"http:", "https:", "ksfhttp:", "ksfhttps:"}) {
    if (StartsWithIgnoringCase(text, scheme)) return true;
  }
  return false;
}

// True means the option was consumed, even when *why holds a problem; false leaves the argument to
// the other option readers.
bool RemoteInput::TakeOption(ArgumentReader& reader, Credentials* credentials, std::string* why) {
  why->clear();
  if (reader.IsWord()) return false;
  if (reader.Is("--user")) {
    if (!reader.Value(&credentials->user) || credentials->user.empty()) {
      *why = "--user needs a name";
    }
    return true;
  }
  if (reader.Is("--password-stdin")) {
    credentials->passwordStdin = true;
    return true;
  }
  return false;
}

// For example, --user with a local file path is refused with the first message.
std::string RemoteInput::CheckOptions(const Credentials& credentials, const std::string& file) {
  const bool given = !credentials.user.empty() || credentials.passwordStdin;
  if (given && !IsAddress(file)) return "--user and --password-stdin are for an address";
  if (credentials.passwordStdin && credentials.user.empty()) return "--password-stdin needs --user";
  return {};
}

bool RemoteInput::MakeOptions(const Credentials& credentials, URLOpener::Options* options,
                              std::string* why) {
  options->caFile = SettingsCAFile();
  if (credentials.user.empty()) return true;
  options->credentials = true;
  options->user = credentials.user;
  if (credentials.passwordStdin) {
    std::string line;
    // Only a bad stream is refused; end of input with an empty line gives an empty password.
    if (!std::getline(std::cin, line) && line.empty() && std::cin.bad()) {
      *why = "the password cannot be read from standard input";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    options->password = line;
    return true;
  }
  return AskPassword(credentials.user, &options->password, why);
}

RemoteInput::RemoteInput(CReleaseModeDebug* logger) : logger_(logger) {
  // This thread is the loop's owner: it alone runs what is posted.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "qeb-net-events");
    while (!quit_.load()) loop_.RunUntil([this] { return quit_.load(); }, 1000);
  });
}

// The empty task wakes the loop, so it sees quit_ without waiting out its 1000 ms turn.
RemoteInput::~RemoteInput() {
  quit_ = true;
  loop_.Post([] {});
  thread_.join();
}

std::unique_ptr<AudioDecoder> RemoteInput::Open(const std::string& address,
                                                RemoteDecoderFactory& factory,
                                                const URLOpener::Options& options, std::string* why,
                                                URLOpener::LogSink log) {
  // The posted tasks capture these locals by reference; Open returns only after both tasks have
  // run, so the locals outlive every use.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool gone = false;
  std::unique_ptr<AudioDecoder> decoder;
  std::unique_ptr<URLOpener> opener;  // lives on the loop thread
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  };
  const std::string url = URLOpener::AddressFromEvent(address);
  loop_.Post([&] {
    opener = std::make_unique<URLOpener>(loop_, factory, logger_);
    opener->SetOptions(options);
    opener->SetLogSink(log);
    // A failed Open reports through the second finish() below instead of through this callback.
    opener->SetFinished([&](bool opened) {
      if (opened) decoder = opener->ExtractKSFDecoder();
      if (!decoder) *why = opener->FailureText();
      finish();
    });
    NetError err;
    if (!opener->Open(url, &err)) {
      *why = err.Text();
      finish();
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done; });
  }
  // The opener goes on the thread it lived on.
  loop_.Post([&] {
    opener.reset();
    std::lock_guard<std::mutex> lock(mutex);
    gone = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return gone; });
  return decoder;
}
