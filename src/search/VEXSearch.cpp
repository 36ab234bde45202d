/*
 * Runs the VEX client: InitVEXSearch loads the search page through the main receiver. PageCB
 * gathers each answer into pageAnswer_ and calls PageEnded when the transfer ends. The first end
 * reads the page's parameter line into srvInfo_ and moves to connected; every later end is a
 * status answer, which StatusAnswered checks before ScheduleStatus posts the next one. Each find
 * request gets a fresh find receiver from PostFindRequest, and FindEnded dispatches its answer by
 * findStage_; an accepted properties answer posts the link request by itself. The generation
 * counters and the alive_ weak pointer make timer work for a superseded connection or request do
 * nothing, and each side keeps only its first error.
 */
#include "search/VEXSearch.h"

#include <utility>

#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ProcessClock.h"
#include "platform/Dispatcher.h"
#include "remote/HTTPReceiver.h"
#include "remote/URLParts.h"
#include "search/JsonToAds.h"
#include "search/VEXProtocol.h"
#include "search/VEXTimer.h"

namespace {

// Used by both sides when an answer cannot be read or the page has no parameter line.
constexpr const char* kUnexpected = "Unexected server response.";
constexpr const char* kAuthFailed =
    "Authentication failed.\nCheck whether login and parrword are valid.";

// How an error object reads in the log's "HI_CB_ERROR" line.
std::string UserInfo(const NetError& e) {
  // Gives e.g. "{domain=D, code=5}", with the suggestion and the underlying description appended
  // only when they are not empty.
  std::string info = "{domain=" + e.domain + ", code=" + std::to_string(e.code);
  if (!e.recoverySuggestion.empty()) info += ", suggestion=" + e.recoverySuggestion;
  if (e.HasUnderlying()) info += ", underlying=" + e.underlyingDescription;
  return info + "}";
}

// A plain substring search over the whole separator text; RequestFile uses it to refuse a file
// name before anything is sent.
bool HoldsSeparator(const std::string& text) {
  return text.find(VEXProtocol::kFieldSeparator) != std::string::npos;
}

}  // namespace

// A null logger is replaced by the silent one, so no later logger_ call needs a null check; the
// timer runs its work on the same dispatcher as the receivers.
VEXSearch::VEXSearch(Dispatcher& dispatcher, CReleaseModeDebug* logger)
    : dispatcher_(dispatcher),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      timer_(std::make_unique<VEXTimer>(dispatcher)) {}

// Destroys the timer first, then the find receiver, then the main one, rather than leaving the
// timer to last as member order would.
VEXSearch::~VEXSearch() {
  timer_.reset();
  find_.reset();
  main_.reset();
}

// A function-local static: it is built on the first call and destroyed at program exit, and later
// arguments are not used.
VEXSearch& VEXSearch::Shared(Dispatcher& dispatcher, CReleaseModeDebug* logger) {
  static VEXSearch shared(dispatcher, logger);
  return shared;
}

void VEXSearch::SetTimeout(int seconds) {
  // Zero or negative values become 1, so a deadline is never 0 ms.
  timeoutSeconds_ = seconds < 1 ? 1 : seconds;
}

void VEXSearch::SetCAFile(std::string path) {
  caFile_ = std::move(path);
}

NetError VEXSearch::Error(const std::string& message) const {
  // Code 0 and no recovery suggestion; only the message is set.
  NetError e;
  e.domain = kErrorDomain;
  e.code = 0;
  e.description = message;
  return e;
}

NetError VEXSearch::VEXError(const NetError& client) const {
  // The client's code is kept but its domain is replaced by kErrorDomain, and its description
  // becomes "VEX Error".
  NetError e;
  e.domain = kErrorDomain;
  e.code = client.code;
  e.description = "VEX Error";
  if (client.domain == HTTPReceiver::ClientErrorDomain() &&
      client.code == HTTPReceiver::kClientAuthentication) {
    e.recoverySuggestion = kAuthFailed;
  } else {
    // The client's own text stands in for its recovery suggestion.
    e.recoverySuggestion = client.Text();
  }
  return e;
}

bool VEXSearch::InitVEXSearch(const std::string& pageAddress, const std::string& user,
                              const std::string* password, NetError* err) {
  // Tears down any earlier connection first; the generation bumps there make its pending timer
  // work do nothing.
  DeinitVEXSearch();
  main_ = std::make_unique<HTTPReceiver>(dispatcher_, logger_);
  main_->SetCallback(&VEXSearch::PageCB, this);
  main_->SetTimeout(timeoutSeconds_);
  main_->SetCAFile(caFile_);
  requestAddress_ = VEXProtocol::RequestAddress(pageAddress);
  const bool withPassword = password != nullptr && !password->empty();
  // An address may carry a password of its own: never logged.
  logger_->PrintfNS(0, "initVEXSearch: [%s], [%s], [%s]",
                    URLParts::Redacted(requestAddress_).c_str(), user.c_str(),
                    withPassword ? "..." : "");
  // Credentials are passed when either part is given: user "ann" with a null password sends "ann"
  // with an empty password, while an empty user with no password sends neither.
  const bool credentials = !user.empty() || withPassword;
  const std::string none;
  if (!main_->StartOpenURL(pageAddress, credentials ? &user : nullptr,
                           credentials ? (password != nullptr ? password : &none) : nullptr, true,
                           err)) {
    // On refusal the receiver is dropped and the search stage stays 0, as DeinitVEXSearch left it.
    main_.reset();
    return false;
  }
  searchStage_ = kSearchLoading;
  return true;
}

void VEXSearch::DeinitVEXSearch() {
  ++statusGeneration_;
  ++findGeneration_;
  timer_->CancelAll();
  main_.reset();
  find_.reset();
  httpErr_.reset();
  findErr_.reset();
  searchStage_ = kSearchIdle;
  wasSearch_ = false;
  selectedFile_ = -1;
  pageAnswer_.clear();
  findAnswer_.clear();
  prevStatus_.clear();
  // Only the case-field array and the found files are emptied here; the other server fields and
  // the search parameters stay as they were.
  srvInfo_.Record().Struct("sCaseFlds").Array("CaseFlds").Clear();
  results_.Record().Array("FoundFiles").Clear();
  findStage_ = kFindIdle;
  link_.clear();
  file_.clear();
}

void VEXSearch::PostFindRequest(const std::string& request, const std::string& file,
                                std::int32_t type) {
  find_.reset();
  findErr_.reset();
  // The stage is set before sending, so the deadline check and FindEnded see the request's kind.
  findStage_ = type;
  // Only a search empties the found files; properties and link requests keep the list the window
  // shows.
  if (type == kFindSent) results_.Record().Array("FoundFiles").Clear();
  link_.clear();
  foreignFile_.clear();
  findAnswer_.clear();
  find_ = std::make_unique<HTTPReceiver>(dispatcher_, logger_);
  find_->SetCallback(&VEXSearch::FindCB, this);
  find_->SetCAFile(caFile_);
  // Answers are matched against file_; it is empty for a search.
  file_ = file;
  // The session identifier comes from the parameter line read in PageEnded.
  const std::string body = VEXProtocol::Body(srvInfo_.Field("sSessGUID").Text(), request);
  logger_->PrintfNS(0, "postFindRequest: [%s]", body.c_str());
  // The receiver's own time-out is the backstop; the deadline below ends
  // the wait with its message first.
  find_->PostString(requestAddress_, body, timeoutSeconds_ + 5);

  // The closure captures this generation. The link request that FindPropsEnded posts bumps it, so
  // the properties request's deadline does nothing and the link request gets a full time-out of
  // its own.
  const std::uint64_t generation = ++findGeneration_;
  const std::weak_ptr<char> alive = alive_;
  // Seconds become milliseconds: 60 gives 60000.
  timer_->After(static_cast<std::int64_t>(timeoutSeconds_) * 1000, [this, alive, generation] {
    if (alive.expired() || generation != findGeneration_) return;
    // A request that has already ended (stages 3, 5, 7) or failed gets no time-out message.
    if (findStage_ != kFindSent && findStage_ != kFindPropsSent && findStage_ != kFindLinkSent) {
      return;
    }
    logger_->Printf(0, "!!!VEX: no answer within %d s (find stage %d)", timeoutSeconds_,
                    findStage_);
    find_.reset();
    std::string message =
        file_.empty()
            ? FormatStr("The VEX server did not answer within %d seconds.", timeoutSeconds_)
            : FormatStr("The VEX server did not answer about \"%s\" within %d seconds.",
                        file_.c_str(), timeoutSeconds_);
    // Inserted before the final ".": "...about \"a\" within 60 seconds (it answered about \"b\"
    // instead)."
    if (!foreignFile_.empty()) {
      message.insert(message.size() - 1,
                     FormatStr(" (it answered about \"%s\" instead)", foreignFile_.c_str()));
    }
    FailFind(message);
  });
}

bool VEXSearch::PostSearch(NetError* err) {
  if (searchStage_ != kSearchConnected) {
    if (err != nullptr) *err = Error("Not connected to the VEX server.");
    return false;
  }
  std::string text, offending;
  // Nothing is sent when a value holds the separator; the offending value goes into the message.
  if (!VEXProtocol::SearchText(params_, srvInfo_, &text, &offending)) {
    if (err != nullptr) {
      *err =
          Error(FormatStr("The search value \"%s\" contains \"%s\", which the VEX server "
                          "reads as the end of a field; remove it and search again.",
                          offending.c_str(), VEXProtocol::kFieldSeparator));
    }
    return false;
  }
  PostFindRequest(text, std::string(), kFindSent);
  return true;
}

bool VEXSearch::RequestFile(const std::string& name, NetError* err) {
  if (searchStage_ != kSearchConnected) {
    if (err != nullptr) *err = Error("Not connected to the VEX server.");
    return false;
  }
  if (HoldsSeparator(name)) {
    if (err != nullptr) {
      *err = Error(FormatStr("The file name \"%s\" contains \"%s\" and cannot be asked for.",
                             name.c_str(), VEXProtocol::kFieldSeparator));
    }
    return false;
  }
  // The name serves both as the request's value and as the key the answers are checked against.
  PostFindRequest("ReqFileOps=" + name, name, kFindPropsSent);
  return true;
}

void VEXSearch::PostStatus() {
  if (!main_) return;
  // The start time feeds ScheduleStatus's pause.
  lastStatusStartMs_ = ProcessClockMs();
  main_->PostString(requestAddress_,
                    VEXProtocol::Body(srvInfo_.Field("sSessGUID").Text(),
                                      VEXProtocol::StatusRequest(prevStatus_)),
                    kStatusTimeoutSeconds);
}

void VEXSearch::ScheduleStatus() {
  const std::uint64_t now = ProcessClockMs();
  const std::uint64_t since = now - lastStatusStartMs_;
  // No status started yet (0) or 1000 ms or more since the last start gives 0; a start 300 ms ago
  // gives 700 ms.
  const std::int64_t wait =
      lastStatusStartMs_ == 0 || since >= static_cast<std::uint64_t>(kStatusPauseMs)
          ? 0
          : kStatusPauseMs - static_cast<std::int64_t>(since);
  // FailSearch, a page error and DeinitVEXSearch bump statusGeneration_, which stops this loop.
  const std::uint64_t generation = statusGeneration_;
  const std::weak_ptr<char> alive = alive_;
  timer_->After(wait, [this, alive, generation] {
    if (alive.expired() || generation != statusGeneration_) return;
    if (searchStage_ == kSearchConnected) PostStatus();
  });
}

// ---------------------------------------------------------------------------
// The main receiver: the search page, then the status exchange.

void VEXSearch::PageCB(void* context, int event, const void* evDataRef, std::int64_t evData) {
  auto* self = static_cast<VEXSearch*>(context);
  switch (event) {
    case HTTPReceiver::kEventInfo:
      // The answer buffer is emptied on this info event, so each request on the main receiver, the
      // page and every status, starts from an empty buffer.
      if (evData == HTTPReceiver::kInfoRequestLine) self->pageAnswer_.clear();
      break;
    case HTTPReceiver::kEventData:
      // A positive evData is a chunk of that many bytes; zero or less is taken as the end of the
      // answer.
      if (evData > 0) {
        self->pageAnswer_.append(static_cast<const char*>(evDataRef),
                                 static_cast<std::size_t>(evData));
      } else {
        self->PageEnded();
      }
      break;
    case HTTPReceiver::kEventError: {
      const NetError& client = *static_cast<const NetError*>(evDataRef);
      // Only the page side wraps the client's error with VEXError; the first error is kept, and
      // the generation bump stops the status loop.
      const NetError e = self->VEXError(client);
      self->logger_->PrintfNS(0, "HI_CB_ERROR: err=[%s]; userinfo=%s", e.description.c_str(),
                              UserInfo(e).c_str());
      self->searchStage_ = kSearchFailed;
      ++self->statusGeneration_;
      if (!self->httpErr_) self->httpErr_ = e;
      break;
    }
    default:
      break;
  }
}

void VEXSearch::FailSearch(const std::string& message) {
  // A later failure does not replace the first error.
  if (!httpErr_) httpErr_ = Error(message);
  searchStage_ = kSearchFailed;
  ++statusGeneration_;
}

void VEXSearch::PageEnded() {
  if (searchStage_ == kSearchLoading) {
    // Set before parsing: on success the code falls through to StatusAnswered with the page text
    // cleared, which schedules the first status request; on failure FailSearch moves the stage to
    // 1.
    searchStage_ = kSearchConnected;
    std::string json;
    if (!VEXProtocol::ParamLine(pageAnswer_, &json)) {
      logger_->Printf(CReleaseModeDebug::kEscape, "Inv. search page content (%u): [%s]",
                      static_cast<unsigned>(pageAnswer_.size()), pageAnswer_.c_str());
      FailSearch(kUnexpected);
      return;
    }
    paramLine_ = json;
    const std::string ads = JsonToAds(json);
    logger_->PrintfNS(0, "JSON: [%s]", json.c_str());
    logger_->PrintfNS(0, "ADS: [%s]", ads.c_str());
    // A negative result means the ADS text could not be read into the server info.
    if (srvInfo_.FromText(ads) < 0) {
      logger_->PrintfNS(0, "Inv. search page content - info: [%s]", json.c_str());
      FailSearch(kUnexpected);
      return;
    }
    logger_->Output(0, "VEX Srv params:");
    logger_->PrintfNS(
        0, "%s, Auth=%s, Sess=[%s], Off=[%s]", srvInfo_.Field("bIsQAV").Int() != 0 ? "QAV" : "QEB",
        srvInfo_.Field("bAuthMode").Int() != 0 ? "On" : "Off",
        srvInfo_.Field("sSessGUID").Text().c_str(), srvInfo_.Field("sOfficer").Text().c_str());
    const AdsConstArrayRef fields =
        static_cast<const VEXSrvInfo&>(srvInfo_).Record().Struct("sCaseFlds").Array("CaseFlds");
    logger_->Printf(0, "Case flds = %d:", static_cast<int>(fields.Count()));
    for (std::size_t i = 0; i < fields.Count(); ++i) {
      const AdsConstRecordRef f = fields.RecordAt(i);
      logger_->PrintfNS(0, "%d, N=[%s], T=%d", static_cast<int>(i + 1), f.Field("N").Text().c_str(),
                        f.Field("T").Int());
    }
    pageAnswer_.clear();
  }
  if (searchStage_ == kSearchConnected) StatusAnswered();
}

void VEXSearch::StatusAnswered() {
  // An empty answer skips the checks but still schedules the next request. prevStatus_ is saved
  // before reading, so the next request echoes this answer.
  if (!pageAnswer_.empty()) {
    prevStatus_ = pageAnswer_;
    SrvAnswStru answer;
    if (!VEXProtocol::ReadAnswer(pageAnswer_, answer.Record())) {
      logger_->PrintfNS(0, "Inv. srv answer: [%s]", pageAnswer_.c_str());
      FailSearch(kUnexpected);
      return;
    }
    const std::string& critErr = answer.Field("CritErr").Text();
    if (!critErr.empty()) {
      FailSearch(FormatStr("VEX server returned error: %s", critErr.c_str()));
      return;
    }
  }
  if (searchStage_ == kSearchConnected) ScheduleStatus();
}

// ---------------------------------------------------------------------------
// The find receiver: search, properties, link.

void VEXSearch::FindCB(void* context, int event, const void* evDataRef, std::int64_t evData) {
  auto* self = static_cast<VEXSearch*>(context);
  switch (event) {
    // There is no request-line event here: each request has a fresh receiver, and PostFindRequest
    // has already emptied findAnswer_.
    case HTTPReceiver::kEventData:
      if (evData > 0) {
        self->findAnswer_.append(static_cast<const char*>(evDataRef),
                                 static_cast<std::size_t>(evData));
      } else {
        self->FindEnded();
      }
      break;
    case HTTPReceiver::kEventError: {
      const NetError& client = *static_cast<const NetError*>(evDataRef);
      self->logger_->PrintfNS(0, "HI_CB_ERROR: err=[%s]; userinfo=%s", client.description.c_str(),
                              UserInfo(client).c_str());
      // The client's error is stored as it is, not wrapped; the deadline check then sees stage 1
      // and does nothing.
      self->findStage_ = kFindFailed;
      if (!self->findErr_) self->findErr_ = client;
      break;
    }
    default:
      break;
  }
}

void VEXSearch::FailFind(const std::string& message) {
  if (!findErr_) findErr_ = Error(message);
  findStage_ = kFindFailed;
}

void VEXSearch::FindEnded() {
  // Takes the answer and leaves the buffer empty. An end in any other stage, including after a
  // failure, puts the find stage back to 0.
  const std::string answer = std::exchange(findAnswer_, std::string());
  switch (findStage_) {
    case kFindSent:
      FindSearchEnded(answer);
      break;
    case kFindPropsSent:
      FindPropsEnded(answer);
      break;
    case kFindLinkSent:
      FindLinkEnded(answer);
      break;
    default:
      findStage_ = kFindIdle;
      break;
  }
}

void VEXSearch::FindSearchEnded(const std::string& answer) {
  // The stage and wasSearch_ are set before reading, so an unreadable answer still counts as a
  // search, with the stage then moved to 1.
  findStage_ = VEX_FIND_STAGE_FIND_END;
  logger_->PrintfNS(0, "VEX_FIND_STAGE_FIND_END: [%s]", answer.c_str());
  wasSearch_ = true;
  if (!VEXProtocol::ReadAnswer(answer, results_.Record())) {
    logger_->PrintfNS(0, "Inv. srv answer: [%s]", answer.c_str());
    FailFind(kUnexpected);
    return;
  }
  const std::string& critErr = results_.Field("CritErr").Text();
  if (!critErr.empty()) {
    FailFind(FormatStr("VEX server returned error: %s", critErr.c_str()));
    return;
  }
  logger_->Printf(0, "Found %d files",
                  static_cast<int>(results_.Record().Array("FoundFiles").Count()));
}

void VEXSearch::FindPropsEnded(const std::string& answer) {
  logger_->PrintfNS(0, "VEX_FIND_STAGE_PROP_END: [%s]", answer.c_str());
  CAutoDescrStru props(VEXProtocol::FileOpsDecl());
  if (!VEXProtocol::ReadAnswer(answer, props.Record())) {
    logger_->PrintfNS(0, "Inv. srv answer: [%s]", answer.c_str());
    FailFind(kUnexpected);
    return;
  }
  const std::string& critErr = props.Field("CritErr").Text();
  if (!critErr.empty()) {
    FailFind(FormatStr("VEX server returned error: %s", critErr.c_str()));
    return;
  }
  const std::string& about = props.Field("ReqFileOps").Text();
  // The stage stays 4, and foreignFile_ feeds the time-out message.
  if (about != file_) {
    // Not this request's answer: the wait goes on until the time-out.
    logger_->PrintfNS(0, "File opts for another file: [%s]->[%s]", file_.c_str(), about.c_str());
    foreignFile_ = about;
    return;
  }
  findStage_ = VEX_FIND_STAGE_PROP_END;
  // The checks run in order: a missing recording is reported before missing play rights.
  if (props.Field("KSF").Int() == 0) {
    FailFind(FormatStr("KSF file \"%s\" is absent.", file_.c_str()));
    return;
  }
  if (props.Field("CanPlay").Int() == 0) {
    FailFind(FormatStr("You have no rights to play \"%s\" file.", file_.c_str()));
    return;
  }
  logger_->PrintfNS(0, "File opts: %s", answer.c_str());
  // The name is copied before PostFindRequest overwrites file_. The link request follows at once
  // with stage 6 and a new deadline.
  const std::string file = file_;
  PostFindRequest("PlPlyFile=" + file, file, kFindLinkSent);
}

void VEXSearch::FindLinkEnded(const std::string& answer) {
  logger_->PrintfNS(0, "VEX_FIND_STAGE_LINK_END: [%s]", answer.c_str());
  CAutoDescrStru link(VEXProtocol::LinkDecl());
  if (!VEXProtocol::ReadAnswer(answer, link.Record())) {
    logger_->PrintfNS(0, "Inv. srv answer: [%s]", answer.c_str());
    FailFind(kUnexpected);
    return;
  }
  const std::string& critErr = link.Field("CritErr").Text();
  if (!critErr.empty()) {
    FailFind(FormatStr("VEX server returned error: %s", critErr.c_str()));
    return;
  }
  const std::string& about = link.Field("PlPlyFile").Text();
  if (about != file_) {
    logger_->PrintfNS(0, "File opts for another file: [%s]->[%s]", file_.c_str(), about.c_str());
    foreignFile_ = about;
    return;
  }
  // SrvErr is checked before NoRights, so an answer with both reports the server error.
  if (link.Field("SrvErr").Int() != 0) {
    FailFind(FormatStr("A server error occurred while receiving information about \"%s\" file.",
                       file_.c_str()));
    return;
  }
  if (link.Field("NoRights").Int() != 0) {
    FailFind(FormatStr("You have no rights to play \"%s\" file.", file_.c_str()));
    return;
  }
  link_ = VEXProtocol::LinkOf(static_cast<const CAutoDescrStru&>(link).Record(), requestAddress_);
  logger_->PrintfNS(0, "File link: %s", URLParts::Redacted(link_).c_str());
  // Stage 7 is set only after link_ is filled, so a poller that sees 7 finds the address.
  findStage_ = VEX_FIND_STAGE_LINK_END;
}
