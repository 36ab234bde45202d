#include "ksf-synth/WavInput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

bool WavInput::Read(const std::string& path, std::string* error) {
  auto fail = [&](int err) {
    if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(err);
    return false;
  };
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
  if (!f) return fail(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (std::ferror(f.get()) != 0) return fail(errno != 0 ? errno : EIO);
  return Parse(bytes.data(), bytes.size(), path, error);
}

bool WavInput::Parse(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                     std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = name + ": " + what;
    return false;
  };
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    return fail("not a RIFF WAVE file");
  }
  // Sub-chunks: 4-letter id, 32-bit size, data padded to an even length.
  const std::uint8_t* fmt = nullptr;
  std::uint32_t fmtSize = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t dataSize = 0;
  std::size_t at = 12;
  while (at + 8 <= size) {
    const std::uint8_t* id = bytes + at;
    const std::uint32_t len = U32(bytes + at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = size - body;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (len > available) return fail("the \"fmt \" chunk runs past the end of the file");
      fmt = bytes + body;
      fmtSize = len;
    } else if (std::memcmp(id, "data", 4) == 0) {
      // Writers that stream may leave the size open (0 or all ones): take
      // what is there, whole samples only.
      data = bytes + body;
      dataSize = len <= available && len != 0 ? len : static_cast<std::uint32_t>(available);
      if (dataSize != len && len != 0 && len != 0xFFFFFFFFu) {
        return fail("the \"data\" chunk runs past the end of the file");
      }
      break;
    }
    if (len > available) break;
    at = body + len + (len & 1);
  }
  if (fmt == nullptr) return fail("no \"fmt \" chunk");
  if (fmtSize < 16) return fail("the \"fmt \" chunk is too short");
  if (data == nullptr) return fail("no \"data\" chunk");
  std::uint16_t tag = U16(fmt);
  // The extensible form names its real format in the sub-format's first two bytes.
  if (tag == 0xFFFE && fmtSize >= 26) tag = U16(fmt + 24);
  const std::uint16_t channels = U16(fmt + 2);
  const std::uint32_t rate = U32(fmt + 4);
  const std::uint16_t bits = U16(fmt + 14);
  if (tag != 1 || bits != 16) {
    return fail("expected 16-bit PCM (format tag " + std::to_string(tag) + ", " +
                std::to_string(bits) + " bits); convert it first, e.g. sox IN -b 16 -e signed OUT");
  }
  if (channels != 1) {
    return fail("expected one channel, found " + std::to_string(channels) +
                "; give each recorded channel its own file");
  }
  if (rate == 0) return fail("the sample rate is 0");
  sampleRate = rate;
  samples.resize(dataSize / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(U16(data + 2 * i));
  }
  return true;
}
