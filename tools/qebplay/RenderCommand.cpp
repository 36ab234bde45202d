// qebplay render FILE OUT.wav [--from S] [--to S] [--gain CH=G]... [--solo CH]...
//                             [--speed X] [--agc] [--noise LEVEL] [--tone DB]
//                             [--limiter] [--tempo-quality N] [--pcm16]
//                             [--user NAME [--password-stdin]]
//
// Decodes a recording as playback would hear it into a mono WAV file at the
// recording's rate: 32-bit float samples, or 16-bit PCM with --pcm16 (the
// inverse of the decoder's mapping of Speex's 16-bit range, so a single
// channel at gain 1 comes back sample for sample). Sealed stretches and
// redactions to skip are left out, each reported on standard error with its
// times; the other redactions are heard.
//
//   --from S, --to S   the stretch of the recording, in seconds (default:
//                      all of it)
//   --gain CH=G        channel CH (1 = the first, as the channels drawer
//                      numbers them) at level G, 0 … 8 (default 1)
//   --solo CH          only the channels named so are heard (repeatable)
//   --speed X          0.3 … 3.0, pitch kept (in hundredths, as the player)
//   --agc, --noise LEVEL (0 … 1, noise reduction), --tone DB (−12 … 12),
//   --limiter          the sound settings
//   --tempo-quality N  the tempo core at a changed speed: 1 refined (the
//                      default), 0 plain
//   --user NAME        for an address (http:, https:, ksfhttp:, ksfhttps:)
//                      that asks for one; the password is asked for on the
//                      terminal, or read from standard input with
//                      --password-stdin. A recording from an address is
//                      downloaded as the player streams it and renders the
//                      same as a local copy; a download that fails leaves
//                      no file and says why.
//
// OUT.wav appears whole or not at all: it is written beside its final name
// and renamed over it at the end, and removed on any failure or when the
// command is interrupted. A progress bar is drawn on standard error when
// that is a terminal.
// Exit status 0, 1 when the recording cannot be rendered (unreadable, not a
// recording, a channel it lacks, nothing to hear in the stretch, the file
// cannot be written), 2 for wrong arguments, 128 + the signal number when
// a signal ended it. Main thread.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "CommandTable.h"
#include "Engine/KSFDecoder.h"
#include "Engine/SoundSettings.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSource.h"
#include "KSFCore/io/DataSourceFile.h"
#include "KSFCore/io/FileReplacer.h"
#include "KSFMacCommon/HTTPInputSource.h"
#include "SoundOptions.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"
#include "RemoteInput.h"
#include "document/PlayerDecoderFactory.h"
#include "document/ProgramIdentity.h"
#include "remote/URLParts.h"

namespace {

constexpr const char* kUsage =
    "render FILE OUT.wav [--from S] [--to S] [--gain CH=G]... [--solo CH]... [--speed X] "
    "[--agc] [--noise LEVEL] [--tone DB] [--limiter] [--tempo-quality N] [--pcm16] "
    "[--user NAME [--password-stdin]]";
constexpr const char* kTagOpen = "QPLYRENDEROPN01";
constexpr const char* kTagOutput = "QPLYRENDEROUT01";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"render", kUsage,
     "decode a recording as playback hears it into a WAV file, sealed and skipped stretches left "
     "out",
     &Run});

using sound_options::kMaxSpeed;
using sound_options::kMinSpeed;
using sound_options::Quantise;
constexpr double kMaxLevel = 8.0;  // the channels drawer's top level
constexpr int kMaxChannel = AudioDecoder::kMaxChannels;
constexpr std::uint32_t kBlockFrames = 4096;
// A WAV file's sizes are 32-bit: the data may take this much.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;
constexpr int kBarCells = 30;
constexpr auto kBarInterval = std::chrono::milliseconds(100);
// A render that ends this much short of its stretch met damaged data.
constexpr double kShortfallSeconds = 0.25;

// ---------------------------------------------------------------------------
// Arguments.

struct Options {
  std::string file;
  std::string output;
  double from = 0.0;
  std::string fromText;  // as typed
  std::optional<double> to;
  std::map<int, double> levels;  // channel number (1-based) -> level
  std::set<int> solo;            // channel numbers
  double speed = 1.0;
  SoundSettings sound;
  bool pcm16 = false;
  RemoteInput::Credentials credentials;
};

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay render: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

bool ParseChannel(const std::string& text, int* channel) {
  if (text.empty() || text.size() > 2 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *channel = std::atoi(text.c_str());
  return *channel >= 1 && *channel <= kMaxChannel;
}

int ParseOptions(const std::vector<std::string>& args, Options* o, std::ostream& out,
                 std::ostream& err, bool* helpShown) {
  o->sound = sound_options::NoProcessing();
  std::vector<std::string> files;
  ArgumentReader r(args);
  // Seconds past the end are refused once the recording's length is known.
  constexpr double kAnySeconds = std::numeric_limits<double>::max();
  constexpr const char* kSeconds = "seconds from 0 to the end of the recording";
  constexpr const char* kGain = "CH=G, a channel from 1 to 32 and a level from 0 to 8";
  constexpr const char* kChannel = "a channel from 1 to 32";
  while (r.Next()) {
    std::string why;
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      *helpShown = true;
      return CommandTable::kExitOk;
    } else if (r.Is("--from")) {
      if (!r.Number(&o->from, 0, kAnySeconds, kSeconds, &why)) return Usage(err, why);
      o->fromText = r.LastValue();
    } else if (r.Is("--to")) {
      double to = 0;
      if (!r.Number(&to, 0, kAnySeconds, kSeconds, &why)) return Usage(err, why);
      o->to = to;
    } else if (r.Is("--gain")) {
      std::string text;
      if (!r.Value(&text)) return Usage(err, MissingValue("--gain", kGain));
      const std::size_t eq = text.find('=');
      int channel = 0;
      double level = 0;
      if (eq == std::string::npos || !ParseChannel(text.substr(0, eq), &channel) ||
          !ParseNumber(text.substr(eq + 1), &level) || level < 0 || level > kMaxLevel) {
        return Usage(err, WrongValue("--gain", text, kGain));
      }
      o->levels[channel] = level;
    } else if (r.Is("--solo")) {
      std::string text;
      int channel = 0;
      if (!r.Value(&text)) return Usage(err, MissingValue("--solo", kChannel));
      if (!ParseChannel(text, &channel)) return Usage(err, WrongValue("--solo", text, kChannel));
      o->solo.insert(channel);
    } else if (sound_options::Take(r, &o->speed, &o->sound, &why)) {
      if (!why.empty()) return Usage(err, why);
    } else if (r.Is("--pcm16")) {
      o->pcm16 = true;
    } else if (std::string problem; RemoteInput::TakeOption(r, &o->credentials, &problem)) {
      if (!problem.empty()) return Usage(err, problem);
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (files.size() > 2) {
    return Usage(err,
                 "unexpected argument " + Shown(files[2]) + ": only FILE and OUT.wav are taken");
  }
  if (files.size() != 2) return Usage(err, "a recording and an output file are needed");
  o->file = files[0];
  o->output = files[1];
  if (o->to && *o->to <= o->from) return Usage(err, "--to must be later than --from");
  if (const std::string why = RemoteInput::CheckOptions(o->credentials, o->file); !why.empty()) {
    return Usage(err, why);
  }
  std::error_code ec;
  if (std::filesystem::equivalent(o->file, o->output, ec)) {
    return Usage(err, "the output file is the recording itself");
  }
  return CommandTable::kExitOk;
}

// ---------------------------------------------------------------------------
// Texts.

// Error texts end their lines the log's way (CR LF); the terminal wants LF.
std::string TerminalText(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    const auto b = static_cast<unsigned char>(s[i]);
    r += (b < 0x20 && s[i] != '\n') || b == 0x7F ? '?' : s[i];
  }
  return r;
}

std::string Time(double seconds) {
  return TimeStamps::PositionText(seconds * 1000.0, 3);
}

std::string ChannelList(std::uint32_t mask) {
  std::string s;
  for (int bit = 0; bit < kMaxChannel; ++bit) {
    if (((mask >> bit) & 1u) == 0) continue;
    s += (s.empty() ? "" : ", ") + std::to_string(bit + 1);
  }
  return s.empty() ? "none" : s;
}

// ---------------------------------------------------------------------------
// Interruption: the signal only sets a flag; the loop then removes the
// unfinished file.

volatile std::sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
  gStopSignal = signal;
}

class StopSignals {
 public:
  StopSignals() {
    gStopSignal = 0;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction action {};
      action.sa_handler = &OnStopSignal;
      sigemptyset(&action.sa_mask);
      struct sigaction previous {};
      if (sigaction(s, &action, &previous) == 0) previous_.emplace_back(s, previous);
    }
  }
  ~StopSignals() {
    for (auto& [signal, previous] : previous_) sigaction(signal, &previous, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

// ---------------------------------------------------------------------------
// The WAV file.

void Put16(std::vector<unsigned char>& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFFu);
  Put16(b, v >> 16);
}
void PutTag(std::vector<unsigned char>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(tag[i]));
}

// The header of a mono file of `frames` frames: float (format 3, with the
// "fact" chunk that non-PCM formats carry) or 16-bit PCM.
std::vector<unsigned char> WavHeader(std::uint32_t rate, bool pcm16, std::uint64_t frames) {
  const std::uint32_t bytesPerFrame = pcm16 ? 2 : 4;
  const auto dataBytes = static_cast<std::uint32_t>(frames * bytesPerFrame);
  std::vector<unsigned char> h;
  PutTag(h, "RIFF");
  Put32(h, 0);  // set below
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  Put32(h, pcm16 ? 16 : 18);
  Put16(h, pcm16 ? 1 : 3);
  Put16(h, 1);
  Put32(h, rate);
  Put32(h, rate * bytesPerFrame);
  Put16(h, bytesPerFrame);
  Put16(h, 8 * bytesPerFrame);
  if (!pcm16) {
    Put16(h, 0);  // no extension
    PutTag(h, "fact");
    Put32(h, 4);
    Put32(h, static_cast<std::uint32_t>(frames));
  }
  PutTag(h, "data");
  Put32(h, dataBytes);
  const auto riff = static_cast<std::uint32_t>(h.size() - 8 + dataBytes);
  for (int i = 0; i < 4; ++i)
    h[4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(riff >> (8 * i));
  return h;
}

// Samples as the file stores them, little-endian.
void Encode(const float* x, std::uint32_t n, bool pcm16, std::vector<unsigned char>& bytes) {
  bytes.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (pcm16) {
      // The decoder maps s to (2s - 1) / 65535; this is its inverse.
      const double s = std::floor(static_cast<double>(x[i]) * 32767.5 + 0.5 + 0.5);
      const auto v = static_cast<std::int16_t>(std::clamp(s, -32768.0, 32767.0));
      Put16(bytes, static_cast<std::uint16_t>(v));
    } else {
      std::uint32_t v = 0;
      std::memcpy(&v, &x[i], sizeof v);
      Put32(bytes, v);
    }
  }
}

// ---------------------------------------------------------------------------
// Progress.

class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool shown) : err_(err), shown_(shown) {}

  // fraction 0 … 1 of the stretch; `at` the recording's time reached.
  void Show(double fraction, double at, double end) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < kBarInterval) return;
    last_ = now;
    drawn_ = true;
    const int lit = std::clamp(static_cast<int>(fraction * kBarCells), 0, kBarCells);
    err_ << "\r[" << std::string(static_cast<std::size_t>(lit), '#')
         << std::string(static_cast<std::size_t>(kBarCells - lit), '-') << "] "
         << FormatStr("%3d%%", std::clamp(static_cast<int>(fraction * 100), 0, 100)) << "  "
         << Time(at) << " / " << Time(end) << "\x1b[K" << std::flush;
  }
  // Takes the bar off its line, so that a message can be written there.
  void Clear() {
    if (!shown_ || !drawn_) return;
    err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// ---------------------------------------------------------------------------
// Rendering.

struct Jump {
  double from = 0;
  double to = 0;
};

// Output frames of the stretch [from, to) at `realSpeed`, less the parts of
// the jumps met so far that lie in it.
std::int64_t TargetFrames(double from, double to, const std::vector<Jump>& jumps, double rate,
                          double realSpeed) {
  double seconds = to - from;
  for (const Jump& j : jumps) seconds -= std::max(0.0, std::min(j.to, to) - std::max(j.from, from));
  return std::max<std::int64_t>(0, std::llround(std::max(0.0, seconds) * rate / realSpeed));
}

// The decoder with a record of every jump it makes, taken as it happens.
// The skip range alone keeps only the last one, and several can fall within
// one ReadFrames: areas back to back, or the many packets a sound stage
// takes in before its first output.
class RenderDecoder final : public KSFDecoder {
 public:
  using KSFDecoder::KSFDecoder;
  void SetSkipRange(double from, double to) override {
    KSFDecoder::SetSkipRange(from, to);
    if (from != -1.0) jumps_.push_back({from, to});
  }
  std::vector<Jump> TakeJumps() { return std::exchange(jumps_, {}); }

 private:
  std::vector<Jump> jumps_;
};

// A recording from an address gets the same decoder.
class RenderDecoderFactory final : public PlayerDecoderFactory {
 public:
  using PlayerDecoderFactory::PlayerDecoderFactory;
  std::unique_ptr<AudioDecoder> CreateDecoder(std::unique_ptr<DataSource>& source,
                                              COneErrInfo* err) override {
    auto decoder = std::make_unique<RenderDecoder>(std::move(source), Logger(), Identity());
    if (decoder->OpenDecoder(err)) return decoder;
    source = decoder->DetachSource();
    return nullptr;
  }
};

int Fail(std::ostream& err, const std::string& why) {
  err << "qebplay render: " << TerminalText(why) << '\n';
  return CommandTable::kExitFailure;
}

int FailWrite(std::ostream& err, const ErPr_ERR_DESCR& descr, const std::string& output,
              CReleaseModeDebug* log) {
  COneErrInfo rec(log);
  rec.SetErrFromDescr(descr, kTagOutput, nullptr, nullptr);
  std::string why = "cannot write " + output;
  if (!rec.GetText().empty()) why += ": " + rec.GetText();
  log->Output(0, ("!!!qebplay render: " + why).c_str());
  return Fail(err, why);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  bool helpShown = false;
  if (const int status = ParseOptions(args, &o, out, err, &helpShown);
      status != CommandTable::kExitOk || helpShown) {
    return status;
  }
  CReleaseModeDebug* log = &RMDMac::Instance();
  // An address is shown without a password it may carry.
  const std::string shown = URLParts::Redacted(o.file);
  log->PrintfNS(0, "Act: qebplay render [%s] -> [%s] from=%.3f to=%.3f speed=%.2f pcm16=%d",
                shown.c_str(), o.output.c_str(), o.from, o.to.value_or(-1.0), o.speed,
                o.pcm16 ? 1 : 0);

  COneErrInfo rec(log);
  const AppIdentity& identity = ProgramIdentity::Current();
  if (const std::string folder = CommandTable::FolderInstead(o.output, "a WAV file to write");
      !folder.empty()) {
    return Fail(err, folder);
  }
  // A remote recording's decoder goes before the loop that delivers its
  // download.
  std::unique_ptr<RemoteInput> remote;
  std::unique_ptr<RenderDecoder> decoder;
  if (RemoteInput::IsAddress(o.file)) {
    URLOpener::Options options;
    std::string why;
    if (!RemoteInput::MakeOptions(o.credentials, &options, &why)) return Fail(err, why);
    remote = std::make_unique<RemoteInput>(log);
    RenderDecoderFactory factory(log, identity);
    std::unique_ptr<AudioDecoder> opened = remote->Open(o.file, factory, options, &why);
    if (!opened) {
      log->Output(0, ("!!!qebplay render: " + why).c_str());
      return Fail(err, shown + ": " + why);
    }
    decoder.reset(static_cast<RenderDecoder*>(opened.release()));
  } else {
    if (const std::string folder = CommandTable::FolderInstead(o.file, "a recording");
        !folder.empty()) {
      return Fail(err, folder);
    }
    ErPr_ERR_DESCR openErr;
    std::unique_ptr<DataSource> source = DataSourceFile::OpenForReading(o.file, &openErr);
    if (source == nullptr) {
      rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
      log->Output(0, ("!!!qebplay render: " + rec.GetReport()).c_str());
      return Fail(err, o.file + ": " + rec.GetText());
    }
    decoder = std::make_unique<RenderDecoder>(std::move(source), log, identity);
    if (!decoder->OpenDecoder(&rec)) {
      log->Output(0, ("!!!qebplay render: " + rec.GetReport()).c_str());
      return Fail(err, o.file + ": " + rec.GetText());
    }
  }
  KSFDecoder* ksf = decoder.get();
  if (ksf->RecordingFile() == nullptr) return Fail(err, shown + ": not a recording");
  const double rate = decoder->Format().sampleRate;
  if (!(rate >= 1.0) || decoder->Format().channelsPerFrame != 1) {
    return Fail(err, shown + ": the decoder delivers no mono audio");
  }

  // The channels the user names are rows of the channels drawer: bits of
  // the recording's channel mask.
  const std::uint32_t mask = ksf->RecordingFile()->ChannelMask();
  std::set<int> named(o.solo);
  for (const auto& [channel, level] : o.levels) named.insert(channel);
  for (const int channel : named) {
    if (((mask >> (channel - 1)) & 1u) == 0) {
      return Fail(err, FormatStr("the recording has no channel %d (its channels: %s)", channel,
                                 ChannelList(mask).c_str()));
    }
  }
  float gains[AudioDecoder::kMaxChannels];
  for (int i = 0; i < kMaxChannel; ++i) {
    const int channel = i + 1;
    const auto level = o.levels.find(channel);
    const bool heard = o.solo.empty() || o.solo.count(channel) != 0;
    gains[i] = heard ? static_cast<float>(level != o.levels.end() ? level->second : 1.0) : 0.0f;
  }

  const double duration = static_cast<double>(decoder->FrameCount()) / rate;
  if (o.from >= duration) {
    const std::string from = o.fromText.empty() ? Time(o.from) : Shown(o.fromText);
    return Fail(
        err, "--from " + from + " is at or past the end of the recording (" + Time(duration) + ")");
  }
  const double to = std::min(o.to.value_or(duration), duration);

  ksf->SetChannelGains(gains);
  ksf->SetPlaySpeed(o.speed);
  ksf->SetSoundSettings(o.sound.Normalised());
  // A seek applies the speed and the sound settings.
  const auto start = static_cast<std::int64_t>(o.from * rate + 0.5);
  if (ksf->JumpToFrame(start) < 0) return Fail(err, "cannot seek to " + Time(o.from));
  const double realSpeed = ksf->GetRealSpeed() > 0 ? ksf->GetRealSpeed() : 1.0;

  const std::uint32_t bytesPerFrame = o.pcm16 ? 2 : 4;
  if (static_cast<std::uint64_t>(TargetFrames(o.from, to, {}, rate, realSpeed)) * bytesPerFrame >
      kMaxDataBytes) {
    return Fail(err, "the stretch is too long for one WAV file: render less of it (--from, --to)" +
                         std::string(o.pcm16 ? "" : " or use --pcm16"));
  }

  ErPr_ERR_DESCR descr;
  FileReplacer replacer(o.output);
  DataSource* sink = replacer.Begin(&descr);
  if (sink == nullptr) return FailWrite(err, descr, o.output, log);
  const auto rateHz = static_cast<std::uint32_t>(rate + 0.5);
  const std::vector<unsigned char> placeholder = WavHeader(rateHz, o.pcm16, 0);
  if (sink->WriteData(placeholder.data(), static_cast<std::uint32_t>(placeholder.size()), &descr) <
      0) {
    return FailWrite(err, descr, o.output, log);
  }

  StopSignals signals;
  ProgressBar bar(err, isatty(STDERR_FILENO) != 0);
  PcmBufferList list(decoder->Format(), kBlockFrames);
  std::vector<unsigned char> bytes;
  std::vector<Jump> jumps;
  std::int64_t written = 0;
  std::int64_t target = TargetFrames(o.from, to, jumps, rate, realSpeed);
  // The recording's time the output has reached.
  // The recording's time the output has reached: the jumps it has passed
  // (they come in time order) add their length.
  auto reached = [&] {
    double at = o.from + static_cast<double>(written) * realSpeed / rate;
    for (const Jump& j : jumps) {
      if (at >= j.from) at += std::max(0.0, j.to - std::max(j.from, o.from));
    }
    return std::min(at, to);
  };
  while (written < target) {
    if (gStopSignal != 0) {
      bar.Clear();
      const int signal = gStopSignal;
      log->Printf(0, "qebplay render: stopped by signal %d; %s removed", signal, o.output.c_str());
      err << "qebplay render: interrupted; " << o.output << " was not written\n";
      return 128 + signal;
    }
    const auto want =
        static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockFrames, target - written));
    const std::uint32_t n = decoder->ReadFrames(list, want);
    // Taken, as the player's window takes it once it has jumped.
    decoder->SetSkipRange(-1.0, 0.0);
    for (const Jump& j : decoder->TakeJumps()) {
      jumps.push_back(j);
      target = TargetFrames(o.from, to, jumps, rate, realSpeed);
      bar.Clear();
      err << "skipped sealed/redacted stretch from " << Time(j.from) << " to " << Time(j.to)
          << '\n';
      log->Printf(0, "qebplay render: skipped sealed/redacted stretch from %.3f to %.3f", j.from,
                  j.to);
    }
    if (n == 0) break;
    const auto keep = static_cast<std::uint32_t>(std::min<std::int64_t>(n, target - written));
    Encode(list[0].data, keep, o.pcm16, bytes);
    if (!bytes.empty() &&
        sink->WriteData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &descr) < 0) {
      bar.Clear();
      return FailWrite(err, descr, o.output, log);
    }
    written += keep;
    bar.Show((reached() - o.from) / (to - o.from), reached(), to);
  }
  bar.Clear();

  // A download that failed ends the audio early: no file then, the reason
  // instead.
  if (remote) {
    if (auto* source = dynamic_cast<HTTPInputSource*>(decoder->Source())) {
      if (const std::optional<NetError> failed = source->TakeError(true)) {
        log->PrintfNS(0, "!!!qebplay render: download failed: %s", failed->Text().c_str());
        return Fail(err, shown + ": " + failed->Text());
      }
    }
  }
  if (written == 0) {
    return Fail(err, "nothing to hear from " + Time(o.from) + " to " + Time(to) +
                         ": it is all sealed or redacted");
  }
  if (to - reached() > kShortfallSeconds) {
    err << "qebplay render: warning: the audio ends at " << Time(reached()) << ", before "
        << Time(to) << " (damaged or cut recording?)\n";
    log->Printf(0, "!!!qebplay render: audio ends at %.3f before %.3f", reached(), to);
  }
  const std::vector<unsigned char> header =
      WavHeader(rateHz, o.pcm16, static_cast<std::uint64_t>(written));
  if (!sink->SeekToOffset(0, &descr) ||
      sink->WriteData(header.data(), static_cast<std::uint32_t>(header.size()), &descr) < 0 ||
      !replacer.Commit(&descr)) {
    return FailWrite(err, descr, o.output, log);
  }
  log->Printf(0, "qebplay render: %lld frames at %u Hz written to [%s]",
              static_cast<long long>(written), rateHz, o.output.c_str());
  out << "rendered " << Time(static_cast<double>(written) / rate) << " of " << shown << " to "
      << o.output << '\n';
  return CommandTable::kExitOk;
}

}  // namespace
