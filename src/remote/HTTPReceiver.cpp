#include "remote/HTTPReceiver.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ProcessClock.h"
#include "platform/Dispatcher.h"
#include "remote/ResponseHead.h"
#include "remote/ShareLinks.h"
#include "remote/URLParts.h"

namespace {

// Body bytes handed to the owner thread but not yet delivered: above this
// the transfer pauses until the owner has caught up.
constexpr std::int64_t kMaxInFlight = 32 * 1024 * 1024;
constexpr int kPollMs = 1000;

std::string Printable(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return r;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

NetError ClientError(std::int64_t code, std::string description) {
  NetError e;
  e.domain = HTTPReceiver::ClientErrorDomain();
  e.code = code;
  e.description = std::move(description);
  return e;
}

// The certificate authorities of the system and a site's own file, as one
// PEM text for the client; false with the reason when the file cannot be
// read or holds no certificate.
bool LoadAuthorities(const std::string& siteFile, std::string* pem, std::string* why) {
  std::ifstream site(siteFile, std::ios::binary);
  if (!site) {
    *why = FormatStr("The certificate file '%s' (setting CAFile) cannot be read: %s",
                     siteFile.c_str(), std::strerror(errno));
    return false;
  }
  std::string own((std::istreambuf_iterator<char>(site)), std::istreambuf_iterator<char>());
  if (own.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    *why = FormatStr("The certificate file '%s' (setting CAFile) holds no certificate.",
                     siteFile.c_str());
    return false;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* bundle = info != nullptr && info->cainfo != nullptr
                           ? info->cainfo
                           : "/etc/ssl/certs/ca-certificates.crt";
  std::ifstream system(bundle, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
  if (!all.empty() && all.back() != '\n') all += '\n';
  *pem = all + own;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the receiver shares with the events on their way to the owner
// thread.

struct HTTPReceiver::Shared {
  explicit Shared(Dispatcher& d) : dispatcher(d) {}

  Dispatcher& dispatcher;
  std::recursive_mutex mutex;
  HTTPReceiver* owner = nullptr;  // null once the receiver is gone
  // Of the current request; every launch and every stop makes a new one,
  // and events of another are dropped.
  std::uint64_t generation = 0;
  HTTPReceiverCB callback = nullptr;
  void* context = nullptr;

  std::int32_t state = 0;
  std::optional<NetError> asyncErr;
  std::string origurl;     // as given
  std::string url;         // converted
  std::string requestURL;  // of the current request (where redirects ended)
  std::string method;
  std::string date;
  std::string modified;
  std::string contentDispos;
  std::int64_t contentLen = 0;
  std::int64_t bytesRead = 0;
  std::int64_t readFrom = 0;
  std::int64_t readMax = -1;
  bool readToEnd = true;
  bool needData = false;
  bool hasCredentials = false;
  std::string user;
  std::string psw;
  int status = 0;
  std::uint64_t requestStartMs = 0;
  std::string caFile;
  // Shared with the requests (the system's bundle is large).
  std::shared_ptr<const std::string> caPem;
  std::string caError;
  int timeoutSeconds = kTimeoutSeconds;

  std::atomic<std::int64_t> inFlight{0};
  std::atomic<std::int64_t> totalBytes{0};
};

// One request as the receiver hands it to the network thread.
struct HTTPReceiver::Spec {
  std::string method;  // "HEAD", "GET", "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool credentials = false;
  std::string user;
  std::string password;
  int timeoutSeconds = kTimeoutSeconds;
  std::int64_t rangeFirst = -1;              // a Range header was sent from here
  std::shared_ptr<const std::string> caPem;  // null: the system's authorities only
  std::optional<NetError> refused;           // fails at once, without a transfer
};

// What the network thread reports, in order: started (sent by the caller
// itself), the final response head, body bytes, done.
struct HTTPReceiver::Event {
  enum Kind { kStarted, kHeaders, kData, kDone };
  Kind kind = kStarted;
  // kStarted
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // kHeaders
  ResponseHead head;
  std::string effectiveURL;
  // kData
  std::vector<std::uint8_t> data;
  // kDone
  CURLcode code = CURLE_OK;
  std::string errorText;
  std::optional<NetError> failure;  // decided by the receiver's rules
};

// ---------------------------------------------------------------------------
// The network thread: one multi handle, the transfers of this receiver.

class HTTPReceiver::Net {
 public:
  explicit Net(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { Run(); });
  }

  ~Net() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    Wake();
    thread_.join();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  void Start(std::uint64_t generation, Spec spec) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starting_.emplace_back(generation, std::move(spec));
    }
    Wake();
  }

  void Cancel(std::uint64_t generation) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancels_.push_back(generation);
    }
    Wake();
  }

  void Unpause() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unpause_ = true;
    }
    Wake();
  }

 private:
  struct Transfer {
    Net* net = nullptr;
    std::uint64_t generation = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errors[CURL_ERROR_SIZE] = {};
    Spec spec;
    ResponseHead head;
    bool headDone = false;
    bool paused = false;
    std::optional<NetError> failure;
  };

  void Wake() {
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }

  void Post(std::uint64_t generation, std::shared_ptr<Event> event) {
    std::shared_ptr<Shared> shared = shared_;
    shared->dispatcher.Post([shared, generation, event] { Deliver(shared, generation, *event); });
  }

  void PostDone(Transfer& t, CURLcode code) {
    auto event = std::make_shared<Event>();
    event->kind = Event::kDone;
    event->code = code;
    event->errorText = t.errors[0] != '\0' ? t.errors : curl_easy_strerror(code);
    while (!event->errorText.empty() && event->errorText.back() == '\n') {
      event->errorText.pop_back();
    }
    event->failure = t.failure;
    Post(t.generation, std::move(event));
  }

  static size_t OnHeader(char* buffer, size_t size, size_t count, void* data) {
    auto* t = static_cast<Transfer*>(data);
    const size_t length = size * count;
    const std::string_view line(buffer, length);
    if (line.substr(0, 5) == "HTTP/") {
      t->head.SetStatusLine(line);
      t->headDone = false;
      return length;
    }
    if (line != "\r\n" && line != "\n") {
      t->head.AddLine(line);
      return length;
    }
    const int status = t->head.Status();
    // Interim answers and the redirects the client follows are not the
    // answer.
    if (status >= 100 && status < 200) return length;
    if (status >= 300 && status < 400 && t->head.Has("Location")) return length;
    t->headDone = true;
    t->failure = t->net->Judge(*t);
    auto event = std::make_shared<Event>();
    event->kind = Event::kHeaders;
    event->head = t->head;
    char* effective = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
      event->effectiveURL = effective;
    }
    t->net->Post(t->generation, std::move(event));
    // A refused answer ends here: its body is not wanted.
    return t->failure ? 0 : length;
  }

  static size_t OnBody(char* buffer, size_t size, size_t count, void* data) {
    auto* t = static_cast<Transfer*>(data);
    const size_t length = size * count;
    if (t->failure) return 0;
    if (length == 0) return 0;
    Shared& shared = *t->net->shared_;
    if (shared.inFlight.load() > kMaxInFlight) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    auto event = std::make_shared<Event>();
    event->kind = Event::kData;
    event->data.assign(reinterpret_cast<const std::uint8_t*>(buffer),
                       reinterpret_cast<const std::uint8_t*>(buffer) + length);
    shared.inFlight += static_cast<std::int64_t>(length);
    t->net->Post(t->generation, std::move(event));
    return length;
  }

  // The receiver's rules for an answer: 400 and above fail, and a range
  // request must get the range it asked for.
  std::optional<NetError> Judge(const Transfer& t) const {
    const int status = t.head.Status();
    const std::string reason = Printable(t.head.Reason());
    if (status == 401 || status == 407) {
      return ClientError(HTTPReceiver::kClientAuthentication,
                         t.spec.credentials
                             ? FormatStr("The server did not accept the user name or password "
                                         "(%d %s).",
                                         status, reason.c_str())
                             : FormatStr("The server asks for a user name and password (%d %s).",
                                         status, reason.c_str()));
    }
    if (status >= 400 || status < 100) {
      return ClientError(HTTPReceiver::kClientHTTPStatus,
                         FormatStr("The server answered %d %s.", status, reason.c_str()));
    }
    if (t.spec.rangeFirst >= 0) {
      std::int64_t first = -1, last = -1, total = -1;
      const bool partial =
          status == 206 && t.head.ContentRange(&first, &last, &total) && first == t.spec.rangeFirst;
      // A whole file from its start holds the range too.
      const bool whole = status == 200 && t.spec.rangeFirst == 0;
      if (!partial && !whole) {
        return ClientError(
            HTTPReceiver::kClientRangeRefused,
            FormatStr("The server did not send the part of the file asked for "
                      "(bytes from %lld; answer %d %s).",
                      static_cast<long long>(t.spec.rangeFirst), status, reason.c_str()));
      }
    }
    return std::nullopt;
  }

  void Add(std::uint64_t generation, Spec spec) {
    auto t = std::make_unique<Transfer>();
    t->net = this;
    t->generation = generation;
    t->spec = std::move(spec);
    if (t->spec.refused) {
      t->failure = t->spec.refused;
      PostDone(*t, CURLE_OK);
      return;
    }
    CURL* e = curl_easy_init();
    if (e == nullptr) {
      t->failure = ClientError(kClientCannotStart, "The request cannot be made.");
      PostDone(*t, CURLE_FAILED_INIT);
      return;
    }
    t->easy = e;
    const Spec& s = t->spec;
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.timeoutSeconds));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.timeoutSeconds));
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (s.caPem) {
      curl_blob blob{const_cast<char*>(s.caPem->data()), s.caPem->size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (s.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (s.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, s.body.c_str());
      t->headers = curl_slist_append(t->headers, "Expect:");
    }
    for (const auto& [name, value] : s.headers) {
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (s.credentials) {
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(e, CURLOPT_USERNAME, s.user.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, s.password.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Net::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Net::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errors);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      t->failure = ClientError(kClientCannotStart, "The request cannot be made.");
      PostDone(*t, CURLE_FAILED_INIT);
      Release(*t);
      return;
    }
    running_[e] = std::move(t);
  }

  void Release(Transfer& t) {
    if (t.easy != nullptr) curl_easy_cleanup(t.easy);
    if (t.headers != nullptr) curl_slist_free_all(t.headers);
    t.easy = nullptr;
    t.headers = nullptr;
  }

  void Remove(CURL* easy) {
    const auto it = running_.find(easy);
    if (it == running_.end()) return;
    curl_multi_remove_handle(multi_, easy);
    Release(*it->second);
    running_.erase(it);
  }

  void TakeCommands() {
    std::vector<std::pair<std::uint64_t, Spec>> starting;
    std::vector<std::uint64_t> cancels;
    bool unpause = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starting.swap(starting_);
      cancels.swap(cancels_);
      unpause = std::exchange(unpause_, false);
    }
    for (const std::uint64_t g : cancels) {
      std::erase_if(starting, [g](const auto& s) { return s.first == g; });
      std::vector<CURL*> gone;
      for (const auto& [easy, t] : running_) {
        if (t->generation == g) gone.push_back(easy);
      }
      for (CURL* easy : gone) Remove(easy);
    }
    for (auto& [g, spec] : starting) Add(g, std::move(spec));
    if (unpause) {
      for (const auto& [easy, t] : running_) {
        if (t->paused) {
          t->paused = false;
          curl_easy_pause(easy, CURLPAUSE_CONT);
        }
      }
    }
  }

  void Run() {
    pthread_setname_np(pthread_self(), "qeb-http");
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) break;
      }
      TakeCommands();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        const auto it = running_.find(easy);
        if (it != running_.end()) PostDone(*it->second, code);
        Remove(easy);
      }
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    std::vector<CURL*> all;
    for (const auto& entry : running_) all.push_back(entry.first);
    for (CURL* easy : all) Remove(easy);
  }

  std::shared_ptr<Shared> shared_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Spec>> starting_;
  std::vector<std::uint64_t> cancels_;
  bool unpause_ = false;
  bool quit_ = false;
  std::map<CURL*, std::unique_ptr<Transfer>> running_;  // network thread only
};

// ---------------------------------------------------------------------------
// Class-level.

std::string HTTPReceiver::ErrorDomain() {
  return std::string(PlatformError::kAppDomain) + ".ErrorDomain.HTTPReceiver";
}

std::string HTTPReceiver::ClientErrorDomain() {
  return std::string(PlatformError::kAppDomain) + ".ErrorDomain.HTTPClient";
}

void HTTPReceiver::FillNetErr(NetError* err, std::int64_t code, const std::string& text) {
  if (err == nullptr) return;
  *err = NetError();
  err->domain = ErrorDomain();
  err->code = code;
  err->description = text;
}

bool HTTPReceiver::IsURLValid(const std::string& url, NetError* err) {
  URLParts parts;
  const std::string shown = URLParts::Redacted(url);
  if (!URLParts::Parse(url, &parts) || parts.scheme.empty() || parts.host.empty()) {
    FillNetErr(err, kErrInvalidURL, FormatStr("The '%s' is not a valid URL.", shown.c_str()));
    return false;
  }
  if (!SameIgnoringAsciiCase(parts.scheme, "http") &&
      !SameIgnoringAsciiCase(parts.scheme, "https")) {
    FillNetErr(err, kErrNotHTTP,
               FormatStr("The '%s' URL does not match to HTTP protocol.", shown.c_str()));
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> HTTPReceiver::RequestHead(const std::string& url) {
  URLParts parts;
  std::vector<std::pair<std::string, std::string>> head;
  if (URLParts::Parse(url, &parts)) {
    head.emplace_back("Host", parts.port.empty() ? parts.host : parts.host + ":" + parts.port);
  }
  head.emplace_back("Accept", "*/*");
  return head;
}

std::string HTTPReceiver::ConvStartURL(const std::string& url, CReleaseModeDebug* logger) {
  return ShareLinks::Convert(url, logger);
}

// ---------------------------------------------------------------------------
// Life.

HTTPReceiver::HTTPReceiver(Dispatcher& dispatcher, CReleaseModeDebug* logger)
    : shared_(std::make_shared<Shared>(dispatcher)),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()) {
  GlobalInit();
  shared_->owner = this;
  net_ = std::make_unique<Net>(shared_);
}

HTTPReceiver::~HTTPReceiver() {
  {
    std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
    shared_->owner = nullptr;
    ++shared_->generation;
  }
  // The network thread posts no event that could reach this object now.
  net_.reset();
}

void HTTPReceiver::SetCAFile(std::string path) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->caFile = std::move(path);
  shared_->caPem.reset();
  shared_->caError.clear();
  std::string pem;
  if (shared_->caFile.empty()) return;
  if (LoadAuthorities(shared_->caFile, &pem, &shared_->caError)) {
    shared_->caPem = std::make_shared<const std::string>(std::move(pem));
  } else {
    logger_->Printf(0, "HTTP: !!! %s", shared_->caError.c_str());
  }
}

void HTTPReceiver::SetTimeout(int seconds) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->timeoutSeconds = std::max(1, seconds);
}

void HTTPReceiver::SetCallback(HTTPReceiverCB callback, void* context) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->callback = callback;
  shared_->context = context;
}

// ---------------------------------------------------------------------------
// Requests.

void HTTPReceiver::CancelLocked() {
  const std::uint64_t current = shared_->generation++;
  net_->Cancel(current);
}

int HTTPReceiver::BandwidthLocked() const {
  const std::uint64_t elapsed = ProcessClockMs() - shared_->requestStartMs;
  if (elapsed == 0) return 0;
  const std::int64_t perSecond = shared_->bytesRead * 1000 / static_cast<std::int64_t>(elapsed);
  return static_cast<int>(std::min<std::int64_t>(perSecond, INT32_MAX));
}

void HTTPReceiver::LaunchLocked(Spec spec) {
  Shared& s = *shared_;
  CancelLocked();
  const std::uint64_t generation = s.generation;
  spec.timeoutSeconds = s.timeoutSeconds;
  if (!s.caFile.empty()) {
    if (s.caError.empty()) {
      spec.caPem = s.caPem;
    } else {
      spec.refused = ClientError(kClientCannotStart, s.caError);
    }
  }
  s.method = spec.method;
  s.requestURL = spec.url;
  s.status = 0;
  s.requestStartMs = ProcessClockMs();

  auto started = std::make_shared<Event>();
  started->kind = Event::kStarted;
  started->method = spec.method;
  started->url = spec.url;
  started->headers = spec.headers;
  std::shared_ptr<Shared> shared = shared_;
  s.dispatcher.Post([shared, generation, started] { Deliver(shared, generation, *started); });
  net_->Start(generation, std::move(spec));
}

bool HTTPReceiver::StartOpenURL(const std::string& url, const std::string* user,
                                const std::string* password, bool needData, NetError* err) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  CancelLocked();
  s.contentLen = 0;
  s.bytesRead = 0;
  s.readFrom = 0;
  s.readMax = -1;
  s.readToEnd = true;
  s.state = kStateReady;

  s.origurl = url;
  s.url = ConvStartURL(url, logger_);
  s.date.clear();
  s.modified.clear();
  s.contentDispos.clear();
  s.user.clear();
  s.psw.clear();
  s.hasCredentials = false;

  if (!IsURLValid(url, err)) {
    s.state = kStateFailed;
    return false;
  }
  s.asyncErr.reset();
  URLParts parts;
  URLParts::Parse(s.url, &parts);
  Spec spec;
  spec.method = needData || ShareLinks::AlwaysGet(parts.host) ? "GET" : "HEAD";
  spec.url = s.url;
  if (user != nullptr || password != nullptr) {
    s.hasCredentials = true;
    s.user = user != nullptr ? *user : std::string();
    s.psw = password != nullptr ? *password : std::string();
  }
  spec.credentials = s.hasCredentials;
  spec.user = s.user;
  spec.password = s.psw;
  spec.headers = RequestHead(s.url);
  s.state = kStateOpening;
  s.needData = needData;
  LaunchLocked(std::move(spec));
  return true;
}

void HTTPReceiver::PostString(const std::string& url, const std::string& text, int timeoutSeconds) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  CancelLocked();
  s.state = kStateReady;
  s.asyncErr.reset();
  s.bytesRead = 0;
  Spec spec;
  spec.method = "POST";
  spec.url = url;
  spec.body = text;
  spec.credentials = s.hasCredentials;
  spec.user = s.user;
  spec.password = s.psw;
  spec.headers = RequestHead(url);
  const int saved = s.timeoutSeconds;
  s.timeoutSeconds = std::max(1, timeoutSeconds);
  s.state = kStateOpening;
  s.needData = true;
  LaunchLocked(std::move(spec));
  s.timeoutSeconds = saved;
}

void HTTPReceiver::SetReadRange(std::int64_t from, std::int64_t maxBytes) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (s.state == kStateReading) {
    logger_->Printf(0, "HTTP: setReadRange Bandwidth=%d bytes/sec", BandwidthLocked());
    CancelLocked();
  }
  s.readFrom = from;
  s.readToEnd = maxBytes < 0;
  s.readMax = maxBytes < 0 ? s.contentLen - from : maxBytes;
  s.bytesRead = 0;
  s.state = kStateReady;
}

void HTTPReceiver::StartReading() {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  const std::string address = s.requestURL.empty() ? s.url : s.requestURL;
  CancelLocked();
  s.asyncErr.reset();
  Spec spec;
  spec.method = "GET";
  spec.url = address;
  spec.credentials = s.hasCredentials;
  spec.user = s.user;
  spec.password = s.psw;
  spec.headers = RequestHead(address);
  if (!(s.readFrom == 0 && s.readToEnd)) {
    const std::string range = s.readToEnd && s.contentLen <= 0
                                  ? FormatStr("bytes=%lld-", static_cast<long long>(s.readFrom))
                                  : FormatStr("bytes=%lld-%lld", static_cast<long long>(s.readFrom),
                                              static_cast<long long>(s.readFrom + s.readMax - 1));
    spec.headers.emplace_back("Range", range);
    spec.rangeFirst = s.readFrom;
  }
  s.state = kStateReading;
  s.needData = true;
  LaunchLocked(std::move(spec));
}

void HTTPReceiver::CancelReceiver() {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  logger_->Output(0, "cancelReceiver");
  CancelLocked();
}

void HTTPReceiver::ResetReceiver() {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  logger_->Output(0, "resetReceiver");
  CancelLocked();
  // The stop is reported at once (the client would report it as a
  // cancelled request).
  shared_->state = kStateFailed;
}

// ---------------------------------------------------------------------------
// Getters.

std::int32_t HTTPReceiver::GetState() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->state;
}

int HTTPReceiver::GetResponseStatusCode() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->status;
}

std::optional<NetError> HTTPReceiver::GetAsyncErr() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->asyncErr;
}

std::string HTTPReceiver::GetOriginalURL() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->origurl;
}

std::string HTTPReceiver::GetOpenURL() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->url;
}

std::string HTTPReceiver::GetKSFPath() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->contentDispos.empty() ? shared_->url : shared_->contentDispos;
}

std::string HTTPReceiver::GetURLDate() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->date;
}

std::string HTTPReceiver::GetURLModified() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->modified;
}

std::int64_t HTTPReceiver::GetContentLen() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->contentLen;
}

std::int64_t HTTPReceiver::GetBytesRead() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->bytesRead;
}

std::int64_t HTTPReceiver::TotalBytesReceived() const {
  return shared_->totalBytes.load();
}

// ---------------------------------------------------------------------------
// Events on the owner thread.

namespace {

// One call of the callback, made after the receiver's own bookkeeping.
struct Note {
  int event = 0;
  std::string text;
  std::int64_t code = 0;
  const void* bytes = nullptr;
  std::int64_t count = 0;
  NetError error;
  std::int32_t flag = 0;
};

Note InfoNote(std::string text, std::int64_t code) {
  Note n;
  n.event = RangeReceiver::kEventInfo;
  n.text = std::move(text);
  n.code = code;
  return n;
}

// Logs and queues a header dictionary: an optional leading text, every
// header as "name: value", all with the same info code.
void HeaderNotes(CReleaseModeDebug* logger, const std::string& lead,
                 const std::vector<std::pair<std::string, std::string>>& headers, std::int64_t code,
                 std::vector<Note>* notes) {
  if (!lead.empty()) {
    logger->PrintfNS(0, "HTTP: %s", lead.c_str());
    notes->push_back(InfoNote(lead, code));
  }
  for (const auto& [name, value] : headers) {
    const std::string shown = Printable(value);
    logger->PrintfNS(0, "HTTP: %s: %s", Printable(name).c_str(), shown.c_str());
    notes->push_back(InfoNote(Printable(name) + ": " + shown, code));
  }
}

// The client's own failures carry its reason as the underlying error, so
// their descriptions end without a full stop (the texts add ". System
// error ...").
NetError ErrorOf(CURLcode code, const std::string& text) {
  std::int64_t kind = HTTPReceiver::kClientConnectionFailure;
  std::string description = "A connection failure occurred";
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = HTTPReceiver::kClientTimedOut;
      description = "The request timed out";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      kind = HTTPReceiver::kClientTooManyRedirects;
      description = "The request was redirected too many times";
      break;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      kind = HTTPReceiver::kClientAuthentication;
      description = "The server did not accept the user name or password";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      description = "The server's certificate cannot be trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
      description = "A secure connection to the server cannot be made";
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      kind = HTTPReceiver::kClientCannotStart;
      description = "The request cannot be made.";
      break;
    default:
      break;
  }
  NetError e = ClientError(kind, description);
  e.underlyingCode = code;
  e.underlyingDescription = Printable(text);
  return e;
}

}  // namespace

void HTTPReceiver::Deliver(const std::shared_ptr<Shared>& shared, std::uint64_t generation,
                           Event& event) {
  if (event.kind == Event::kData) shared->inFlight -= static_cast<std::int64_t>(event.data.size());
  std::lock_guard<std::recursive_mutex> lock(shared->mutex);
  HTTPReceiver* self = shared->owner;
  if (self != nullptr && event.kind == Event::kData && shared->inFlight.load() < kMaxInFlight / 2) {
    self->net_->Unpause();
  }
  if (self == nullptr || generation != shared->generation) return;
  Shared& s = *shared;
  CReleaseModeDebug* log = self->logger_;
  const bool withCallback = s.callback != nullptr;
  std::vector<Note> notes;

  switch (event.kind) {
    case Event::kStarted: {
      const std::string shown = URLParts::Redacted(event.url);
      log->PrintfNS(0, "HTTP: requestStarted [%s]", shown.c_str());
      if (withCallback) {
        notes.push_back(InfoNote(event.method + " [" + shown + "]...", kInfoRequestLine));
        HeaderNotes(log, {}, event.headers, kInfoRequestHeader, &notes);
      }
      break;
    }
    case Event::kHeaders: {
      const ResponseHead& head = event.head;
      log->Output(0, "HTTP: didReceiveResponseHeaders");
      log->PrintfNS(0, "HTTP: %s", Printable(head.StatusLine()).c_str());
      s.status = head.Status();
      if (!event.effectiveURL.empty()) s.requestURL = event.effectiveURL;
      if (s.state == kStateOpening) {
        s.contentLen = head.ContentLength();
        s.date = head.Value("Date");
        s.modified = head.Value("Last-Modified");
      }
      const std::string disposition = head.Value("Content-Disposition");
      if (!disposition.empty()) {
        const std::string name = ResponseHead::FileNameOf(disposition);
        if (!name.empty()) s.contentDispos = name;
      }
      if (withCallback) HeaderNotes(log, head.StatusLine(), head.Headers(), kInfoResponse, &notes);
      break;
    }
    case Event::kData: {
      const auto count = static_cast<std::int64_t>(event.data.size());
      s.totalBytes += count;
      if (s.needData) {
        s.bytesRead += count;
        if (count > 0) {
          Note n;
          n.event = kEventData;
          n.bytes = event.data.data();
          n.count = count;
          notes.push_back(std::move(n));
        }
      } else {
        // Only the head was wanted: the transfer stops here.
        const std::int32_t before = s.state;
        log->Output(0, "resetReceiver");
        self->CancelLocked();
        s.state = before == kStateOpening ? kStateOpened : kStateRead;
        Note n;
        n.event = kEventData;
        n.flag = 0;
        notes.push_back(std::move(n));
      }
      break;
    }
    case Event::kDone: {
      if (!event.failure && event.code == CURLE_OK) {
        log->Printf(0, "HTTP: requestFinished Bandwidth=%d bytes/sec", self->BandwidthLocked());
        s.state = s.state == kStateOpening ? kStateOpened : kStateRead;
        Note n;
        n.event = kEventData;
        n.flag = 1;
        notes.push_back(std::move(n));
        break;
      }
      const NetError error = event.failure ? *event.failure : ErrorOf(event.code, event.errorText);
      if (error.HasUnderlying()) {
        log->PrintfNS(0, "HTTP: !!! requestFailed (code=%d): %s. System error %d (%s).",
                      static_cast<int>(error.code), error.description.c_str(),
                      static_cast<int>(error.underlyingCode), error.underlyingDescription.c_str());
      } else {
        log->PrintfNS(0, "HTTP: !!! requestFailed (code=%d): %s", static_cast<int>(error.code),
                      error.description.c_str());
      }
      s.state = kStateFailed;
      if (error.code == kClientCancelled) break;
      if (!s.asyncErr) s.asyncErr = error;
      Note n;
      n.event = kEventError;
      n.error = *s.asyncErr;
      n.code = s.asyncErr->code;
      notes.push_back(std::move(n));
      break;
    }
  }

  // The callback may start another request, stop this one or destroy the
  // receiver: each call checks that this request is still the current one.
  const std::uint64_t current = s.generation;
  for (Note& n : notes) {
    if (s.owner == nullptr || s.generation != current || s.callback == nullptr) break;
    switch (n.event) {
      case kEventInfo:
        s.callback(s.context, kEventInfo, &n.text, n.code);
        break;
      case kEventData:
        if (n.count > 0) {
          s.callback(s.context, kEventData, n.bytes, n.count);
        } else {
          s.callback(s.context, kEventData, &n.flag, 0);
        }
        break;
      case kEventError:
        s.callback(s.context, kEventError, &n.error, n.code);
        break;
      default:
        break;
    }
  }
}
