// qebplay play FILE|URL [--device NAME] [--speed X] [--from S] [--agc]
//                   [--noise LEVEL] [--tone DB] [--limiter]
//                   [--tempo-quality N] [--output pulse|null|wav:PATH]
//                   [--user NAME [--password-stdin]]
//
// Plays a recording to an audio output through the player's document and
// transport, as the window does: the position, the time left, the state
// and a level meter on one status line, and the transport on the keyboard
// (space play/stop, p play / toggle the speed, left/right back and forward
// by the step setting CurrStep, Home/End, + and - the speed steps of the
// settings, 0 normal speed, b a bookmark at the play position, q quit).
// Playback ends at the end of the recording. With standard input not a
// terminal there are no keys: it plays to the end.
//
// The stored settings are used and kept (the store `qebplay settings`
// shows): output device, speed steps, step size, sound settings, the
// position retained for each file (resumed when RetainFilePos is on and no
// --from is given). --device and the sound options override them for this
// run only, as does --tempo-quality (1 the refined tempo core, the default;
// 0 the plain one; the setting TempoQuality). Edits are saved at most every
// 10 s while playing and always at the end, on q and on SIGTERM, SIGINT and
// SIGHUP.
//
// An address (http:, https:, ksfhttp:, ksfhttps:) is opened as the window
// opens one: playback starts once the head, the tail and a few seconds of
// audio are in, the status line shows the buffering while it waits, and a
// download that fails ends playback with its reason (exit status 1).
// --user NAME logs in with the password asked for on the terminal, or read
// from standard input with --password-stdin (there are no keys then).
//
// --output wav:PATH writes what would reach the speakers into PATH (never
// the recording itself).
//
// Exit status 0 (played to the end, or quit), 1 when the recording or the
// output cannot be used or --from lies at or past its end, 2 for wrong
// arguments, 128 + the signal number when a signal ended it. The terminal
// is restored on every way out. Main thread; the player's hooks post to the
// loop.

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "CommandTable.h"
#include "Engine/AudioPlayer.h"
#include "Engine/SoundSettings.h"
#include "RemoteInput.h"
#include "SoundOptions.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "document/ui/TransportTexts.h"
#include "platform/AudioOutput.h"
#include "platform/FileUserDefaults.h"
#include "platform/LoopDispatcher.h"
#include "platform/WavFileOutput.h"
#include "remote/URLParts.h"

namespace {

constexpr const char* kUsage =
    "play FILE [--device NAME] [--speed X] [--from S] [--agc] [--noise LEVEL] [--tone DB] "
    "[--limiter] [--tempo-quality N] [--output pulse|null|wav:PATH] "
    "[--user NAME [--password-stdin]]";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"play", kUsage, "play a recording to the audio output, with the transport on the keyboard",
     &Run});

constexpr int kMeterCells = 20;
constexpr double kMeterFloorDb = -60.0;
constexpr int kTickMs = 100;
constexpr std::string_view kWavPrefix = "wav:";

// ---------------------------------------------------------------------------
// Texts.

// Text from a file or a server printed to a terminal: no control bytes.
std::string Printable(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return r;
}

std::string Meter(float level) {
  int lit = 0;
  if (level > 0) {
    const double db = 20.0 * std::log10(static_cast<double>(level));
    lit = static_cast<int>(std::lround((db - kMeterFloorDb) / -kMeterFloorDb * kMeterCells));
    lit = std::clamp(lit, 0, kMeterCells);
  }
  return "[" + std::string(static_cast<std::size_t>(lit), '#') +
         std::string(static_cast<std::size_t>(kMeterCells - lit), '-') + "]";
}

// ---------------------------------------------------------------------------
// The terminal: raw keys while playing, restored on every way out.

termios gSavedTerminal{};
volatile std::sig_atomic_t gRawActive = 0;
volatile std::sig_atomic_t gStopSignal = 0;

void RestoreTerminal() {
  if (gRawActive != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gRawActive = 0;
  }
}

void EnterRawMode() {
  termios raw = gSavedTerminal;
  // Keys one at a time without echo; the signal keys keep working.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) gRawActive = 1;
}

void OnStopSignal(int signal) {
  gStopSignal = signal;
}

void OnFatalSignal(int signal) {
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void OnSuspend(int) {
  const int saved = errno;
  const bool wasRaw = gRawActive != 0;
  RestoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  // The signal is blocked while its handler runs; let the default action
  // (stop) happen now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(SIGTSTP);
  // Continued: back to raw keys.
  std::signal(SIGTSTP, &OnSuspend);
  if (wasRaw) EnterRawMode();
  errno = saved;
}

// Installs the handlers for the run of one command and takes them away
// again; with a terminal also switches it to raw keys.
class TerminalSession {
 public:
  explicit TerminalSession(bool keys) {
    Install(SIGINT, &OnStopSignal);
    Install(SIGTERM, &OnStopSignal);
    Install(SIGHUP, &OnStopSignal);
    Install(SIGQUIT, &OnStopSignal);
    if (!keys || tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(s, &OnFatalSignal);
    Install(SIGTSTP, &OnSuspend);
    EnterRawMode();
    std::atexit(&RestoreTerminal);
  }
  ~TerminalSession() {
    RestoreTerminal();
    for (auto& [signal, previous] : previous_) sigaction(signal, &previous, nullptr);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

 private:
  void Install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (sigaction(signal, &action, &previous) == 0) previous_.emplace_back(signal, previous);
  }

  std::vector<std::pair<int, struct sigaction>> previous_;
};

enum class Key {
  kNone,
  kPlayStop,
  kPlay,
  kBack,
  kForward,
  kHome,
  kEnd,
  kFaster,
  kSlower,
  kNormal,
  kBookmark,
  kQuit
};

// Reads what the keyboard has (without waiting) and turns it into keys.
std::vector<Key> ReadKeys() {
  std::vector<Key> keys;
  char buffer[64];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buffer[i];
    if (c == '\x1b' && i + 2 < n && (buffer[i + 1] == '[' || buffer[i + 1] == 'O')) {
      const char k = buffer[i + 2];
      i += 2;
      if (k == 'C') keys.push_back(Key::kForward);
      if (k == 'D') keys.push_back(Key::kBack);
      if (k == 'H') keys.push_back(Key::kHome);
      if (k == 'F') keys.push_back(Key::kEnd);
      // Home and End as "ESC [ 1 ~" and "ESC [ 4 ~".
      if ((k == '1' || k == '4') && i + 1 < n && buffer[i + 1] == '~') {
        keys.push_back(k == '1' ? Key::kHome : Key::kEnd);
        ++i;
      }
      continue;
    }
    switch (c) {
      case ' ':
        keys.push_back(Key::kPlayStop);
        break;
      case 'p':
      case 'P':
        keys.push_back(Key::kPlay);
        break;
      case '+':
      case '=':
        keys.push_back(Key::kFaster);
        break;
      case '-':
      case '_':
        keys.push_back(Key::kSlower);
        break;
      case '0':
        keys.push_back(Key::kNormal);
        break;
      case 'b':
      case 'B':
        keys.push_back(Key::kBookmark);
        break;
      case 'q':
      case 'Q':
        keys.push_back(Key::kQuit);
        break;
      default:
        break;
    }
  }
  return keys;
}

// ---------------------------------------------------------------------------
// Playing.

struct Options {
  std::string file;
  std::string device;
  std::string output = "pulse";
  std::optional<double> speed;
  std::optional<double> from;
  std::string fromText;  // as typed
  std::optional<SoundSettings> sound;
  std::optional<std::int32_t> tempoQuality;
  RemoteInput::Credentials credentials;
};

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay play: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

// Parses the arguments into *o; an exit status when they are wrong.
int ParseOptions(const std::vector<std::string>& args, Options* o, std::ostream& err) {
  double speed = 1.0;
  SoundSettings sound = sound_options::NoProcessing();
  double from = 0;
  std::vector<std::string> files;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (r.Is("--device")) {
      constexpr const char* kDevice = "a device name as qebplay devices lists it";
      if (!r.Value(&o->device)) return Usage(err, MissingValue("--device", kDevice));
      if (o->device.empty()) return Usage(err, WrongValue("--device", o->device, kDevice));
    } else if (r.Is("--output")) {
      constexpr const char* kOutputs = "pulse, null or wav:PATH";
      if (!r.Value(&o->output)) return Usage(err, MissingValue("--output", kOutputs));
      if (o->output != "pulse" && o->output != "null" &&
          !(o->output.rfind(kWavPrefix, 0) == 0 && o->output.size() > kWavPrefix.size())) {
        return Usage(err, WrongValue("--output", o->output, kOutputs));
      }
    } else if (r.Is("--from")) {
      // Seconds past the end are refused once the recording's length is known.
      std::string why;
      if (!r.Number(&from, 0, std::numeric_limits<double>::max(),
                    "seconds from 0 to the end of the recording", &why)) {
        return Usage(err, why);
      }
      o->from = from;
      o->fromText = r.LastValue();
    } else if (std::string problem; RemoteInput::TakeOption(r, &o->credentials, &problem)) {
      if (!problem.empty()) return Usage(err, problem);
    } else if (std::string why, arg = r.Current(); sound_options::Take(r, &speed, &sound, &why)) {
      if (!why.empty()) return Usage(err, why);
      if (arg == "--speed") {
        o->speed = speed;
      } else if (arg == "--tempo-quality") {
        o->tempoQuality = sound.TempoQuality;
      } else {
        o->sound = sound;
      }
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (files.size() > 1) {
    return Usage(err, "unexpected argument " + Shown(files[1]) + ": play takes one FILE");
  }
  if (files.empty()) return Usage(err, "no file given");
  o->file = files[0];
  if (const std::string why = RemoteInput::CheckOptions(o->credentials, o->file); !why.empty()) {
    return Usage(err, why);
  }
  // A WAV output written over the recording would destroy it.
  std::error_code ec;
  if (o->output.rfind(kWavPrefix, 0) == 0 &&
      std::filesystem::equivalent(o->file, o->output.substr(kWavPrefix.size()), ec)) {
    return Usage(err, "the WAV file is the recording itself");
  }
  return CommandTable::kExitOk;
}

// The output named on the command line, ready to use, on the device asked
// for (its name in *deviceName); null with a message otherwise.
std::unique_ptr<AudioOutput> MakeOutput(const Options& o, std::string* deviceName, int* status,
                                        std::ostream& err) {
  std::string error;
  std::unique_ptr<AudioOutput> output = AudioOutput::Create(o.output, &error);
  if (!output) {
    *status = o.output == "pulse" ? CommandTable::kExitFailure : Usage(err, error);
    if (*status == CommandTable::kExitFailure) err << "qebplay play: " << error << '\n';
    return nullptr;
  }
  *status = CommandTable::kExitFailure;
  if (!output->Prepare(&error)) {
    err << "qebplay play: cannot use the audio output: " << Printable(error) << '\n';
    return nullptr;
  }
  if (!o.device.empty()) {
    std::vector<AudioOutput::Device> devices;
    if (!output->Devices(AudioOutput::Direction::kOutput, &devices, &error)) {
      err << "qebplay play: " << Printable(error) << '\n';
      return nullptr;
    }
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) {
      return d.name == o.device || (!d.key.empty() && d.key == o.device);
    });
    if (it == devices.end()) {
      err << "qebplay play: no output device \"" << Printable(o.device) << "\"; there are:\n";
      for (const auto& d : devices) err << "  " << Printable(d.name) << '\n';
      return nullptr;
    }
    *deviceName = it->name;
  }
  *status = CommandTable::kExitOk;
  return output;
}

// The settings this run changes only for itself: put back before they are
// saved, so that the stored ones stay the user's.
class RunOverrides {
 public:
  explicit RunOverrides(Sett& settings) : settings_(settings) {}
  void SetText(const char* key, const std::string& value) {
    Remember(key, [this, key] { return Restorer(key, settings_.Text(key)); });
    settings_.SetText(key, value);
  }
  void SetDouble(const char* key, double value) {
    Remember(key, [this, key] { return Restorer(key, settings_.Double(key)); });
    settings_.SetDouble(key, value);
  }
  void SetInt(const char* key, std::int32_t value) {
    Remember(key, [this, key] { return Restorer(key, settings_.Int(key)); });
    settings_.SetInt(key, value);
  }
  void Restore() {
    for (auto& [key, restore] : restore_) restore();
    restore_.clear();
  }

 private:
  template <class Value>
  std::function<void()> Restorer(const char* key, Value value) {
    if (!settings_.Has(key)) return [this, key] { settings_.Clear(key); };
    return [this, key, value] {
      if constexpr (std::is_same_v<Value, std::string>) {
        settings_.SetText(key, value);
      } else if constexpr (std::is_same_v<Value, double>) {
        settings_.SetDouble(key, value);
      } else {
        settings_.SetInt(key, value);
      }
    };
  }
  void Remember(const char* key, const std::function<std::function<void()>()>& make) {
    if (restore_.count(key) == 0) restore_[key] = make();
  }

  Sett& settings_;
  std::map<std::string, std::function<void()>> restore_;
};

// Sound options given on the command line replace the stored ones for
// this run.
void OverrideSound(RunOverrides& run, const SoundSettings& s) {
  run.SetInt("UseAGC", s.UseAGC ? 1 : 0);
  run.SetInt("UseVADforAGC", s.UseVADforAGC ? 1 : 0);
  run.SetInt("UseNoise", s.UseNoise ? 1 : 0);
  run.SetDouble("NoiseLevel", s.NoiseLevel);
  run.SetInt("UseTone", s.UseTone ? 1 : 0);
  run.SetDouble("ToneDB", s.ToneDB);
  run.SetInt("UseLimiter", s.UseLimiter ? 1 : 0);
}

// What the document tells the loop.
class PlayListener : public Document::Listener {
 public:
  void PlayerNotification(int what) override {
    if (what == 2) finished = true;
  }
  // A remote recording's download that failed.
  void PresentError(const std::string& text) override { errors.push_back(text); }
  bool finished = false;
  std::vector<std::string> errors;
};

// Opens an address in the document, running the loop until it is open or
// refused; false with *why.
bool OpenAddress(Document& document, LoopDispatcher& loop, const Options& o, std::string* why) {
  URLOpener::Options options;
  if (!RemoteInput::MakeOptions(o.credentials, &options, why)) return false;
  bool done = false;
  bool opened = false;
  if (!document.OpenAddress(
          o.file, options,
          [&](bool ok, const std::string& reason) {
            done = true;
            opened = ok;
            *why = reason;
          },
          {}, why)) {
    return false;
  }
  while (!done) loop.RunUntil([&] { return done; }, 1000);
  return opened;
}

std::string StatusLine(Document& document, const Transport& transport) {
  float level = 0;
  AudioPlayer* player = document.Player();
  KSFDecoder* decoder = document.Decoder();
  if (document.IsPlaying() && player != nullptr && decoder != nullptr) {
    float levels[AudioDecoder::kMaxChannels];
    if (decoder->TakeLevels(levels, player->PositionFrame(), true)) {
      level = *std::max_element(levels, levels + AudioDecoder::kMaxChannels);
    }
  }
  std::string state = transport.StatusText();
  if (state.empty()) state = "Stopped";
  return transport.PositionText() + "  " + state + "  " + Meter(level);
}

std::string AddBookmark(Transport& transport) {
  const Transport::Added added = transport.AddBookmarkHere();
  if (added.id == 0) return added.refusal;
  return FormatStr("Bookmark %u added at %.1f s.", added.id, added.seconds);
}

void HandleKey(Key key, Transport& transport, bool* quit) {
  switch (key) {
    case Key::kPlayStop:
      transport.PlayStop();
      break;
    case Key::kPlay:
      transport.Play();
      break;
    case Key::kBack:
      transport.StepBack();
      break;
    case Key::kForward:
      transport.StepForward();
      break;
    case Key::kHome:
      transport.Home();
      break;
    case Key::kEnd:
      transport.End();
      break;
    case Key::kFaster:
      transport.SpeedMore();
      break;
    case Key::kSlower:
      transport.SpeedLess();
      break;
    case Key::kNormal:
      transport.SpeedNormal();
      break;
    case Key::kQuit:
      *quit = true;
      break;
    case Key::kBookmark:  // handled by the loop, which can print
    case Key::kNone:
      break;
  }
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  if (const int status = ParseOptions(args, &o, err); status != CommandTable::kExitOk) {
    return status;
  }
  std::string folder = CommandTable::FolderInstead(o.file, "a recording");
  if (folder.empty() && o.output.rfind(kWavPrefix, 0) == 0) {
    folder = CommandTable::FolderInstead(o.output.substr(kWavPrefix.size()), "a WAV file to write");
  }
  if (!folder.empty()) {
    err << "qebplay play: " << folder << '\n';
    return CommandTable::kExitFailure;
  }
  CReleaseModeDebug* log = &RMDMac::Instance();
  const bool remote = RemoteInput::IsAddress(o.file);
  log->PrintfNS(0, "Act: qebplay play [%s] output=%s", URLParts::Redacted(o.file).c_str(),
                o.output.c_str());

  // The stored settings, as the window uses them.
  const std::string storePath = FileUserDefaults::DefaultPath();
  std::unique_ptr<FileUserDefaults> store;
  if (!storePath.empty()) store = std::make_unique<FileUserDefaults>(storePath);
  if (store && store->LoadState() == FileUserDefaults::State::kDamaged) {
    err << "qebplay play: the settings in " << storePath << " cannot be read ("
        << store->DamageReason() << "); the defaults are used\n";
  }
  Sett settings;
  if (store) {
    settings.Load(*store);
  } else {
    settings.ApplyDefaults();
  }
  RunOverrides run(settings);
  if (o.sound) OverrideSound(run, *o.sound);
  if (o.tempoQuality) run.SetInt("TempoQuality", *o.tempoQuality);

  std::string deviceName;
  int status = CommandTable::kExitOk;
  std::unique_ptr<AudioOutput> output = MakeOutput(o, &deviceName, &status, err);
  if (!output) return status;
  // The device the command line names is found by name, as PlayDev is.
  if (!o.device.empty()) run.SetText("PlayDev", deviceName);
  const bool toFile = std::string(output->Kind()) == "wav";

  LoopDispatcher loop;
  Document document(settings, loop, [&output](std::string* why) {
    if (!output) *why = "the output is in use";
    return std::move(output);
  }, log);
  PlayListener listener;
  document.SetListener(&listener);
  COneErrInfo rec(log);
  if (std::string why; remote && !OpenAddress(document, loop, o, &why)) {
    err << "qebplay play: " << Printable(why) << '\n';
    return CommandTable::kExitFailure;
  }
  if (!remote && !document.Open(o.file, &rec)) {
    // A WAV file that cannot be created says why.
    const auto* wav = document.Player() != nullptr
                          ? dynamic_cast<const WavFileOutput*>(&document.Player()->Output())
                          : nullptr;
    if (wav != nullptr && !wav->Error().empty()) {
      err << "qebplay play: " << Printable(wav->Error()) << '\n';
    } else {
      CommandTable::PrintFailure(err, "play", rec);
    }
    return CommandTable::kExitFailure;
  }
  // The decoder thread makes the decoder current at once.
  AudioPlayer* player = document.Player();
  loop.RunUntil([&] { return player->PositionFrame() != -1; }, 5000);
  if (player->PositionFrame() == -1) {
    err << "qebplay play: the player did not take the recording\n";
    return CommandTable::kExitFailure;
  }
  const double duration = document.Duration();
  if (o.from && duration <= *o.from) {
    err << "qebplay play: --from " << Shown(o.fromText)
        << " is at or past the end of the recording (" << FormatStr("%.3f s", duration) << ")\n";
    return CommandTable::kExitFailure;
  }

  Transport transport(document, settings);
  transport.EnsureStep();
  transport.FileChanged();
  if (o.from) transport.SeekTo(*o.from);

  const bool keys = isatty(STDIN_FILENO) != 0;
  const bool statusLine = isatty(STDOUT_FILENO) != 0;
  bool quit = false;
  {
    TerminalSession terminal(keys);
    gStopSignal = 0;
    if (o.speed) {
      transport.SetSpeed(*o.speed);
      document.StartPlaying(transport.LastPlaySpeed());
    } else {
      transport.PlayStop();
    }
    if (statusLine && keys) {
      out << "space play/stop, left/right " << FormatStr("%g", settings.Double("CurrStep"))
          << " s, +/- speed, 0 normal, b bookmark, q quit\n";
    }
    while (!quit && gStopSignal == 0) {
      std::vector<pollfd> fds;
      if (keys) fds.push_back({STDIN_FILENO, POLLIN, 0});
      if (loop.WakeFd() != -1) fds.push_back({loop.WakeFd(), POLLIN, 0});
      poll(fds.data(), fds.size(), kTickMs);
      loop.RunPending();
      if (keys && (fds[0].revents & POLLIN) != 0) {
        for (const Key k : ReadKeys()) {
          if (k == Key::kBookmark) {
            const std::string said = AddBookmark(transport);
            out << '\r' << said << "\x1b[K\n" << std::flush;
            log->PrintfNS(0, "Act: bookmark key: %s", said.c_str());
          } else {
            HandleKey(k, transport, &quit);
          }
        }
      }
      transport.Tick();
      if (statusLine) out << '\r' << StatusLine(document, transport) << "\x1b[K" << std::flush;
      if (listener.finished && !document.IsPlaying()) break;
    }
    document.StopPlaying();
    if (statusLine) out << '\r' << StatusLine(document, transport) << "\x1b[K\n";
  }
  const int signal = gStopSignal;

  // Edits and the position are kept, whatever ended the run.
  if (!document.PerformFileSave(true)) {
    err << "qebplay play: the bookmarks could not be saved (the log has the details)\n";
  }
  run.Restore();
  if (store) {
    COneErrInfo saveErr(log);
    if (!settings.Save(*store, &saveErr)) CommandTable::PrintFailure(err, "play", saveErr);
  }

  // A WAV file is complete only once the output is closed.
  AudioOutput& used = player->Output();
  used.Close();
  if (toFile) {
    const auto& wav = dynamic_cast<const WavFileOutput&>(used);
    if (!wav.Completed()) {
      err << "qebplay play: " << Printable(wav.Error()) << '\n';
      return CommandTable::kExitFailure;
    }
  }
  if (signal != 0) return 128 + signal;
  for (const std::string& e : listener.errors) err << "qebplay play: " << Printable(e) << '\n';
  if (!listener.errors.empty()) return CommandTable::kExitFailure;
  return CommandTable::kExitOk;
}

}  // namespace
