/*
 * Builds a little-endian byte image in a vector that only grows: each numeric writer appends its
 * bytes lowest first and returns the writer, so calls chain. A size known only later is written as
 * a placeholder, then filled in with PatchU32 at a position read from Size() beforehand.
 */
#pragma once
// Little-endian writing into a growing byte vector.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

class ByteWriter {
 public:
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

  ByteWriter& U8(std::uint8_t v) { return Unsigned(v, 1); }
  ByteWriter& U16(std::uint16_t v) { return Unsigned(v, 2); }
  ByteWriter& U32(std::uint32_t v) { return Unsigned(v, 4); }
  ByteWriter& U64(std::uint64_t v) { return Unsigned(v, 8); }
  ByteWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  ByteWriter& I64(std::int64_t v) { return U64(static_cast<std::uint64_t>(v)); }
  // Writes the float's bit pattern unchanged: 1.0f goes out as 00 00 80 3F.
  ByteWriter& F32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return U32(bits);
  }
  ByteWriter& F64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return U64(bits);
  }
  ByteWriter& Raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  ByteWriter& Text(std::string_view s) { return Raw(s.data(), s.size()); }
  // Text cut or zero-padded to exactly n bytes.
  ByteWriter& FixedText(std::string_view s, std::size_t n) {
    // For abc and n 5 this writes abc and two zero bytes; for n 2 it writes only ab.
    const std::size_t k = s.size() < n ? s.size() : n;
    Raw(s.data(), k);
    bytes_.insert(bytes_.end(), n - k, 0);
    return *this;
  }
  // Overwrites 4 bytes at pos (for sizes known only later).
  void PatchU32(std::size_t pos, std::uint32_t v) {
    // pos + 4 must not pass Size(): the vector is indexed, not grown.
    for (int i = 0; i < 4; ++i) bytes_[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

 private:
  ByteWriter& Unsigned(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }

  std::vector<std::uint8_t> bytes_;
};
