#include "platform/WavFileOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kFileBufferBytes = 1 << 18;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint32_t kHeaderBytes = 58;  // RIFF, fmt (18), fact, data headers

void Put16(std::vector<unsigned char>& v, std::uint16_t x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}

void Put32(std::vector<unsigned char>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

void PutTag(std::vector<unsigned char>& v, const char* tag) {
  v.insert(v.end(), tag, tag + 4);
}

std::string ErrnoText(int error) {
  char text[256];
  return strerror_r(error, text, sizeof text);
}

}  // namespace

WavFileOutput::WavFileOutput(std::string path) : WavFileOutput(std::move(path), Options{}) {}

WavFileOutput::WavFileOutput(std::string path, const Options& options)
    : ClockedOutput(
          {options.cycleFrames, options.mode == Mode::kAsFastAsData ? 0.0 : options.timeScale,
           options.mode == Mode::kAsFastAsData},
          0.0, "WAV file " + path),
      path_(std::move(path)) {}

WavFileOutput::~WavFileOutput() {
  Close();
}

bool WavFileOutput::WriteHeader(std::uint64_t frames) {
  const std::uint32_t channels = Channels();
  const std::uint32_t bytesPerFrame = 4 * channels;
  const auto dataBytes = static_cast<std::uint32_t>(frames * bytesPerFrame);
  std::vector<unsigned char> h;
  PutTag(h, "RIFF");
  Put32(h, kHeaderBytes - 8 + dataBytes);
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  Put32(h, 18);
  Put16(h, kFormatFloat);
  Put16(h, static_cast<std::uint16_t>(channels));
  const auto rate = static_cast<std::uint32_t>(Rate() + 0.5);
  Put32(h, rate);
  Put32(h, rate * bytesPerFrame);
  Put16(h, static_cast<std::uint16_t>(bytesPerFrame));
  Put16(h, 32);
  Put16(h, 0);  // no extension
  PutTag(h, "fact");
  Put32(h, 4);
  Put32(h, static_cast<std::uint32_t>(frames));
  PutTag(h, "data");
  Put32(h, dataBytes);
  return std::fseek(file_, 0, SEEK_SET) == 0 &&
         std::fwrite(h.data(), 1, h.size(), file_) == h.size();
}

bool WavFileOutput::OpenDevice(std::string* error) {
  completed_ = false;
  error_.clear();
  framesWritten_ = 0;
  writeErrno_ = 0;
  tooLong_ = false;
  std::string templ = path_ + ".XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd < 0) {
    error_ = "cannot create a file beside " + path_ + ": " + ErrnoText(errno);
    if (error != nullptr) *error = error_;
    return false;
  }
  // mkstemp makes the file private; the finished file gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    error_ = "cannot write " + templ + ": " + ErrnoText(errno);
    ::close(fd);
    ::unlink(templ.c_str());
    if (error != nullptr) *error = error_;
    return false;
  }
  tempPath_ = templ;
  fileBuffer_.reset(new char[kFileBufferBytes]);
  std::setvbuf(file_, fileBuffer_.get(), _IOFBF, kFileBufferBytes);
  interleaved_.reset(new float[static_cast<std::size_t>(kMaxCycleFrames) * Channels()]);
  if (!WriteHeader(0)) {
    error_ = "cannot write " + templ + ": " + ErrnoText(errno);
    std::fclose(file_);
    file_ = nullptr;
    ::unlink(tempPath_.c_str());
    if (error != nullptr) *error = error_;
    return false;
  }
  return true;
}

void WavFileOutput::Deliver(const float* const* channels, std::uint32_t frames,
                            const RenderFlags& /*flags*/) {
  if (file_ == nullptr || writeErrno_.load() != 0 || tooLong_) return;
  const std::uint32_t nch = Channels();
  const std::uint64_t bytes =
      (static_cast<std::uint64_t>(framesWritten_.load()) + frames) * 4 * nch;
  if (bytes > kMaxDataBytes) {
    tooLong_ = true;
    return;
  }
  const float gain = Volume();
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < nch; ++c) interleaved_[i * nch + c] = channels[c][i] * gain;
  }
  const std::size_t count = static_cast<std::size_t>(frames) * nch;
  if (std::fwrite(interleaved_.get(), sizeof(float), count, file_) != count) {
    writeErrno_ = errno != 0 ? errno : EIO;
    return;
  }
  framesWritten_ += frames;
}

void WavFileOutput::CloseDevice() {
  if (file_ == nullptr) return;
  bool ok = writeErrno_.load() == 0 && !tooLong_;
  if (!ok) {
    error_ = tooLong_ ? "the recording is too long for a WAV file"
                      : "cannot write " + tempPath_ + ": " + ErrnoText(writeErrno_.load());
  }
  if (ok && (!WriteHeader(static_cast<std::uint64_t>(framesWritten_.load())) ||
             std::fflush(file_) != 0 || fsync(fileno(file_)) != 0)) {
    ok = false;
    error_ = "cannot write " + tempPath_ + ": " + ErrnoText(errno);
  }
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error_ = "cannot write " + tempPath_ + ": " + ErrnoText(errno);
  }
  file_ = nullptr;
  if (ok && std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    ok = false;
    error_ = "cannot rename " + tempPath_ + " to " + path_ + ": " + ErrnoText(errno);
  }
  if (!ok) ::unlink(tempPath_.c_str());
  completed_ = ok;
  tempPath_.clear();
}
