#pragma once
// The client of the VEX web access server: connects to its search page,
// keeps the status exchange going, sends searches and resolves a found
// recording to its download address. It does no user-interface work: the
// search window (or `qebplay search`) polls the two stages and reads the
// results.
//
// Two HTTP receivers: the main one loads the search page and then runs
// the status exchange (each status request carries the previous status
// answer; at least kStatusPauseMs between the starts of two status
// requests, so a server that answers at once is not hammered); the find
// receiver, made anew for each request, sends the search, properties and
// link requests. Every answer is JSON, converted to ADS text and read into
// a declared record (VEXSrvInfo, SrvAnswStru, VEXProtocol's answer
// records).
//
// Search stage: 0 not started, 1 failed, 2 loading the search page,
// 3 connected. Find stage: 0 idle, 1 failed, 2 search sent, 3 search
// answer read, 4 properties requested, 5 properties read, 6 link
// requested, 7 link read (GetLink holds the address).
//
// Time-outs: a find request (search, properties, link) that has not ended
// in its answer after the time-out (SetTimeout, kDefaultTimeoutSeconds
// unless set) fails with a message saying so; this also ends a wait that
// only ever got answers about another file (those are ignored: the stage
// stays at 4 or 6). The link is cleared whenever a request starts, so a
// previous request's link is never taken for this one's. The search page
// uses the same time-out for connecting and for a transfer that stalls;
// a status request may wait kStatusTimeoutSeconds (the server holds it
// until something changes).
//
// Errors (NetError, domain kErrorDomain, code 0, unless said otherwise):
// the page's and status exchange's first error (GetHttpCBErr: "VEX Error"
// with the HTTP client's code and its text as the recovery suggestion, or
// "Authentication failed.\nCheck whether login and parrword are valid."
// for a refused login; "Unexected server response."; "VEX server returned
// error: %s"), the find error (GetFindCBErr: the client's error,
// "Unexected server response.", "VEX server returned error: %s", "KSF file
// \"%s\" is absent.", "You have no rights to play \"%s\" file.", "A server
// error occurred while receiving information about \"%s\" file.", the
// time-out). The password never appears in a log line or an error.
//
// Threads: every method on the dispatcher's owner thread (the receivers'
// events and the timer's work run there too). The dispatcher outlives the
// object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KSFMacCommon/NetError.h"
#include "search/SrvAnswStru.h"
#include "search/VEXSearchParams.h"
#include "search/VEXSrvInfo.h"

class CReleaseModeDebug;
class Dispatcher;
class HTTPReceiver;
class VEXTimer;

class VEXSearch {
 public:
  static constexpr std::int32_t kSearchIdle = 0;
  static constexpr std::int32_t kSearchFailed = 1;
  static constexpr std::int32_t kSearchLoading = 2;
  static constexpr std::int32_t kSearchConnected = 3;

  static constexpr std::int32_t kFindIdle = 0;
  static constexpr std::int32_t kFindFailed = 1;
  static constexpr std::int32_t kFindSent = 2;
  static constexpr std::int32_t VEX_FIND_STAGE_FIND_END = 3;
  static constexpr std::int32_t kFindPropsSent = 4;
  static constexpr std::int32_t VEX_FIND_STAGE_PROP_END = 5;
  static constexpr std::int32_t kFindLinkSent = 6;
  static constexpr std::int32_t VEX_FIND_STAGE_LINK_END = 7;

  static constexpr int kDefaultTimeoutSeconds = 60;
  static constexpr int kStatusTimeoutSeconds = 90;
  static constexpr std::int64_t kStatusPauseMs = 1000;
  // The application's decoder error domain.
  static constexpr const char* kErrorDomain = "org.falderon.QEBPlayer.decoder";

  VEXSearch(Dispatcher& dispatcher, CReleaseModeDebug* logger);
  ~VEXSearch();
  VEXSearch(const VEXSearch&) = delete;
  VEXSearch& operator=(const VEXSearch&) = delete;

  // The process's object, made on first use with that dispatcher (later
  // calls keep the first one's).
  static VEXSearch& Shared(Dispatcher& dispatcher, CReleaseModeDebug* logger);

  // Time-out of the find requests and the search page, in seconds (at
  // least 1); applies to the requests that follow.
  void SetTimeout(int seconds);
  int Timeout() const { return timeoutSeconds_; }
  // Certificate authorities trusted besides the system's (the CAFile
  // setting); empty for none.
  void SetCAFile(std::string path);

  // Starts loading the search page (with the user name and password when
  // given; a null password for none). False with *err for an address the
  // receiver refuses; otherwise the search stage becomes 2.
  bool InitVEXSearch(const std::string& pageAddress, const std::string& user,
                     const std::string* password, NetError* err);
  // Drops both receivers, the results, the server's case fields and every
  // error; both stages 0.
  void DeinitVEXSearch();

  // Sends "Sess=" + session + separator + request through a new find
  // receiver; the find stage becomes `type` (2 search, 4 properties, 6
  // link). A search (type 2) removes the found files first.
  void PostFindRequest(const std::string& request, const std::string& file, std::int32_t type);
  // The search of GetSearchParams: false with *err when not connected or
  // when a value holds the field separator (nothing is sent).
  bool PostSearch(NetError* err);
  // Asks for the properties of found file `name` ("ReqFileOps="), after
  // which the link follows by itself: false with *err when not connected
  // or when the name holds the field separator.
  bool RequestFile(const std::string& name, NetError* err);
  // The next status request through the main receiver.
  void PostStatus();

  std::int32_t GetSearchStage() const { return searchStage_; }
  std::int32_t GetFindStage() const { return findStage_; }
  const std::optional<NetError>& GetHttpCBErr() const { return httpErr_; }
  const std::optional<NetError>& GetFindCBErr() const { return findErr_; }
  const VEXSrvInfo& GetVEXSrvInfo() const { return srvInfo_; }
  const SrvAnswStru& GetFindResults() const { return results_; }
  VEXSearchParams& GetSearchParams() { return params_; }
  const std::string& GetLink() const { return link_; }
  const std::string& GetRequestAddress() const { return requestAddress_; }
  bool IsWasSearch() const { return wasSearch_; }
  void SetSelectedFile(int index) { selectedFile_ = index; }
  int GetSelectedFile() const { return selectedFile_; }

 private:
  static void PageCB(void* context, int event, const void* evDataRef, std::int64_t evData);
  static void FindCB(void* context, int event, const void* evDataRef, std::int64_t evData);
  void PageEnded();
  void StatusAnswered();
  void FindEnded();
  void FindSearchEnded(const std::string& answer);
  void FindPropsEnded(const std::string& answer);
  void FindLinkEnded(const std::string& answer);
  void FailSearch(const std::string& message);
  void FailFind(const std::string& message);
  void ScheduleStatus();
  NetError Error(const std::string& message) const;
  NetError VEXError(const NetError& client) const;

  Dispatcher& dispatcher_;
  CReleaseModeDebug* logger_;
  std::unique_ptr<VEXTimer> timer_;
  // Work the timer posts checks this is still alive.
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
  int timeoutSeconds_ = kDefaultTimeoutSeconds;
  std::string caFile_;

  std::unique_ptr<HTTPReceiver> main_;
  std::optional<NetError> httpErr_;
  std::int32_t searchStage_ = kSearchIdle;
  bool wasSearch_ = false;
  int selectedFile_ = -1;

  std::unique_ptr<HTTPReceiver> find_;
  std::int32_t findStage_ = kFindIdle;
  std::optional<NetError> findErr_;

  VEXSrvInfo srvInfo_;
  SrvAnswStru results_;
  VEXSearchParams params_;
  std::string requestAddress_;
  std::string prevStatus_;
  std::string paramLine_;
  std::string file_;
  std::string link_;
  std::string foreignFile_;  // what the last answer for another file was about
  std::string pageAnswer_;
  std::string findAnswer_;

  // Bumped by every connection and every find request: timer work of an
  // older one does nothing.
  std::uint64_t statusGeneration_ = 0;
  std::uint64_t findGeneration_ = 0;
  std::uint64_t lastStatusStartMs_ = 0;
};
