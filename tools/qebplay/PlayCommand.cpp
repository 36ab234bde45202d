// qebplay play FILE [--device NAME] [--speed X] [--from S] [--agc]
//                   [--noise LEVEL] [--tone DB] [--limiter]
//                   [--tempo-quality N] [--output pulse|null|wav:PATH]
//
// Plays a recording to an audio output, as the player's window does: the
// position, the duration, the state and a level meter on one status line,
// and the transport on the keyboard (space play/stop, left/right 5 s back
// and forward, + and - the speed steps, 0 normal speed, q quit). Playback
// ends at the end of the recording. With standard input not a terminal
// there are no keys: it plays to the end.
//
// Speed steps are those of the window with the default step settings:
// 0.1 below normal speed and 0.5 above it, within 0.3 … 3.0. --tempo-quality
// chooses the tempo core: 1 refined (the default), 0 plain.
//
// --output wav:PATH writes what would reach the speakers into PATH (never
// the recording itself).
//
// Exit status 0 (played to the end, or quit), 1 when the recording or the
// output cannot be used or --from lies at or past its end, 2 for wrong
// arguments, 128 + the signal number
// when a signal ended it. The terminal is restored on every way out.
// Main thread; the player's hooks only set flags.

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "CommandTable.h"
#include "SoundOptions.h"
#include "EditableRecording.h"
#include "Engine/AudioPlayer.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "Engine/SoundSettings.h"
#include "KSFCore/KSFFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"
#include "platform/AudioOutput.h"
#include "platform/WavFileOutput.h"

namespace {

constexpr const char* kUsage =
    "play FILE [--device NAME] [--speed X] [--from S] [--agc] [--noise LEVEL] [--tone DB] "
    "[--limiter] [--tempo-quality N] [--output pulse|null|wav:PATH]";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"play", kUsage, "play a recording to the audio output, with the transport on the keyboard",
     &Run});

using sound_options::kMaxSpeed;
using sound_options::kMinSpeed;
using sound_options::Quantise;
// The step settings' defaults: below and above normal speed.
constexpr double kStepSpeedLess = 0.1;
constexpr double kStepSpeedMore = 0.5;
constexpr double kStepSeconds = 5.0;
constexpr int kMeterCells = 20;
constexpr double kMeterFloorDb = -60.0;
constexpr int kTickMs = 100;
constexpr std::string_view kWavPrefix = "wav:";

// ---------------------------------------------------------------------------
// Numbers and texts.

double SpeedLess(double s) {
  const double step = s > 1.0 ? kStepSpeedMore : kStepSpeedLess;
  double t = std::max(Quantise(s - step), kMinSpeed);
  if (s > 1.0) t = std::max(t, 1.0);  // a step down from above normal stops there
  return t;
}

double SpeedMore(double s) {
  const double step = s < 1.0 ? kStepSpeedLess : kStepSpeedMore;
  double t = std::min(Quantise(s + step), kMaxSpeed);
  if (s < 1.0) t = std::min(t, 1.0);
  return t;
}

// Hours:minutes:seconds with leading zero fields left out, but always
// minutes and two-digit seconds: 0:05, 12:05, 1:02:00.
std::string TimeText(double seconds) {
  const auto ms = static_cast<std::int64_t>(std::max(seconds, 0.0) * 1000.0);
  const std::int64_t s = (ms * 1000 + 499999) / 1000000;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return text;
}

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

enum class Key { kNone, kPlayStop, kBack, kForward, kFaster, kSlower, kNormal, kBookmark, kQuit };

// Reads what the keyboard has (without waiting) and turns it into keys.
std::vector<Key> ReadKeys() {
  std::vector<Key> keys;
  char buffer[64];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buffer[i];
    if (c == '\x1b' && i + 2 < n && (buffer[i + 1] == '[' || buffer[i + 1] == 'O')) {
      if (buffer[i + 2] == 'C') keys.push_back(Key::kForward);
      if (buffer[i + 2] == 'D') keys.push_back(Key::kBack);
      i += 2;
      continue;
    }
    switch (c) {
      case ' ':
        keys.push_back(Key::kPlayStop);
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
  double speed = 1.0;
  double from = 0.0;
  SoundSettings sound;
};

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay play: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

// Parses the arguments into *o; an exit status when they are wrong.
int ParseOptions(const std::vector<std::string>& args, Options* o, std::ostream& err) {
  o->sound = sound_options::NoProcessing();
  std::vector<std::string> files;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (r.Is("--device")) {
      if (!r.Value(&o->device) || o->device.empty()) return Usage(err, "--device needs a name");
    } else if (r.Is("--output")) {
      if (!r.Value(&o->output)) return Usage(err, "--output needs pulse, null or wav:PATH");
    } else if (r.Is("--from")) {
      if (!r.Number(&o->from, 0, 1e12)) return Usage(err, "--from needs seconds (0 or more)");
    } else if (std::string why; sound_options::Take(r, &o->speed, &o->sound, &why)) {
      if (!why.empty()) return Usage(err, why);
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (files.size() != 1)
    return Usage(err, files.empty() ? "no file given" : "more than one file given");
  o->file = files[0];
  // A WAV output written over the recording would destroy it.
  std::error_code ec;
  if (o->output.rfind(kWavPrefix, 0) == 0 &&
      std::filesystem::equivalent(o->file, o->output.substr(kWavPrefix.size()), ec)) {
    return Usage(err, "the WAV file is the recording itself");
  }
  return CommandTable::kExitOk;
}

struct PlaybackFlags {
  std::atomic<bool> finished{false};
};

void OnRenderingFinished(void* flags, AudioDecoder*) {
  static_cast<PlaybackFlags*>(flags)->finished = true;
}

std::string StatusLine(AudioPlayer& player, AudioDecoder& decoder, double speed) {
  float levels[AudioDecoder::kMaxChannels];
  float level = 0;
  const bool playing = player.IsPlaying();
  if (playing && decoder.TakeLevels(levels, player.PositionFrame(), true)) {
    level = *std::max_element(levels, levels + AudioDecoder::kMaxChannels);
  }
  std::string state = "Stopped";
  if (playing) state = speed == 1.0 ? "Playing" : FormatStr("Playing x%3.1f", speed);
  return TimeText(std::max(player.PositionSeconds(), 0.0)) + " / " + TimeText(player.Duration()) +
         "  " + state + "  " + Meter(level);
}

// Jumps over an area the decoder left out, so that the position shows its
// end, as the window does.
void FollowSkipRange(AudioPlayer& player, AudioDecoder& decoder) {
  double from = -1.0, to = 0.0;
  decoder.GetSkipRange(&from, &to);
  const double p = player.PositionSeconds();
  if (from == -1.0 || from > p) return;
  decoder.SetSkipRange(-1.0, 0.0);
  if (to > p) player.SeekToSeconds(to);
}

// Starts from the position last heard, with the speed and sound settings
// in force (a seek applies them).
void StartPlaying(AudioPlayer& player) {
  player.SeekToSeconds(std::max(player.PositionSeconds(), 0.0));
  player.Play();
}

void SetSpeed(AudioPlayer& player, KSFDecoder* decoder, double* current, double speed) {
  *current = speed;
  if (decoder != nullptr) decoder->SetPlaySpeed(speed);
  player.SeekToFrameNumber(std::max<std::int64_t>(player.PositionFrame(), 0));
}

// Adds a bookmark at the play position and saves it at once (the recording
// file's write handle; the decoder goes on reading through its own).
// Returns what to tell the user.
std::string AddBookmarkHere(AudioPlayer& player, AudioDecoder& decoder) {
  KSFFile* file = decoder.RecordingFile();
  if (file == nullptr) return "No recording to add a bookmark to.";
  if (file->IsReadOnly()) return "The recording is read-only: no bookmark added.";
  const double seconds = std::max(player.PositionSeconds(), 0.0);
  if (file->Plan().PlacementRefused(seconds)) return "You cannot add a bookmark to a seal area.";
  const std::uint32_t id = file->Notes().AddNote(EditableRecording::PositionAt(*file, seconds));
  if (id == 0) return "No bookmark could be added.";
  // In list order, as the window keeps it: the bookmarks are saved so.
  file->Notes().Sort();
  bool wrote = false;
  if (!file->SaveChanges(&wrote, true)) {
    return "The bookmark was added but could not be saved (the log has the details).";
  }
  return FormatStr("Bookmark %u added at %.1f s and saved.", id, seconds);
}

void HandleKey(Key key, AudioPlayer& player, KSFDecoder* decoder, double* speed, bool* quit) {
  const bool playing = player.IsPlaying();
  switch (key) {
    case Key::kPlayStop:
      if (playing) {
        player.Stop();
      } else {
        StartPlaying(player);
      }
      break;
    case Key::kBack:
    case Key::kForward: {
      const double step = key == Key::kBack ? -kStepSeconds : kStepSeconds;
      player.SeekToSeconds(std::max(player.PositionSeconds() + step, 0.0));
      break;
    }
    case Key::kFaster:
    case Key::kSlower:
      if (playing) {
        SetSpeed(player, decoder, speed,
                 key == Key::kFaster ? SpeedMore(*speed) : SpeedLess(*speed));
      } else {
        *speed = key == Key::kFaster ? std::min(Quantise(1 + kStepSpeedMore), kMaxSpeed)
                                     : std::max(Quantise(1 - kStepSpeedLess), kMinSpeed);
        if (decoder != nullptr) decoder->SetPlaySpeed(*speed);
        StartPlaying(player);
      }
      break;
    case Key::kNormal:
      SetSpeed(player, decoder, speed, 1.0);
      break;
    case Key::kQuit:
      *quit = true;
      break;
    case Key::kBookmark:  // handled by the loop, which can print
    case Key::kNone:
      break;
  }
}

// The output named on the command line, ready to use, on the device asked
// for; null with a message otherwise.
std::unique_ptr<AudioOutput> MakeOutput(const Options& o, std::string* deviceKey, int* status,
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
    *deviceKey = it->key;
  }
  *status = CommandTable::kExitOk;
  return output;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  if (const int status = ParseOptions(args, &o, err); status != CommandTable::kExitOk) {
    return status;
  }
  CReleaseModeDebug* log = &RMDMac::Instance();
  log->PrintfNS(0, "Act: qebplay play [%s] output=%s speed=%.2f from=%.3f", o.file.c_str(),
                o.output.c_str(), o.speed, o.from);

  COneErrInfo rec(log);
  AppIdentity identity;
  identity.name = "qebplay";
  std::unique_ptr<AudioDecoder> decoder =
      DecoderFactory::CreateDecoderForPath(o.file, &rec, log, identity);
  if (!decoder) {
    err << "qebplay play: " << Printable(rec.GetText()) << '\n';
    return CommandTable::kExitFailure;
  }
  auto* ksf = dynamic_cast<KSFDecoder*>(decoder.get());
  if (ksf != nullptr) {
    ksf->SetPlaySpeed(o.speed);
    ksf->SetSoundSettings(o.sound.Normalised());
  }
  PlaybackFlags flags;
  decoder->SetRenderingFinishedHook(&OnRenderingFinished, &flags);
  const double rate = decoder->Format().sampleRate;
  const std::uint32_t channels = decoder->Format().channelsPerFrame;
  if (rate > 0 && static_cast<double>(decoder->FrameCount()) / rate <= o.from) {
    err << "qebplay play: " << FormatStr("--from %.3f s", o.from)
        << " is at or past the end of the recording ("
        << FormatStr("%.3f s", static_cast<double>(decoder->FrameCount()) / rate) << ")\n";
    return CommandTable::kExitFailure;
  }

  std::string deviceKey;
  int status = CommandTable::kExitOk;
  std::unique_ptr<AudioOutput> output = MakeOutput(o, &deviceKey, &status, err);
  if (!output) return status;
  const bool toFile = std::string(output->Kind()) == "wav";

  std::unique_ptr<AudioPlayer> player;
  try {
    player = std::make_unique<AudioPlayer>(std::move(output), log);
  } catch (const std::runtime_error& e) {
    err << "qebplay play: " << e.what() << '\n';
    return CommandTable::kExitFailure;
  }
  if (!deviceKey.empty() && !player->SetOutputDevice(deviceKey)) {
    err << "qebplay play: cannot select the output device \"" << Printable(o.device) << "\"\n";
    return CommandTable::kExitFailure;
  }
  if (!player->Enqueue(std::move(decoder))) {
    // A WAV file that cannot be created says why; a device that refuses
    // the format is named by it.
    const auto* wav = dynamic_cast<const WavFileOutput*>(&player->Output());
    if (wav != nullptr && !wav->Error().empty()) {
      err << "qebplay play: " << Printable(wav->Error()) << '\n';
    } else {
      err << "qebplay play: the audio output cannot play this recording (" << rate << " Hz, "
          << channels << " channel" << (channels == 1 ? "" : "s") << ")\n";
    }
    return CommandTable::kExitFailure;
  }
  // The decoder thread makes the decoder current at once.
  for (int i = 0; i < 500 && player->PositionFrame() == -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  AudioDecoder* current = player->CurrentDecoder();
  if (player->PositionFrame() == -1 || current == nullptr) {
    err << "qebplay play: the player did not take the recording\n";
    return CommandTable::kExitFailure;
  }

  const bool keys = isatty(STDIN_FILENO) != 0;
  const bool statusLine = isatty(STDOUT_FILENO) != 0;
  double speed = o.speed;
  bool quit = false;
  {
    TerminalSession terminal(keys);
    gStopSignal = 0;
    player->SeekToSeconds(o.from);
    player->Play();
    if (statusLine && keys) {
      out << "space play/stop, left/right " << kStepSeconds
          << " s, +/- speed, 0 normal, b bookmark, q quit\n";
    }
    while (!quit && gStopSignal == 0) {
      if (keys) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, kTickMs) > 0) {
          for (const Key k : ReadKeys()) {
            if (k == Key::kBookmark) {
              const std::string said = AddBookmarkHere(*player, *current);
              out << '\r' << said << "\x1b[K\n" << std::flush;
              log->PrintfNS(0, "Act: bookmark key: %s", said.c_str());
            } else {
              HandleKey(k, *player, ksf, &speed, &quit);
            }
          }
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
      }
      if (player->IsPlaying()) FollowSkipRange(*player, *current);
      if (statusLine) {
        out << '\r' << StatusLine(*player, *current, speed) << "\x1b[K" << std::flush;
      }
      if (flags.finished.load() && !player->IsPlaying()) break;
    }
    player->Stop();
    if (statusLine) out << '\r' << StatusLine(*player, *current, speed) << "\x1b[K\n";
  }
  const int signal = gStopSignal;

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
  player.reset();
  if (signal != 0) return 128 + signal;
  return CommandTable::kExitOk;
}

}  // namespace
