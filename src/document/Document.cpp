/*
 * Binds one recording's decoder to one audio player and carries the player's notifications from
 * its decoder thread back to the owner's thread. Opening, whether from a local path or from an
 * address, ends in SetKSFDecoder, which makes the player and a shared Hooks object on first use,
 * points the decoder's rendering hooks at Hooks and queues the decoder. Hooks posts each
 * notification through the dispatcher holding only a weak reference, so a late notification
 * reaches whichever document owns the hooks by then, or nobody. player_ and decoder_ are null
 * before opening and after closing, so most methods check them first.
 */
#include "document/Document.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Engine/DecoderFactory.h"
#include "Engine/SoundSpeed.h"
#include "KSFCore/io/DataSource.h"
#include "KSFMacCommon/HTTPInputSource.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/ProcessClock.h"
#include "document/PlayerDecoderFactory.h"
#include "document/ProgramIdentity.h"
#include "document/Sett.h"
#include "platform/Dispatcher.h"
#include "remote/URLParts.h"

namespace {

constexpr const char* kSrcFile = "Document.cpp";
// Tags that go with the user texts into COneErrInfo::Fail, for MakePlayer and SetKSFDecoder
// respectively.
constexpr const char* kTagPlayer = "QDOCPLAYERNEW01";
constexpr const char* kTagEnqueue = "QDOCENQUEUE0001";
constexpr const char* kTextNoPlayer = "Failed to open playback device.";
constexpr const char* kTextCannotPlay = "The audio output cannot play this recording.";

}  // namespace

// What the player's hooks reach from its decoder thread: the dispatcher,
// and (on the owner's thread only) the document that holds the player now.
class Document::Hooks {
 public:
  explicit Hooks(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  // Called on the decoder thread with the context SetKSFDecoder registered (hooks_.get()); 1 and 2
  // are the numbers the Listener receives as PlayerNotification.
  static void RenderingStarted(void* context, AudioDecoder*) {
    static_cast<Hooks*>(context)->Post(1);
  }
  static void RenderingFinished(void* context, AudioDecoder*) {
    static_cast<Hooks*>(context)->Post(2);
  }

  // Cleared by DeletePlayer and repointed by ReplaceFrom, so a notification follows the player to
  // the document that holds it.
  Document* owner = nullptr;  // owner's thread only
  // Set once in MakePlayer right after creation; Post needs it because the object cannot make a
  // weak pointer to itself otherwise.
  std::weak_ptr<Hooks> self;

 private:
  // The task captures a weak copy rather than this: if the hooks are destroyed before the
  // dispatcher runs the task, lock fails and the notification is dropped.
  void Post(int what) {
    dispatcher_.Post([weak = self, what] {
      if (const std::shared_ptr<Hooks> hooks = weak.lock(); hooks && hooks->owner != nullptr) {
        hooks->owner->OnPlayerNotification(what);
      }
    });
  }

  Dispatcher& dispatcher_;
};

// A null logger is replaced by the silent one, so every logger_ call below dereferences it without
// a check.
Document::Document(Sett& settings, Dispatcher& dispatcher, OutputFactory outputs,
                   CReleaseModeDebug* logger)
    : settings_(settings),
      dispatcher_(dispatcher),
      outputs_(std::move(outputs)),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()) {}

// The opener goes first, taking its finished callback (which captures this) with it; the forced
// save needs the player and recording still alive, so DeletePlayer comes last.
Document::~Document() {
  opener_.reset();
  PerformFileSave(true);
  DeletePlayer();
}

// ---------------------------------------------------------------------------
// Opening

bool Document::Open(const std::string& path, COneErrInfo* err) {
  logger_->Printf(0, "readFromURL URL=[%s]", path.c_str());
  // On either failure the outcome goes through COneErrInfo::Finish with what rec collected, and
  // url_ and LastFile keep their old values.
  COneErrInfo rec(logger_);
  std::unique_ptr<AudioDecoder> decoder =
      DecoderFactory::CreateDecoderForPath(path, &rec, logger_, ProgramIdentity::Current());
  if (!decoder) return COneErrInfo::Finish(err, rec);
  if (!SetKSFDecoder(std::move(decoder), &rec)) return COneErrInfo::Finish(err, rec);
  url_ = path;
  settings_.SetText("LastFile", path);
  return true;
}

bool Document::OpenAddress(const std::string& address, URLOpener::Options options, Opened opened,
                           URLOpener::LogSink log, std::string* why) {
  const std::string url = URLOpener::AddressFromEvent(address);
  logger_->PrintfNS(0, "openURLWithURL [%s]", URLParts::Redacted(url).c_str());
  // The factory is made once and reused; the opener is replaced on every call, dropping any
  // earlier opening together with its callback.
  if (!factory_) {
    factory_ = std::make_unique<PlayerDecoderFactory>(logger_, ProgramIdentity::Current());
  }
  opener_ = std::make_unique<URLOpener>(dispatcher_, *factory_, logger_);
  // The CAFile setting overrides whatever caFile the caller put into options.
  options.caFile = settings_.Text("CAFile");
  opener_->SetOptions(std::move(options));
  opener_->SetLogSink(std::move(log));
  opener_->SetFinished(
      [this, opened = std::move(opened)](bool ok) { OnAddressOpened(ok, opened); });
  NetError err;
  // True only means the request started; success or failure arrives later through the finished
  // callback, that is OnAddressOpened.
  if (opener_->Open(url, &err)) return true;
  if (why != nullptr) *why = err.Text();
  return false;
}

void Document::CancelOpening() {
  if (opener_) opener_->Cancel();
}

void Document::OnAddressOpened(bool ok, const Opened& opened) {
  // Both a failed opening and one that yields no decoder report the opener's failure text.
  std::unique_ptr<AudioDecoder> decoder = ok ? opener_->ExtractKSFDecoder() : nullptr;
  if (!decoder) {
    if (opened) opened(false, opener_->FailureText());
    return;
  }
  COneErrInfo rec(logger_);
  if (!SetKSFDecoder(std::move(decoder), &rec)) {
    if (opened) opened(false, rec.GetText());
    return;
  }
  // Read from the player after queueing, so it is the name the source reports rather than the
  // address that was typed.
  url_ = player_->SourceName();
  settings_.SetText("LastFile", "");
  if (opened) opened(true, {});
}

bool Document::MakePlayer(COneErrInfo* err) {
  std::string why;
  // An empty factory leaves output null and why empty, so the failure is still logged and
  // reported, with no detail.
  std::unique_ptr<AudioOutput> output = outputs_ ? outputs_(&why) : nullptr;
  if (output) {
    try {
      // The AudioPlayer constructor may throw runtime_error; its text becomes the reason. The
      // hooks are made only after the player exists, so hooks_ is non-null whenever player_ is.
      player_ = std::make_unique<AudioPlayer>(std::move(output), logger_);
      hooks_ = std::make_shared<Hooks>(dispatcher_);
      hooks_->self = hooks_;
      hooks_->owner = this;
      return true;
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
  }
  logger_->Printf(0, "!!!Error: [%s] (%s:%i): %s", __PRETTY_FUNCTION__, kSrcFile, __LINE__,
                  why.c_str());
  return COneErrInfo::Fail(err, kTagPlayer, kTextNoPlayer, why);
}

bool Document::SetKSFDecoder(std::unique_ptr<AudioDecoder> decoder, COneErrInfo* err) {
  if (!decoder) return false;
  // A decoder that is not a KSFDecoder is still queued, but decoder_ stays null, so Recording,
  // speed, channel and sound calls do nothing for it.
  auto* ksf = dynamic_cast<KSFDecoder*>(decoder.get());
  // An existing player is stopped and reused with its existing hooks.
  if (player_) {
    player_->Stop();
  } else if (!MakePlayer(err)) {
    return false;
  }
  // The hooks are in place before the decoder thread can call them.
  decoder->SetRenderingStartedHook(&Hooks::RenderingStarted, hooks_.get());
  decoder->SetRenderingFinishedHook(&Hooks::RenderingFinished, hooks_.get());
  // Set before ApplyChannelLevels, which reads decoder_.
  decoder_ = ksf;
  ApplyChannelLevels();
  if (!player_->Enqueue(std::move(decoder))) {
    // The raw pointer is cleared so it cannot outlive a decoder the player refused.
    decoder_ = nullptr;
    return COneErrInfo::Fail(err, kTagEnqueue, kTextCannotPlay, "AudioPlayer::Enqueue");
  }
  return true;
}

void Document::ReplaceFrom(Document* other, const std::string& url) {
  logger_->Printf(0, "replaceFromDoc: %s; URL=[%s]", other != nullptr ? "doc" : "(null)",
                  url.c_str());
  // The current recording is saved and released before anything of other is taken, so its edits
  // are written under its own player.
  PerformFileSave(true);
  DeletePlayer();
  if (other != nullptr) {
    url_ = url;
    player_ = std::move(other->player_);
    decoder_ = std::exchange(other->decoder_, nullptr);
    hooks_ = std::move(other->hooks_);
    // Notifications already posted for the taken player now reach this document.
    if (hooks_) hooks_->owner = this;
    // other is left with normal speed and no address, as if closed; its opener and factory stay
    // with it.
    speed_ = std::exchange(other->speed_, 1.0);
    realSpeed_ = std::exchange(other->realSpeed_, 1.0);
    other->url_.clear();
  } else {
    url_.clear();
  }
  // The save timers and the shown error belonged to the previous recording.
  saveTimeMs_ = retryAtMs_ = 0;
  lastSaveError_.clear();
  if (listener_ != nullptr) listener_->DocumentReplaced();
}

void Document::DeletePlayer() {
  // The player stops its threads first: no hook runs after this.
  player_.reset();
  decoder_ = nullptr;
  // Clearing owner as well as dropping the pointer means a posted task that still gets hold of the
  // hooks delivers nothing.
  if (hooks_) hooks_->owner = nullptr;
  hooks_.reset();
  speed_ = realSpeed_ = 1.0;
}

// ---------------------------------------------------------------------------
// What it holds

KSFFile* Document::Recording() const {
  return decoder_ != nullptr ? decoder_->RecordingFile() : nullptr;
}

std::string Document::FileName() const { return player_ ? player_->SourceName() : std::string(); }

bool Document::IsPlaying() const { return player_ && player_->IsPlaying(); }

bool Document::IsRemote() const {
  const KSFFile* file = Recording();
  return file != nullptr && file->Input() != nullptr && file->Input()->IsRemote();
}

HTTPInputSource* Document::RemoteSource() const {
  // Null when the decoder's source is not an HTTPInputSource.
  return decoder_ != nullptr ? dynamic_cast<HTTPInputSource*>(decoder_->Source()) : nullptr;
}

int Document::BufferingPercent() const {
  const HTTPInputSource* source = RemoteSource();
  return source != nullptr ? source->BufferingPercent() : -1;
}

bool Document::IsReadOnly() const {
  const KSFFile* file = Recording();
  // With no recording open the document counts as read-only.
  return file == nullptr || file->IsReadOnly();
}

std::string Document::DisplayName() const {
  const std::string name = FileName();
  if (!player_ || Recording() == nullptr || name.empty()) return kUntitled;
  // For example "/rec/meeting.ksf" gives "meeting"; a remote recording gets only " (Remote)", even
  // when it is also read-only.
  std::string shown = std::filesystem::path(name).stem().string();
  if (IsRemote()) {
    shown += " (Remote)";
  } else if (IsReadOnly()) {
    shown += " (Read-only)";
  }
  return shown;
}

double Document::PositionSeconds() const {
  // A negative position from the player is reported as 0.
  return player_ ? std::max(player_->PositionSeconds(), 0.0) : 0.0;
}

double Document::Duration() const { return player_ ? player_->Duration() : 0.0; }

// ---------------------------------------------------------------------------
// Transport primitives

void Document::SelectOutputDevice() {
  // Called only from StartPlaying, after it has checked player_.
  const std::string wanted = settings_.Text("PlayDev");
  if (wanted.empty()) {
    // An empty key asks for the default output; a failure is only logged and playback goes on.
    if (!player_->SetOutputDevice({})) {
      logger_->Printf(0,
                      "!!!Error: [%s] (%s:%i): "
                      "AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice) "
                      "failed: %i",
                      "-[QAVDocument startPlayingDocument:]", kSrcFile, __LINE__, -1);
    }
    return;
  }
  std::vector<AudioOutput::Device> devices;
  // When the devices cannot be listed, the output stays as it is.
  if (!player_->OutputDevices(&devices)) return;
  for (const AudioOutput::Device& d : devices) {
    if (d.name == wanted) {
      player_->SetOutputDevice(d.key);
      return;
    }
  }
  // No device bears the name: the output stays where it is.
}

void Document::StartPlaying(double speed) {
  if (!player_ || player_->IsPlaying()) return;
  SelectOutputDevice();
  // The position is read before the speed changes. For example, stopped at 12.5 s,
  // StartPlaying(1.5) sets speed 1.5 and seeks back to 12.5 s before Play.
  const double p = PositionSeconds();
  if (decoder_ != nullptr) {
    SetPlayingSpeed(speed);
    decoder_->SetSoundSettings(settings_.GetSpeechParams());
  }
  // The seek applies speed and sound settings.
  player_->SeekToSeconds(p);
  player_->Play();
}

void Document::StopPlaying() {
  if (IsPlaying()) player_->Stop();
}

void Document::SeekRatio(double ratio) {
  if (!player_) return;
  // For example ratio 0.5 of 480000 frames seeks to frame 240000; the product is truncated, and a
  // negative one is clamped to 0 by SeekFrame. A ratio above 1 is not clamped here.
  SeekFrame(static_cast<std::int64_t>(static_cast<double>(player_->TotalFrames()) * ratio));
}

void Document::SeekTime(double seconds) {
  if (player_) player_->SeekToSeconds(seconds);
}

void Document::SeekFrame(std::int64_t frame) {
  if (player_) player_->SeekToFrameNumber(std::max<std::int64_t>(frame, 0));
}

void Document::SeekToNow() {
  if (player_) player_->SeekToFrameNumber(std::max<std::int64_t>(player_->PositionFrame(), 0));
}

void Document::SetPlayingSpeed(double speed) {
  if (!player_ || decoder_ == nullptr) return;
  // Going back to 1.0 leaves LastUbnormSpeed alone, so it keeps the last speed other than normal.
  if (speed != 1.0) settings_.SetDouble("LastUbnormSpeed", speed);
  speed_ = speed;
  const double rate = decoder_->Format().sampleRate;
  // The sample rate is rounded to the nearest integer: 44099.6 becomes 44100, and so does 44100.4.
  realSpeed_ = SoundSpeed::TempoRatio(static_cast<std::int32_t>(decoder_->Format().channelsPerFrame),
                                      static_cast<std::int32_t>(rate + 0.499999), speed);
  decoder_->SetPlaySpeed(speed);
}

// ---------------------------------------------------------------------------
// Settings into the engine

void Document::ApplySoundSettings() {
  if (decoder_ == nullptr) return;
  decoder_->SetSoundSettings(settings_.GetSpeechParams());
  if (IsPlaying()) SeekToNow();
}

void Document::ApplyChannelLevels() {
  if (decoder_ == nullptr) return;
  // Zero-initialized, so every disabled channel ends with gain 0.
  float gains[AudioDecoder::kMaxChannels] = {};
  const bool maskSet = settings_.Has("UseChannelMask");
  const std::int32_t mask = settings_.Int("UseChannelMask");
  for (std::size_t i = 0; i < AudioDecoder::kMaxChannels; ++i) {
    // A mask without a value enables nothing.
    const bool enabled = maskSet && (mask == -1 || ((static_cast<std::uint32_t>(mask) >> i) & 1u));
    if (enabled) gains[i] = settings_.ChannelLevel(i).value_or(0.0f);
  }
  decoder_->SetChannelGains(gains);
  if (IsPlaying()) SeekToNow();
}

void Document::ApplyVolume() {
  if (player_) player_->SetVolume(static_cast<float>(settings_.Double("VolTotal")));
}

// ---------------------------------------------------------------------------
// Annotations and saving

void Document::AnnotationsChanged() {
  // The version moves even without a decoder, so views still see the change.
  ++annotationsVersion_;
  if (decoder_ != nullptr) decoder_->AnnotationsChanged();
}

bool Document::PerformFileSave(bool force) {
  if (force) logger_->Output(0, "performFileSave:force");
  KSFFile* file = Recording();
  // Nothing open counts as a successful save.
  if (!player_ || file == nullptr) return true;
  if (force && settings_.IsOn("RetainFilePos") && !IsRemote()) {
    // Stays -1 when the player never played, and then no position is retained.
    double position = -1.0;
    if (player_->IsPlaying()) {
      position = player_->PositionSeconds();
    } else if (player_->HasPlayed()) {
      position = player_->StopPosition();
    }
    if (position >= 0) settings_.SetRetainedPos(FileName(), position);
  }
  const std::uint64_t now = ProcessClockMs();
  if (!force) {
    // Only a save that wrote restarts the interval: with a write at 100000 ms, a call at 105000
    // returns early and one at 110000 goes on.
    if (saveTimeMs_ != 0 && now - saveTimeMs_ < kSaveIntervalMs) return true;
    // After a failed periodic save the next one waits too, so that a
    // recording another program holds is not tried ten times a second.
    if (retryAtMs_ != 0 && now < retryAtMs_) return true;
  }
  // Forced or not, only edits are written: a recording that was only
  // played is left as it is (no rewrite, no edit-history entry). A
  // periodic save never keeps the main thread waiting for another
  // program's save; a forced one (closing, quitting) waits for it.
  file->SetSaveLockWait(force ? kForcedSaveLockWaitMs : kPeriodicSaveLockWaitMs);
  bool wrote = false;
  COneErrInfo rec(logger_);
  const bool ok = file->SaveChanges(&wrote, false, &rec);
  if (wrote) saveTimeMs_ = now;
  // A failure at time t blocks periodic saves until t + kSaveIntervalMs; a success lifts the
  // block.
  retryAtMs_ = ok ? 0 : now + kSaveIntervalMs;
  if (file->LastSaveMerged()) {
    // Another program's edits are in the list now: the decoder and the
    // front ends follow.
    AnnotationsChanged();
    if (listener_ != nullptr) listener_->AnnotationsReloaded();
  }
  if (!ok) {
    const KSFFile::SaveProblem problem = file->LastSaveProblem();
    // A periodic save that found the file busy tries again later without
    // troubling the user; everything else is said once per problem.
    const bool quiet = !force && problem == KSFFile::SaveProblem::kBusy;
    const std::string text = rec.GetText();
    // The same text twice in a row is presented once; a success clears it, so the problem is
    // presented again if it comes back later.
    if (!quiet && text != lastSaveError_ && listener_ != nullptr) listener_->PresentError(text);
    lastSaveError_ = text;
  } else {
    lastSaveError_.clear();
  }
  return ok;
}

void Document::OnPlayerNotification(int what) {
  // Runs on the owner's thread from a Hooks task; the listener hears every notification before the
  // remote check.
  if (listener_ != nullptr) listener_->PlayerNotification(what);
  // Playback of a remote recording that ended because its transfer failed
  // says why, once.
  if (what != 2) return;
  HTTPInputSource* source = RemoteSource();
  if (source == nullptr) return;
  const std::optional<NetError> error = source->TakeError(true);
  if (!error) return;
  logger_->PrintfNS(0, "!!!Remote transfer failed: %s", error->Text().c_str());
  if (listener_ != nullptr) listener_->PresentError(error->Text());
}
