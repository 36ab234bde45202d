/*
 * Turns each front-end action into calls on the Document and reads or writes the Sett items it
 * depends on (CurrStep, StepSpeedLess, StepSpeedMore, LastUbnormSpeed, RetainSpeed, RetainFilePos,
 * VolTotal). The only state it keeps itself is lastPlaySpeed_, which the speed actions write and
 * FileChanged resets to 1.0. Most actions end with Changed, which runs the front end's callback
 * when one is set. The step and volume setters, the step set-up calls and Tick do not call it. The
 * query methods only read the document and build texts.
 */
#include "document/Transport.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/io/DataSource.h"
#include "WinCommon/ProcessClock.h"
#include "document/Document.h"
#include "document/EditableRecording.h"
#include "document/Sett.h"
#include "document/ui/SpeedSteps.h"
#include "document/ui/TransportTexts.h"

Transport::Transport(Document& document, Sett& settings)
    : document_(document), settings_(settings) {}

// A CurrStep the table lacks is rewritten to the default before its row is looked up, and that
// lookup is dereferenced unchecked, so the default must be one of the table's steps.
std::size_t Transport::StepFromTable() {
  const std::optional<std::size_t> index = SpeedSteps::StepIndex(settings_.Double("CurrStep"));
  if (index) return *index;
  settings_.SetDouble("CurrStep", SpeedSteps::kDefaultStepSeconds);
  return *SpeedSteps::StepIndex(SpeedSteps::kDefaultStepSeconds);
}

void Transport::EnsureStep() {
  // The negated comparison also catches a NaN, besides 0 (absent) and negative values.
  if (!(settings_.Double("CurrStep") > 0)) {
    settings_.SetDouble("CurrStep", SpeedSteps::kDefaultStepSeconds);
  }
}

void Transport::Changed() {
  if (changed_) changed_();
}

// Every speed change while playing goes through here, so lastPlaySpeed_ always holds the speed
// last applied, which a later Play may restart at.
void Transport::ApplySpeed(double speed) {
  lastPlaySpeed_ = speed;
  document_.SetPlayingSpeed(speed);
  document_.SeekToNow();
}

double Transport::StepSeconds() const { return settings_.Double("CurrStep"); }

// ---------------------------------------------------------------------------
// Actions

void Transport::Play() {
  if (document_.IsPlaying()) {
    // Any speed other than exactly 1.0 counts as unusual and goes back to normal; at 1.0 the
    // stored LastUbnormSpeed is brought to the speed grid first.
    if (document_.PlayingSpeed() != 1.0) {
      SpeedNormal();
      return;
    }
    ApplySpeed(SpeedSteps::Quantise(settings_.Double("LastUbnormSpeed")));
  } else {
    // lastPlaySpeed_ is 1.0 right after FileChanged, so the first start of a new recording is at
    // normal speed even with RetainSpeed on.
    document_.StartPlaying(settings_.IsOn("RetainSpeed") ? lastPlaySpeed_ : 1.0);
  }
  Changed();
}

void Transport::PlayStop() {
  if (document_.IsPlaying()) {
    document_.StopPlaying();
  } else {
    document_.StartPlaying(1.0);
  }
  Changed();
}

void Transport::Stop() {
  document_.StopPlaying();
  Changed();
}

void Transport::SpeedNormal() {
  if (!document_.IsPlaying()) return;
  ApplySpeed(1.0);
  Changed();
}

void Transport::SpeedLess() {
  const double less = settings_.Double("StepSpeedLess");
  const double more = settings_.Double("StepSpeedMore");
  if (document_.IsPlaying()) {
    ApplySpeed(SpeedSteps::Less(document_.PlayingSpeed(), less, more));
  } else {
    // While stopped the start speed depends only on the step size, not on any earlier speed, and
    // is remembered for RetainSpeed.
    lastPlaySpeed_ = SpeedSteps::StartLess(less);
    document_.StartPlaying(lastPlaySpeed_);
  }
  Changed();
}

void Transport::SpeedMore() {
  const double less = settings_.Double("StepSpeedLess");
  const double more = settings_.Double("StepSpeedMore");
  if (document_.IsPlaying()) {
    ApplySpeed(SpeedSteps::More(document_.PlayingSpeed(), less, more));
  } else {
    lastPlaySpeed_ = SpeedSteps::StartMore(more);
    document_.StartPlaying(lastPlaySpeed_);
  }
  Changed();
}

void Transport::SetSpeed(double speed) {
  // NaN or infinite rates are ignored. Quantising happens before clamping, so a rate of 5 ends at
  // the maximum of 3.0.
  if (!std::isfinite(speed)) return;
  speed = std::clamp(SpeedSteps::Quantise(speed), SpeedSteps::kMinSpeed, SpeedSteps::kMaxSpeed);
  if (document_.IsPlaying()) {
    ApplySpeed(speed);
  } else {
    // While stopped the speed is only recorded; no seek is made.
    lastPlaySpeed_ = speed;
    document_.SetPlayingSpeed(speed);
  }
  Changed();
}

void Transport::Home() {
  document_.SeekTime(0);
  Changed();
}

void Transport::End() {
  // Without a player only the callback runs.
  if (AudioPlayer* player = document_.Player()) document_.SeekFrame(player->TotalFrames());
  Changed();
}

void Transport::StepBack() { StepBy(-StepSeconds()); }

void Transport::StepForward() { StepBy(StepSeconds()); }

// The target may pass the end; SeekTo bounds only the lower side, so stepping back 10 s from 4 s
// seeks to 0.
void Transport::StepBy(double seconds) { SeekTo(document_.PositionSeconds() + seconds); }

void Transport::SeekTo(double seconds) {
  if (!std::isfinite(seconds)) return;
  document_.SeekTime(std::max(seconds, 0.0));
  Changed();
}

void Transport::SeekRatio(double ratio) {
  if (!std::isfinite(ratio)) return;
  document_.SeekRatio(std::clamp(ratio, 0.0, 1.0));
  Changed();
}

void Transport::SetStep(double seconds) {
  // A step outside the table is silently ignored, and the callback is not run.
  if (SpeedSteps::StepIndex(seconds)) settings_.SetDouble("CurrStep", seconds);
}

void Transport::SetVolume(double volume) {
  if (!std::isfinite(volume)) return;
  // The clamped value is stored in VolTotal before the document is asked to apply the volume.
  settings_.SetDouble("VolTotal", std::clamp(volume, 0.0, 1.0));
  document_.ApplyVolume();
}

// The checks run in a fixed order and the first failing one gives the refusal. seconds is set
// before the seal check, so that refusal still reports the position.
Transport::Added Transport::AddBookmarkHere() {
  Added added;
  KSFFile* file = document_.Recording();
  if (file == nullptr) {
    added.refusal = kTextNoRecording;
    return added;
  }
  if (file->IsReadOnly()) {
    added.refusal = kTextReadOnly;
    return added;
  }
  const double seconds = document_.PositionSeconds();
  added.seconds = seconds;
  if (file->Plan().PlacementRefused(seconds)) {
    added.refusal = kTextAddSeal;
    return added;
  }
  {
    // The block ends the edit's lifetime before Changed runs.
    Document::AnnotationEdit edit = document_.EditAnnotations();
    added.id = edit.Notes().AddNote(EditableRecording::PositionAt(*file, seconds));
    // Kept in list order, as the list shows and saves it.
    if (added.id != 0) edit.Notes().Sort();
  }
  // AddNote returning 0 is taken as no sequence number left.
  if (added.id == 0) added.refusal = kTextNoSequence;
  Changed();
  return added;
}

// ---------------------------------------------------------------------------
// Life cycle

void Transport::FileChanged() {
  lastPlaySpeed_ = 1.0;
  if (document_.IsFileOpened()) {
    document_.ApplyVolume();
    if (settings_.IsOn("RetainFilePos")) {
      // A recording heard to its end starts again from the beginning.
      const double retained = settings_.GetRetainedPos(document_.FileName());
      // GetRetainedPos returns -1 or 0 when there is nothing to resume, so the test rejects both.
      // With a 60 s duration, 59.7 fails 59.7 < 59.5 and is not resumed.
      if (retained > 0 && retained < document_.Duration() - kEndMarginSeconds) {
        document_.SeekTime(retained);
      }
    }
  }
  Changed();
}

void Transport::Tick() { document_.PerformFileSave(false); }

// ---------------------------------------------------------------------------
// What the front ends show

Transport::Enabling Transport::CurrentEnabling() const {
  Enabling e;
  AudioPlayer* player = document_.Player();
  if (!document_.IsFileOpened() || player == nullptr) return e;
  const bool playing = document_.IsPlaying();
  const double speed = document_.PlayingSpeed();
  e.play = true;
  // Both speed buttons stay enabled while stopped because they start playback; while playing each
  // disables at its limit.
  e.speedLess = !playing || speed > SpeedSteps::kMinSpeed;
  e.speedMore = !playing || speed < SpeedSteps::kMaxSpeed;
  e.stop = playing;
  const std::int64_t frame = player->PositionFrame();
  e.home = e.left = frame > 0;
  e.right = e.end = frame < player->TotalFrames();
  const KSFFile* file = document_.Recording();
  e.addBookmark = file != nullptr && !file->IsReadOnly();
  return e;
}

std::string Transport::StatusText() const {
  const bool playing = document_.IsPlaying();
  int buffering = -1;
  // A remote recording whose output has had nothing for a while shows how
  // far its buffering got.
  if (playing && document_.IsRemote()) {
    const std::uint64_t last = document_.Player()->LastRenderTimeMs();
    // A last render time of 0 means nothing was rendered yet. With a render 700 ms ago, 700 ≥ 500
    // and the percentage is shown; otherwise it stays at -1.
    if (last == 0 || ProcessClockMs() - last >= kBufferingShownAfterMs) {
      buffering = document_.BufferingPercent();
    }
  }
  return TransportTexts::Status(playing, document_.PlayingSpeed(), buffering);
}

std::string Transport::TimeText(bool clock24) const {
  const KSFFile* file = document_.Recording();
  if (!document_.IsFileOpened() || file == nullptr) return {};
  // A position past the end is read at the duration. A stamp of 0 means no time marker covers it.
  const double at = std::min(document_.PositionSeconds(), document_.Duration());
  const FileTime stamp = file->Notes().AudioTimeAt(at);
  if (stamp == 0) return {};
  return TimeStamps::Format(stamp, TimeStamps::Layout::kDateAndTime, clock24);
}

std::string Transport::PositionText() const {
  if (!document_.IsFileOpened()) return {};
  return TransportTexts::Position(document_.PositionSeconds(), document_.Duration());
}

std::string Transport::DurationText() const {
  if (!document_.IsFileOpened()) return {};
  const KSFFile* file = document_.Recording();
  const DataSource* input = file != nullptr ? file->Input() : nullptr;
  // A negative data size is shown as 0 before the unsigned cast.
  const std::int64_t size = input != nullptr ? input->GetDataSize() : 0;
  return TransportTexts::Duration(document_.Duration(),
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)));
}
