#pragma once
// The frame around every chunk: kind, "#bgn", a 32-bit 0, payload, kind,
// "#end". The directory records the whole chunk: payload + 20 bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace chunk {

inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr std::size_t kEnvelopeBytes = 20;

// The payload of a whole chunk (empty for chunks of 20 bytes or less).
inline const std::uint8_t* Payload(const std::uint8_t* chunk) { return chunk + kHeaderBytes; }
inline std::size_t PayloadSize(std::size_t chunkSize) {
  return chunkSize > kEnvelopeBytes ? chunkSize - kEnvelopeBytes : 0;
}

// Frames a payload as a chunk of the given four-letter kind.
std::vector<std::uint8_t> Wrap(std::string_view kind, const std::uint8_t* payload,
                               std::size_t size);
inline std::vector<std::uint8_t> Wrap(std::string_view kind,
                                      const std::vector<std::uint8_t>& payload) {
  return Wrap(kind, payload.data(), payload.size());
}

}  // namespace chunk
