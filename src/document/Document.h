#pragma once
// One recording bound to one player: opening, the title, the transport
// primitives (play, stop, seek, speed), the output device, the sound and
// channel settings, retained positions and saving the annotations back at
// most every 10 s or when forced. Every front end (the window, MPRIS, hot
// keys, the foot pedal, qebplay play) drives the same Document through its
// Transport; none of them touches the player directly.
//
// Opening follows the shell's single-window model: a short-lived Document
// opens the recording, and the shell's Document takes its player and
// decoder over (ReplaceFrom), saving what it had first.
//
// Threads: every method on the owner's thread (the main thread), which
// also runs what the Dispatcher delivers. The player's hooks run on its
// decoder thread and only post to the dispatcher. Annotation edits go
// through EditAnnotations, whose end hands the new areas and play modes to
// the decoder thread (see KSFDecoder::AnnotationsChanged).
//
// Ownership: the document owns its player, the player the decoder, the
// decoder the recording file. Settings and dispatcher outlive the document.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Engine/AudioPlayer.h"
#include "Engine/KSFDecoder.h"
#include "KSFCore/container/KSFFile.h"
#include "platform/AudioOutput.h"
#include "remote/URLOpener.h"

class COneErrInfo;
class CReleaseModeDebug;
class Dispatcher;
class HTTPInputSource;
class NotesModel;
class PlayerDecoderFactory;
class Sett;

class Document {
 public:
  // Makes the audio output a new player plays to; null with *error when
  // none can be had.
  using OutputFactory = std::function<std::unique_ptr<AudioOutput>(std::string* error)>;

  // What the document tells its front end, on the owner's thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    // Another recording (or none) is in the document now.
    virtual void DocumentReplaced() {}
    // Playback started rendering or came to its end (the notification
    // numbers 1 and 2): state, buttons and status need a refresh.
    virtual void PlayerNotification(int /*what*/) {}
    // An error to show the user (a remote transfer that failed, a save
    // that failed or met another program's edit of the same bookmark);
    // already logged. A save problem is said once, not at every retry.
    virtual void PresentError(const std::string& /*text*/) {}
    // A save merged another program's edits into the list: rows may have
    // come, gone or changed.
    virtual void AnnotationsReloaded() {}
  };

  static constexpr std::uint64_t kSaveIntervalMs = 10000;
  // How long a save waits for another program's save of the same file.
  static constexpr std::uint32_t kPeriodicSaveLockWaitMs = 50;
  static constexpr std::uint32_t kForcedSaveLockWaitMs = 5000;
  static constexpr const char* kUntitled = "Untitled";

  Document(Sett& settings, Dispatcher& dispatcher, OutputFactory outputs,
           CReleaseModeDebug* logger = nullptr);
  // Saves pending annotation edits (forced) and stops playback.
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  void SetListener(Listener* listener) { listener_ = listener; }

  // --- Opening -----------------------------------------------------------
  // Opens a local recording: a decoder on the path, handed to
  // SetKSFDecoder; on success `LastFile` becomes the path. On failure the
  // document is unchanged and err says why (the text is for the user).
  bool Open(const std::string& path, COneErrInfo* err);
  // Plays this decoder from now on: the channel gains from the settings,
  // the player stopped (or made), the decoder queued. False (the decoder
  // destroyed) when the player cannot be made or refuses it.
  bool SetKSFDecoder(std::unique_ptr<AudioDecoder> decoder, COneErrInfo* err = nullptr);
  // Takes over other's player and decoder (other keeps none) after a
  // forced save of what this document had; without other the document
  // closes its recording. url becomes the document's address.
  void ReplaceFrom(Document* other, const std::string& url);

  // --- Opening from an address ---------------------------------------------
  // Told on the owner thread whether an address was opened, and why not.
  using Opened = std::function<void(bool opened, const std::string& why)>;
  // Opens a recording from an HTTP(S) address (also in its ksfhttp: and
  // ksfhttps: forms) through the opening procedure, trusting the
  // certificate authorities of the `CAFile` setting besides the system's.
  // On success the recording plays from this document (as SetKSFDecoder),
  // its address is the server's file name for it (or the address),
  // `LastFile` becomes empty (a remote recording is never reopened at
  // start-up) and nothing is ever saved into it. False with *why when the
  // address is not one or no request can start; otherwise `opened`
  // follows. log gets the procedure's texts (may be empty).
  bool OpenAddress(const std::string& address, URLOpener::Options options, Opened opened,
                   URLOpener::LogSink log = {}, std::string* why = nullptr);
  // Stops an opening in progress (`opened` is not called).
  void CancelOpening();
  bool IsOpening() const { return opener_ != nullptr && opener_->Busy(); }

  // --- What it holds -----------------------------------------------------
  // "Untitled", or the file's name without folder and extension, with
  // " (Remote)" for a remote recording or " (Read-only)" for one that
  // cannot be written.
  std::string DisplayName() const;
  // The player's source name (the path or address); empty without player.
  std::string FileName() const;
  const std::string& Url() const { return url_; }
  void SetUrl(const std::string& url) { url_ = url; }
  bool IsFileOpened() const { return !url_.empty() && Recording() != nullptr; }
  bool IsPlaying() const;
  bool IsRemote() const;
  // The byte source of a remote recording; null for a local one.
  HTTPInputSource* RemoteSource() const;
  // A remote recording's buffering percentage (0 ... 99); -1 when it is not
  // buffering or the recording is local.
  int BufferingPercent() const;
  bool IsReadOnly() const;
  AudioPlayer* Player() const { return player_.get(); }
  KSFDecoder* Decoder() const { return decoder_; }
  KSFFile* Recording() const;

  // --- Transport primitives (the Transport builds on these) --------------
  // Plays from the position heard last at `speed`, on the output device
  // the settings name, with the sound settings applied. Nothing when
  // already playing or without a player.
  void StartPlaying(double speed);
  void StopPlaying();
  void SeekRatio(double ratio);
  void SeekTime(double seconds);
  void SeekFrame(std::int64_t frame);
  // Seeks to the frame being heard: a new speed or sound setting takes
  // effect at once.
  void SeekToNow();
  double PlayingSpeed() const { return speed_; }
  // The exact time ratio of PlayingSpeed (1.0 at normal speed).
  double RealSpeed() const { return realSpeed_; }
  // A speed other than 1.0 is remembered in `LastUbnormSpeed`; heard after
  // the next seek.
  void SetPlayingSpeed(double speed);
  // Seconds heard now (0 without a player), the length, the total frames.
  double PositionSeconds() const;
  double Duration() const;

  // --- Settings into the engine -----------------------------------------
  // The sound settings (noise reduction, AGC, tone, limiter) from the
  // settings record, heard at once while playing.
  void ApplySoundSettings();
  // The 32 channel gains: `ChannelLevels` for the channels `UseChannelMask`
  // enables (-1: all), 0 for the others; heard at once.
  void ApplyChannelLevels();
  // `VolTotal` (0 when absent) as the output's volume.
  void ApplyVolume();

  // --- Annotations -------------------------------------------------------
  // An edit of the recording's bookmarks, seal markers or redaction play
  // modes. While it lives the notes model may be changed (main thread);
  // when it ends, the decoder gets the new areas. Saving follows with the
  // next PerformFileSave.
  class AnnotationEdit {
   public:
    explicit AnnotationEdit(Document& document) : document_(document) {}
    ~AnnotationEdit() { document_.AnnotationsChanged(); }
    AnnotationEdit(const AnnotationEdit&) = delete;
    AnnotationEdit& operator=(const AnnotationEdit&) = delete;
    KSFFile& File() { return *document_.Recording(); }
    NotesModel& Notes() { return document_.Recording()->Notes(); }

   private:
    Document& document_;
  };
  // Only with a recording open (Recording() != null).
  AnnotationEdit EditAnnotations() { return AnnotationEdit(*this); }

  // Writes annotation edits back: without force at most every
  // kSaveIntervalMs after the last save that wrote (and as long after one
  // that failed); with force at once, remembering the position for the file
  // when `RetainFilePos` is on. Another program's edits of other bookmarks
  // are merged in (AnnotationsReloaded); a conflict or another failure is
  // presented once and the edits are kept for the next try. True when there
  // was nothing to do or the save succeeded.
  bool PerformFileSave(bool force);
  // Moves on with every change of the annotations (an edit, a merge of
  // another program's save), so that views can tell when to read them again.
  std::uint64_t AnnotationsVersion() const { return annotationsVersion_; }

 private:
  class Hooks;

  void AnnotationsChanged();
  void DeletePlayer();
  bool MakePlayer(COneErrInfo* err);
  void SelectOutputDevice();
  void OnPlayerNotification(int what);
  void OnAddressOpened(bool ok, const Opened& opened);

  Sett& settings_;
  Dispatcher& dispatcher_;
  OutputFactory outputs_;
  CReleaseModeDebug* logger_;
  Listener* listener_ = nullptr;

  std::unique_ptr<PlayerDecoderFactory> factory_;  // for openings from an address
  std::unique_ptr<URLOpener> opener_;
  std::unique_ptr<AudioPlayer> player_;
  KSFDecoder* decoder_ = nullptr;  // owned by the player
  // What the player's hooks reach; moves with the player.
  std::shared_ptr<Hooks> hooks_;
  std::string url_;
  std::uint64_t saveTimeMs_ = 0;  // last save that wrote something
  std::uint64_t retryAtMs_ = 0;   // no periodic save before this, after a failure
  std::string lastSaveError_;     // presented already
  double speed_ = 1.0;
  double realSpeed_ = 1.0;
  std::uint64_t annotationsVersion_ = 0;
};
