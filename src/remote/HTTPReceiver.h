#pragma once
// The one object through which the application talks HTTP: one request at
// a time (HEAD or GET to open an address, GET of byte ranges of it, POST
// of a text), whose events reach a single callback as information texts,
// body bytes, the end of the transfer and errors (see RangeReceiver for the
// events). A receiver is reused: the progressive byte source restarts range
// requests on the receiver that opened the address, always on the address
// the opening request ended at (after redirects).
//
// The HTTP client is libcurl, driven through its multi interface on a
// network thread of the receiver's own; every event is handed to the
// Dispatcher and so runs on the owner thread. Requests: no compressed
// answers, redirects followed (HTTP and HTTPS only, at most 10), a
// time-out of 30 s for connecting and for a transfer that stalls, no
// dialog ever. Server certificates are always checked against the
// system's certificate authorities, to which SetCAFile may add a site's
// own; a certificate that cannot be trusted fails like any transport
// error, with its reason. A password (given to StartOpenURL, or inside an
// address) never appears in a log line or an error text.
//
// HTTP-level outcomes: an answer of 400 or above fails the request (401 and
// 407 with the authentication code 3, the others with kClientHTTPStatus),
// and so does an answer to a range request that does not hold the range
// asked for (kClientRangeRefused), so that no byte is ever placed at the
// wrong offset.
//
// States (GetState): 0 ready, 1 opening or posting, 2 opened, 3 reading a
// range, 4 range read (or stopped), 5 failed (also after ResetReceiver).
//
// Threads: every method may be called from any thread; the receiver's
// fields are guarded by one recursive mutex, which is also held while the
// callback runs (so a range restarted from a reading thread never
// interleaves with the delivery of the bytes of the request it replaces).
// The callback must not wait for a thread that calls into the receiver.
// After the destructor no callback runs; it may be called from inside the
// callback. The dispatcher outlives the receiver.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KSFMacCommon/NetError.h"
#include "KSFMacCommon/RangeReceiver.h"

class CReleaseModeDebug;
class Dispatcher;

class HTTPReceiver final : public RangeReceiver {
 public:
  // Errors of the receiver's own domain (address checks).
  static constexpr std::int64_t kErrInvalidURL = 1;
  static constexpr std::int64_t kErrNotHTTP = 2;
  // Errors of the HTTP client's domain.
  static constexpr std::int64_t kClientConnectionFailure = 1;
  static constexpr std::int64_t kClientTimedOut = 2;
  static constexpr std::int64_t kClientAuthentication = 3;
  static constexpr std::int64_t kClientCancelled = 4;
  static constexpr std::int64_t kClientCannotStart = 5;
  static constexpr std::int64_t kClientTooManyRedirects = 9;
  static constexpr std::int64_t kClientHTTPStatus = 12;
  static constexpr std::int64_t kClientRangeRefused = 13;

  static constexpr int kTimeoutSeconds = 30;
  static constexpr long kMaxRedirects = 10;

  // "com.falderon.qebplayer.ErrorDomain.HTTPReceiver" and
  // "com.falderon.qebplayer.ErrorDomain.HTTPClient".
  static std::string ErrorDomain();
  static std::string ClientErrorDomain();

  explicit HTTPReceiver(Dispatcher& dispatcher, CReleaseModeDebug* logger = nullptr);
  ~HTTPReceiver() override;

  // Valid: a scheme and a host, the scheme HTTP or HTTPS in any letter
  // case. Otherwise err (when given) gets code 1 "The '%s' is not a valid
  // URL." or code 2 "The '%s' URL does not match to HTTP protocol.".
  static bool IsURLValid(const std::string& url, NetError* err);
  // An error of the receiver's domain with that code and description.
  static void FillNetErr(NetError* err, std::int64_t code, const std::string& text);
  // The standard request headers: "Host" (with ":port" when the address
  // names one) and "Accept: */*".
  static std::vector<std::pair<std::string, std::string>> RequestHead(const std::string& url);
  // The address to request (share links converted, see ShareLinks).
  static std::string ConvStartURL(const std::string& url, CReleaseModeDebug* logger);

  // A file of certificate authorities (PEM) trusted besides the system's
  // for this receiver's requests; empty for none. A file that cannot be
  // read fails the requests that follow, saying so.
  void SetCAFile(std::string path);
  // Connection and stall time-out of the requests that follow, in seconds.
  void SetTimeout(int seconds);

  void SetCallback(HTTPReceiverCB callback, void* context) override;

  // Starts the opening request: HEAD (GET with needData, or for the
  // object-storage host) of the converted address. user/password may be
  // null; given, they are kept for the range requests. False (state 5, err
  // filled) for an invalid address.
  bool StartOpenURL(const std::string& url, const std::string* user, const std::string* password,
                    bool needData, NetError* err);
  // POSTs text (UTF-8) to url with the given time-out; the answer comes as
  // body bytes. The kept user name and password are sent.
  void PostString(const std::string& url, const std::string& text, int timeoutSeconds);
  void SetReadRange(std::int64_t from, std::int64_t maxBytes) override;
  void StartReading() override;
  // Stops the current request; no event of it arrives afterwards. The
  // state stays as it is.
  void CancelReceiver();
  void ResetReceiver() override;

  std::int32_t GetState() const override;
  // The status of the current request's answer; 0 before one came.
  int GetResponseStatusCode() const;
  std::optional<NetError> GetAsyncErr() const;
  std::string GetOriginalURL() const;
  std::string GetOpenURL() const;
  // The file name from "Content-Disposition" when one came, else the
  // address requested.
  std::string GetKSFPath() const;
  std::string GetURLDate() const;
  std::string GetURLModified() const;
  std::int64_t GetContentLen() const;
  std::int64_t GetBytesRead() const;
  // Body bytes delivered by every request of this receiver (for measuring).
  std::int64_t TotalBytesReceived() const;

 private:
  struct Shared;
  struct Event;
  struct Spec;
  class Net;

  // Runs on the owner thread for every event of the network thread.
  static void Deliver(const std::shared_ptr<Shared>& shared, std::uint64_t generation,
                      Event& event);
  // Mutex held: stops the current request (its late events are dropped).
  void CancelLocked();
  // Mutex held: starts a request of this spec as the current one.
  void LaunchLocked(Spec spec);
  // Mutex held: the client's average bandwidth of the current request.
  int BandwidthLocked() const;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Net> net_;
  CReleaseModeDebug* logger_;
};
