#include "remote/URLOpener.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "KSFCore/container/KSFFile.h"
#include "KSFMacCommon/AudioDecoder.h"
#include "KSFMacCommon/HTTPInputSource.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"
#include "platform/Dispatcher.h"
#include "remote/HTTPReceiver.h"
#include "remote/RemoteDecoderFactory.h"
#include "remote/URLParts.h"

namespace {

std::uint32_t LE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool SameLetters(const std::uint8_t* bytes, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char a = static_cast<char>(bytes[i]);
    char b = text[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

NetError OwnError(const std::string& text) {
  NetError e;
  e.domain = PlatformError::kAppDomain;
  e.code = URLOpener::kErrNotKSF;
  e.description = text.empty() ? URLOpener::kTextInvalid : text;
  return e;
}

// A descriptor of the container or the byte source as the error shown.
NetError FromDescr(const ErPr_ERR_DESCR& d) {
  if (d.kind != kErrKindSystem) return OwnError(d.sysText);
  NetError e;
  e.domain = PlatformError::kPosixDomain;
  e.code = d.code;
  e.description = d.sysText;
  const char* step = d.objName[0] != '\0' ? d.objName : d.callName;
  if (step[0] != '\0') e.recoverySuggestion = FormatStr("The step that failed: %s.", step);
  return e;
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

struct URLOpener::Made {
  std::unique_ptr<DataSource> source;
  std::unique_ptr<AudioDecoder> decoder;
  COneErrInfo err;
};

void URLOpener::Buffer::Reset(std::size_t size) {
  // 256-byte steps with 256 spare bytes, as the buffers always had.
  bytes.assign((size + 255) / 256 * 256 + 256, 0);
  wanted = size;
  received = 0;
}

void URLOpener::Buffer::Add(const std::uint8_t* data, std::size_t count) {
  const std::size_t take = std::min(count, wanted - std::min(wanted, received));
  if (take > 0) std::memcpy(bytes.data() + received, data, take);
  received += take;
}

URLOpener::URLOpener(Dispatcher& dispatcher, RemoteDecoderFactory& factory,
                     CReleaseModeDebug* logger)
    : dispatcher_(dispatcher),
      factory_(factory),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      self_(std::make_shared<URLOpener*>(this)) {}

URLOpener::~URLOpener() {
  Cancel();
  ksfDecoder_.reset();
}

std::string URLOpener::AddressFromEvent(const std::string& text) {
  if (text.rfind("ksfhttp:", 0) == 0 || text.rfind("ksfhttps:", 0) == 0) return text.substr(3);
  return text;
}

std::unique_ptr<AudioDecoder> URLOpener::ExtractKSFDecoder() {
  source_ = nullptr;
  return std::move(ksfDecoder_);
}

// ---------------------------------------------------------------------------
// Starting and stopping.

bool URLOpener::Open(const std::string& address, NetError* err) {
  Cancel();
  ksfDecoder_.reset();
  failure_.clear();
  NetError local;
  if (!HTTPReceiver::IsURLValid(address, &local)) {
    failure_ = local.description;
    if (err != nullptr) *err = local;
    return false;
  }
  AddLog(kLevelPlain, FormatStr("Opening [%s]...\r\n", URLParts::Redacted(address).c_str()));
  mainHead_.received = tail_.received = head_.received = 0;
  fetched_ = 0;
  contentLen_ = 0;
  i64DataOffs_ = i64DataLen_ = 0;
  receiver_ = std::make_unique<HTTPReceiver>(dispatcher_, logger_);
  receiver_->SetCallback(&URLOpener::ReceiverCB, this);
  receiver_->SetCAFile(options_.caFile);
  receiver_->SetTimeout(options_.timeoutSeconds);
  openPhase_ = 0;
  const std::string* user = options_.credentials ? &options_.user : nullptr;
  const std::string* password = options_.credentials ? &options_.password : nullptr;
  if (!receiver_->StartOpenURL(address, user, password, false, &local)) {
    receiver_.reset();
    failure_ = local.description;
    if (err != nullptr) *err = local;
    return false;
  }
  openPhase_ = 1;
  busy_ = true;
  return true;
}

void URLOpener::Cancel() {
  // Posted work of the stopped attempt finds it gone.
  ++attempt_;
  receiver_.reset();
  StopWorker();
  made_.reset();
  source_ = nullptr;
  busy_ = false;
  openPhase_ = 0;
}

void URLOpener::StopWorker() {
  if (!worker_.joinable()) return;
  // A read that waits for data gives up at once.
  if (source_ != nullptr) source_->Stop();
  worker_.join();
}

void URLOpener::Finish(bool opened) {
  busy_ = false;
  std::weak_ptr<URLOpener*> weak = self_;
  const std::uint64_t attempt = attempt_;
  dispatcher_.Post([weak, attempt, opened] {
    const std::shared_ptr<URLOpener*> self = weak.lock();
    if (!self) return;
    URLOpener* opener = *self;
    if (opener->attempt_ != attempt || !opener->finished_) return;
    // A copy: the call may destroy the opener and with it finished_.
    const Finished finished = opener->finished_;
    finished(opened);
  });
}

// ---------------------------------------------------------------------------
// The log.

void URLOpener::AddLog(int level, const std::string& text) {
  if (sink_) sink_(level, text);
}

void URLOpener::AddErrLog(const NetError& e) {
  std::string text;
  if (e.HasUnderlying()) {
    text = FormatStr("Error (code=%d): %s. System error %d (%s).\r\n", static_cast<int>(e.code),
                     e.description.c_str(), static_cast<int>(e.underlyingCode),
                     e.underlyingDescription.c_str());
  } else if (!e.recoverySuggestion.empty()) {
    text = FormatStr("Error (code=%d): %s\r\n%s\r\n", static_cast<int>(e.code),
                     e.description.c_str(), e.recoverySuggestion.c_str());
  } else {
    text = FormatStr("Error (code=%d): %s\r\n", static_cast<int>(e.code), e.description.c_str());
  }
  logger_->PrintfNS(0, "!!!Open URL: %s", WithoutLineEnd(text).c_str());
  AddLog(kLevelError, text);
}

void URLOpener::Fail(const std::string& text) {
  failure_ = WithoutLineEnd(text);
  logger_->PrintfNS(0, "!!!Open URL: %s", failure_.c_str());
  AddLog(kLevelError, text);
  if (receiver_) receiver_->CancelReceiver();
  Finish(false);
}

void URLOpener::FailWith(const NetError& error) {
  failure_ = error.Text();
  AddErrLog(error);
  if (receiver_) receiver_->CancelReceiver();
  Finish(false);
}

// ---------------------------------------------------------------------------
// The receiver's events.

void URLOpener::ReceiverCB(void* context, int event, const void* evDataRef, std::int64_t evData) {
  auto* self = static_cast<URLOpener*>(context);
  switch (event) {
    case RangeReceiver::kEventInfo:
      self->AddLog(kLevelPlain, *static_cast<const std::string*>(evDataRef) + "\r\n");
      break;
    case RangeReceiver::kEventData:
      if (evData > 0) {
        self->DataReceived(static_cast<const std::uint8_t*>(evDataRef), evData);
      } else {
        self->ReceivingFinished();
      }
      break;
    case RangeReceiver::kEventError: {
      const std::optional<NetError> kept = self->receiver_->GetAsyncErr();
      self->FailWith(kept ? *kept : *static_cast<const NetError*>(evDataRef));
      break;
    }
    default:
      break;
  }
}

void URLOpener::DataReceived(const std::uint8_t* bytes, std::int64_t count) {
  const auto n = static_cast<std::size_t>(count);
  switch (openPhase_) {
    case 2:
      mainHead_.Add(bytes, n);
      break;
    case 3:
    case 4:
      tail_.Add(bytes, n);
      break;
    case 5:
      head_.Add(bytes, n);
      break;
    default:
      return;
  }
  fetched_ += count;
}

void URLOpener::ReadRange(int phase, std::int64_t from, std::int64_t count) {
  openPhase_ = phase;
  receiver_->SetReadRange(from, count);
  receiver_->StartReading();
}

void URLOpener::HeadRequest() {
  AddLog(kLevelPlain, "Reading file header...\r\n");
  try {
    head_.Reset(static_cast<std::size_t>(i64DataOffs_));
  } catch (const std::bad_alloc&) {
    Fail(kTextInvalid);
    return;
  }
  ReadRange(5, 0, i64DataOffs_);
}

void URLOpener::ReceivingFinished() {
  switch (openPhase_) {
    case 1: {
      AddLog(kLevelSuccess, "URL successfully opened.\r\n");
      contentLen_ = receiver_->GetContentLen();
      if (contentLen_ < kMinContentLength) {
        Fail(std::string(kTextNoSize) + "\r\n");
        return;
      }
      AddLog(kLevelPlain, "Reading file info...\r\n");
      mainHead_.Reset(kHeaderBytes);
      ReadRange(2, 0, kHeaderBytes);
      return;
    }
    case 2: {
      // A header that did not come whole cannot be a recording (the
      // procedure would otherwise wait for ever).
      if (mainHead_.received < kHeaderBytes) {
        Fail(kTextInvalid);
        return;
      }
      const std::uint8_t* h = mainHead_.bytes.data();
      if (!SameLetters(h, kMagic, 8)) {
        Fail(kTextInvalid);
        return;
      }
      const auto major = static_cast<std::int32_t>(LE32(h + 8));
      const auto minor = static_cast<std::int32_t>(LE32(h + 12));
      if (major < kMinMajor || major > kMaxMajor) {
        Fail(FormatStr("Unsupported version of the KSF file (%d.%d).", major, minor));
        return;
      }
      version_ = major * 100 + minor;
      const auto probe = static_cast<std::size_t>(
          std::min<std::int64_t>(contentLen_, static_cast<std::int64_t>(kProbeBytes)));
      tail_.Reset(probe);
      ReadRange(3, contentLen_ - static_cast<std::int64_t>(probe),
                static_cast<std::int64_t>(probe));
      return;
    }
    case 3: {
      AddLog(kLevelPlain, "Analyzing file info...\r\n");
      ErPr_ERR_DESCR descr;
      std::int64_t offset = 0, length = 0;
      if (!factory_.AnalyzeTail(tail_.bytes.data(), tail_.received,
                                static_cast<std::uint64_t>(contentLen_), version_, &offset, &length,
                                &descr)) {
        FailWith(descr.kind != 0 ? FromDescr(descr) : OwnError({}));
        return;
      }
      i64DataOffs_ = offset;
      i64DataLen_ = length;
      const std::int64_t trailing = contentLen_ - (offset + length);
      // Nothing after the audio data: not a recording (its directory
      // lives there).
      if (trailing <= 0 || offset <= 0) {
        FailWith(OwnError({}));
        return;
      }
      if (static_cast<std::int64_t>(tail_.received) >= trailing) {
        HeadRequest();
        return;
      }
      AddLog(kLevelPlain, "Reading file info...\r\n");
      try {
        tail_.Reset(static_cast<std::size_t>(trailing));
      } catch (const std::bad_alloc&) {
        Fail(kTextInvalid);
        return;
      }
      ReadRange(4, offset + length, trailing);
      return;
    }
    case 4:
      HeadRequest();
      return;
    case 5:
      MakeSource();
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// The byte source and the decoder.

void URLOpener::MakeSource() {
  AddLog(kLevelPlain, "Analyzing KSF file...\r\n");
  const std::int64_t trailing = contentLen_ - (i64DataOffs_ + i64DataLen_);
  if (trailing <= 0 || static_cast<std::int64_t>(tail_.received) < trailing ||
      static_cast<std::int64_t>(head_.received) < i64DataOffs_) {
    FailWith(OwnError({}));
    return;
  }
  auto source = std::make_unique<HTTPInputSource>(receiver_->GetKSFPath(), logger_);
  ErPr_ERR_DESCR descr;
  const std::uint8_t* tailBytes = tail_.bytes.data() + (tail_.received - trailing);
  if (!source->InitHTTPSource(contentLen_, head_.bytes.data(), 0,
                              static_cast<std::int64_t>(head_.received), tailBytes,
                              i64DataOffs_ + i64DataLen_, trailing, &descr)) {
    FailWith(FromDescr(descr));
    return;
  }
  // The source takes the receiver now, so that what the analysis reads of
  // the audio data can be downloaded; the thresholds follow from the
  // duration once the decoder is made.
  source_ = source.get();
  source->SetReceiver(std::move(receiver_), 0, false);
  made_ = std::make_shared<Made>();
  made_->err.SetLogger(logger_);
  made_->source = std::move(source);

  std::weak_ptr<URLOpener*> weak = self_;
  const std::uint64_t attempt = attempt_;
  worker_ =
      std::thread([made = made_, &factory = factory_, &dispatcher = dispatcher_, weak, attempt] {
        pthread_setname_np(pthread_self(), "qeb-urlopen");
        made->decoder = factory.CreateDecoder(made->source, &made->err);
        dispatcher.Post([weak, attempt] {
          const std::shared_ptr<URLOpener*> self = weak.lock();
          if (self && (*self)->attempt_ == attempt) (*self)->DecoderMade();
        });
      });
}

void URLOpener::DecoderMade() {
  if (worker_.joinable()) worker_.join();
  std::shared_ptr<Made> made = std::move(made_);
  if (!made || !made->decoder) {
    const std::string text = made ? made->err.GetText() : std::string();
    source_ = nullptr;
    made.reset();
    FailWith(OwnError(text));
    return;
  }
  std::unique_ptr<AudioDecoder> decoder = std::move(made->decoder);
  const double rate = decoder->Format().sampleRate;
  const auto seconds =
      static_cast<std::int64_t>(rate > 0 ? static_cast<double>(decoder->FrameCount()) / rate : 0.0);
  const KSFFile* file = decoder->RecordingFile();
  source_->SetDuration(seconds, file != nullptr && file->HasVideo());
  AddLog(kLevelSuccess, "KSF file successfully opened.\r\n");
  ksfDecoder_ = std::move(decoder);
  Finish(true);
}
