#pragma once
// Turns an HTTP(S) address into a ready recording decoder, downloading in a
// fixed sequence exactly the parts of the remote file the container needs
// before playback can start:
//   phase 1  the opening request (headers only: the content length),
//   phase 2  the 16-byte file header (magic and version),
//   phase 3  the last up to 4096 bytes (the trailer and directory),
//   phase 4  the whole trailing area when the probe did not hold it,
//   phase 5  the head (everything before the audio data).
// From these it builds the progressive byte source (HTTPInputSource), hands
// it the receiver, and has the decoder made on it as for a local file. The
// address dialog of the application and the programs run this procedure;
// every step is reported to the caller's log sink in the procedure's own
// texts, at three levels (0 plain, 1 error in red, 2 success in green).
//
// The decoder is made on a worker thread while the owner thread goes on
// delivering the receiver's events, so an analysis that reads audio data
// (older recordings with seal markers) can download it.
//
// Threads: every method on the owner thread, which runs the Dispatcher.
// Finished is posted to the dispatcher, never called from inside Open or a
// receiver event, so it may destroy the opener.
//
// Ownership: the opener owns its receiver until the byte source takes it,
// and the decoder it made until ExtractKSFDecoder; destroying the opener
// stops an attempt in progress and destroys what was not handed out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KSFMacCommon/NetError.h"
#include "WinCommon/COneErrInfo.h"

class AudioDecoder;
class CReleaseModeDebug;
class DataSource;
class Dispatcher;
class HTTPInputSource;
class HTTPReceiver;
class RemoteDecoderFactory;

class URLOpener {
 public:
  static constexpr int kLevelPlain = 0;
  static constexpr int kLevelError = 1;
  static constexpr int kLevelSuccess = 2;

  static constexpr std::size_t kHeaderBytes = 16;
  static constexpr std::size_t kProbeBytes = 4096;
  static constexpr std::int64_t kMinContentLength = 32;
  static constexpr const char* kMagic = "FLDRTVAS";
  static constexpr int kMinMajor = 2;
  static constexpr int kMaxMajor = 27;
  // The code of the errors the procedure makes itself.
  static constexpr std::int64_t kErrNotKSF = 4;

  static constexpr const char* kTextInvalid = "The file is not a valid or supported KSF file.";
  static constexpr const char* kTextNoSize =
      "Server did not return content size or the content size too small.";

  struct Options {
    // Basic authentication for every request of the attempt.
    bool credentials = false;
    std::string user;
    std::string password;
    // Certificate authorities trusted besides the system's (the `CAFile`
    // setting); empty for none.
    std::string caFile;
    int timeoutSeconds = 30;
  };

  using LogSink = std::function<void(int level, const std::string& text)>;
  using Finished = std::function<void(bool opened)>;

  URLOpener(Dispatcher& dispatcher, RemoteDecoderFactory& factory,
            CReleaseModeDebug* logger = nullptr);
  ~URLOpener();
  URLOpener(const URLOpener&) = delete;
  URLOpener& operator=(const URLOpener&) = delete;

  void SetLogSink(LogSink sink) { sink_ = std::move(sink); }
  void SetFinished(Finished finished) { finished_ = std::move(finished); }
  void SetOptions(Options options) { options_ = std::move(options); }

  // Starts an attempt on the address (an earlier one is stopped and what
  // it made destroyed). False with err for an invalid address or a request
  // that cannot start; otherwise Finished follows.
  bool Open(const std::string& address, NetError* err);
  // Stops an attempt in progress; Finished is not called for it.
  void Cancel();

  int Phase() const { return openPhase_; }
  bool Busy() const { return busy_; }
  // The decoder made by the last successful attempt (then null).
  std::unique_ptr<AudioDecoder> ExtractKSFDecoder();
  // The reason the last attempt failed (its last error text, without the
  // line end); empty after a success.
  const std::string& FailureText() const { return failure_; }
  // Bytes of the remote file the opening fetched (header, tail, head).
  std::int64_t FetchedBytes() const { return fetched_; }
  std::int64_t ContentLength() const { return contentLen_; }
  std::int64_t DataOffset() const { return i64DataOffs_; }
  std::int64_t DataLength() const { return i64DataLen_; }

  // An address from the desktop's address event: "ksfhttp:..." and
  // "ksfhttps:..." lose their first three letters; any other text is
  // returned as it is.
  static std::string AddressFromEvent(const std::string& text);

 private:
  // A download buffer: the bytes wanted and those received so far; bytes
  // beyond the wanted size are dropped.
  struct Buffer {
    std::vector<std::uint8_t> bytes;
    std::size_t wanted = 0;
    std::size_t received = 0;
    void Reset(std::size_t size);
    void Add(const std::uint8_t* data, std::size_t count);
  };
  // What the worker made of the source.
  struct Made;

  static void ReceiverCB(void* context, int event, const void* evDataRef, std::int64_t evData);
  void DataReceived(const std::uint8_t* bytes, std::int64_t count);
  void ReceivingFinished();
  void ReadRange(int phase, std::int64_t from, std::int64_t count);
  void HeadRequest();
  void MakeSource();
  void DecoderMade();

  void AddLog(int level, const std::string& text);
  void AddErrLog(const NetError& error);
  // Ends the attempt: logs the text (level 1) when given, then posts
  // Finished.
  void Fail(const std::string& text);
  void FailWith(const NetError& error);
  void Finish(bool opened);
  void StopWorker();

  Dispatcher& dispatcher_;
  RemoteDecoderFactory& factory_;
  CReleaseModeDebug* logger_;
  LogSink sink_;
  Finished finished_;
  Options options_;
  // What posted work finds out whether the opener still exists.
  std::shared_ptr<URLOpener*> self_;

  std::unique_ptr<HTTPReceiver> receiver_;
  int openPhase_ = 0;
  bool busy_ = false;
  std::uint64_t attempt_ = 0;
  Buffer mainHead_;  // ksfMainHead: magic, major, minor
  Buffer tail_;
  Buffer head_;
  std::int64_t contentLen_ = 0;
  int version_ = 0;
  std::int64_t i64DataOffs_ = 0;
  std::int64_t i64DataLen_ = 0;
  std::int64_t fetched_ = 0;
  std::string failure_;

  std::thread worker_;
  std::shared_ptr<Made> made_;
  HTTPInputSource* source_ = nullptr;  // owned by made_ or by the decoder
  std::unique_ptr<AudioDecoder> ksfDecoder_;
};
