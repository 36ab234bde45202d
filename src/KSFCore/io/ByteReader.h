#pragma once
// Bounds-checked little-endian reading over a block of bytes in memory.
// Every read past the end fails softly: it returns 0 and sets the failed
// flag, so a parser can read a record and check once at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return failed_ ? 0 : size_ - pos_; }
  bool Failed() const { return failed_; }

  void Seek(std::size_t pos) {
    if (pos > size_)
      failed_ = true;
    else
      pos_ = pos;
  }
  void Skip(std::size_t n) { Seek(n <= size_ - pos_ ? pos_ + n : size_ + 1); }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Unsigned(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
  std::uint64_t U64() { return Unsigned(8); }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  float F32() {
    const std::uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double F64() {
    const std::uint64_t bits = U64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Copies n bytes; zero-fills `out` when they are not there.
  void Bytes(void* out, std::size_t n) {
    if (!Have(n)) {
      std::memset(out, 0, n);
      return;
    }
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
  }
  // A NUL-terminated text, the NUL taken too; none (and nothing taken) when
  // no NUL follows before the end.
  std::optional<std::string> CText() {
    const std::size_t left = Remaining();
    const void* nul = std::memchr(data_ + pos_, 0, left);
    if (nul == nullptr) return std::nullopt;
    const auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (data_ + pos_));
    std::string s = Text(n);
    pos_ += 1;
    return s;
  }
  // n raw bytes as a string (for four-letter kinds and fixed text fields).
  std::string Text(std::size_t n) {
    if (!Have(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  bool Have(std::size_t n) {
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      return false;
    }
    return true;
  }
  std::uint64_t Unsigned(std::size_t n) {
    if (!Have(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};
