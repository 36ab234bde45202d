#pragma once
// Computes a recording's loudness envelope in the background: a thread of
// its own opens the recording again on a byte source of its own (never the
// player's), decodes it with a decoder of its own as playback hears it
// (every channel at its recorded level, no sound processing, sealed and
// skipped stretches left out) and fills the envelope bucket by bucket; a
// long recording first gets an overview of short stretches spread over all
// of it. The recording is opened read-only. The thread runs at the lowest
// scheduling priority, so it never takes time from the player's decoder
// thread or the user interface. The owner sees every bucket as it is made.
//
// The cache comes first: an envelope stored for the same recording (its
// identity: the audio format, the payload's size and its first bytes, so a
// copy of the file or the same recording from a web server finds it too)
// and the same stretches left out is taken as it is; a complete envelope
// that was computed is stored for the next time.
//
// Threads: construct, Start, Status, TakeIfNewer, Cancel and the
// destructor on one owner thread (the main thread); the work runs on the
// builder's thread. The destructor cancels and joins.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "document/Envelope.h"
#include "document/EnvelopeCache.h"

class CReleaseModeDebug;
class DataSource;
class KSFFile;

class EnvelopeBuilder {
 public:
  // Makes the builder's own byte source (on its thread); null with *why
  // when it cannot.
  using SourceMaker = std::function<std::unique_ptr<DataSource>(std::string* why)>;

  enum class State { kIdle, kRunning, kDone, kFailed, kCancelled };
  struct Status {
    State state = State::kIdle;
    double progress = 0.0;  // 0 ... 1 of the recording's frames
    bool fromCache = false;
    std::string why;  // kFailed: what went wrong
  };

  // Bytes of the audio payload's start that count in the identity.
  static constexpr std::uint32_t kIdentityBytes = 16384;

  // A source on a local file.
  static SourceMaker FileSource(const std::string& path);

  EnvelopeBuilder(SourceMaker source, EnvelopeCache cache, CReleaseModeDebug* logger = nullptr);
  ~EnvelopeBuilder();
  EnvelopeBuilder(const EnvelopeBuilder&) = delete;
  EnvelopeBuilder& operator=(const EnvelopeBuilder&) = delete;

  // Whether a long recording first gets an overview (stretches spread over
  // all of it) before the full pass; on by default. A source that waits for
  // a download reads in order only. Before Start.
  void SetOverview(bool on) { overview_ = on; }
  // Starts the thread (once).
  void Start();
  // Asks the thread to stop; it ends at its next bucket.
  void Cancel();
  // Waits for the thread to end (for tools and tests).
  void Join();

  Status GetStatus() const;
  // Copies the envelope into *out when it changed since *seen (0 at first)
  // and updates *seen; false when nothing changed.
  bool TakeIfNewer(std::uint64_t* seen, Envelope* out) const;

  // The identity of an opened recording: a digest of its audio format, its
  // payload's size and the first kIdentityBytes of the payload, read from
  // source (whose position moves). Empty when they cannot be read.
  static std::string IdentityOf(const KSFFile& file, DataSource& source);
  // A digest of the stretches playback leaves out (seal areas, redaction
  // areas to skip): an envelope made with other ones is not reused.
  static std::string AreasOf(const KSFFile& file);

 private:
  void Run();
  // The whole envelope for the owner to take.
  void Publish(const Envelope& envelope);
  // One bucket, and how far the build has come: as they are made, so that
  // the owner sees the last bucket also while the source waits for data.
  void PublishBucket(std::size_t bucket, std::uint8_t level, std::uint8_t speaker);
  void PublishDone(std::int64_t frames);
  void Finish(State state, std::string why = {});

  SourceMaker makeSource_;
  EnvelopeCache cache_;
  CReleaseModeDebug* logger_;
  bool overview_ = true;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex lock_;  // guards what follows
  Status status_;
  Envelope shared_;
  std::uint64_t version_ = 0;
};
