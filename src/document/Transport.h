#pragma once
// The transport every front end drives: the window's buttons and menus,
// MPRIS, the global hot keys, the foot pedal and qebplay play all call
// these actions, so that play, stop, the speed steps, the step keys and
// "bookmark here" behave the same everywhere. It keeps what the transport
// remembers between actions (the last speed chosen) and answers what the
// front ends show (enabling, status and position texts).
//
// Speeds: 0.3 to 3.0 in hundredths. Steps below normal speed use
// `StepSpeedLess`, above it `StepSpeedMore`; a step from either side stops
// at 1.0. Play while playing toggles between 1.0 and the last other speed
// (`LastUbnormSpeed`).
//
// Threads: the document's (the main thread).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class Document;
class Sett;

class Transport {
 public:
  static constexpr const char* kTextAddSeal = "You cannot add a bookmark to a seal area.";
  static constexpr const char* kTextReadOnly = "The recording cannot be written.";
  static constexpr const char* kTextNoRecording = "No recording is open.";
  static constexpr const char* kTextNoSequence = "No sequence number is left for a new bookmark.";
  // A retained position this close to the end is not resumed.
  static constexpr double kEndMarginSeconds = 0.5;
  // A remote recording shows its buffering once the output has had
  // nothing to play for this long.
  static constexpr std::uint64_t kBufferingShownAfterMs = 500;

  // Which controls can act now.
  struct Enabling {
    bool play = false;
    bool speedLess = false;
    bool speedMore = false;
    bool stop = false;
    bool home = false;
    bool left = false;
    bool right = false;
    bool end = false;
    bool addBookmark = false;
  };

  // What AddBookmarkHere did: the new bookmark's id, or 0 with the reason.
  struct Added {
    std::uint32_t id = 0;
    double seconds = 0;
    std::string refusal;
  };

  Transport(Document& document, Sett& settings);

  // The step size: a front end that offers the step table calls
  // StepFromTable at set-up (a `CurrStep` the table lacks becomes 10 s;
  // the row's index is returned); one that takes any step, EnsureStep (an
  // absent or non-positive `CurrStep` becomes 10 s).
  std::size_t StepFromTable();
  void EnsureStep();

  // Called after every action that changes what the front ends show.
  void SetChangedCallback(std::function<void()> changed) { changed_ = std::move(changed); }

  // --- Actions -------------------------------------------------------------
  // Stopped: starts at the last speed chosen (`RetainSpeed`) or 1.0.
  // Playing at 1.0: the last speed other than 1.0. Playing at another
  // speed: back to 1.0.
  void Play();
  void PlayStop();
  void Stop();
  // While playing only.
  void SpeedNormal();
  // While playing one step; stopped, starts one step below / above 1.0.
  void SpeedLess();
  void SpeedMore();
  // Any speed from outside (MPRIS's rate): brought into 0.3 ... 3.0 and
  // hundredths; heard at once while playing.
  void SetSpeed(double speed);
  void Home();
  void End();
  // Back / forward by `CurrStep`.
  void StepBack();
  void StepForward();
  // Back (negative) or forward by a number of seconds (the pedal's own).
  void StepBy(double seconds);
  void SeekTo(double seconds);
  void SeekRatio(double ratio);
  // `CurrStep`; the front end offers the table's steps.
  void SetStep(double seconds);
  // `VolTotal`, 0 ... 1.
  void SetVolume(double volume);
  // Adds a note at the position heard, refused inside a seal area (the
  // time taken to whole seconds) and for a recording that cannot be
  // written. Saved with the next periodic save.
  Added AddBookmarkHere();

  // --- Life cycle ----------------------------------------------------------
  // After the document got another recording (or none): normal speed,
  // the volume applied, the position retained for the file resumed (unless
  // it was heard to the end).
  void FileChanged();
  // The periodic work of the 0.1 s timer: a save when one is due.
  void Tick();

  // --- What the front ends show -------------------------------------------
  double LastPlaySpeed() const { return lastPlaySpeed_; }
  Enabling CurrentEnabling() const;
  // "Playing", "Playing x1.5"; empty when stopped. A remote recording
  // that waits for data adds " (Buffering)" or " (Buffering 40%)".
  std::string StatusText() const;
  // The wall-clock time of the audio at the position, from the
  // recording's time markers, as "%Y.%m.%d %T" (or "%r" on a 12-hour
  // clock); empty without a recording or a time there.
  std::string TimeText(bool clock24) const;
  // "0:12 [-1:03:20]"; empty without a recording.
  std::string PositionText() const;
  // "1:03:32 (12.34 MB)"; empty without a recording.
  std::string DurationText() const;

 private:
  void Changed();
  void ApplySpeed(double speed);
  double StepSeconds() const;

  Document& document_;
  Sett& settings_;
  std::function<void()> changed_;
  double lastPlaySpeed_ = 1.0;
};
