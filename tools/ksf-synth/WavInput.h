#pragma once
// Reads a channel's input: a RIFF WAVE file of 16-bit PCM, one channel.
// Other sample formats, more channels or another rate are the caller's to
// convert beforehand (for example with sox). A plain value; any thread.

#include <cstdint>
#include <string>
#include <vector>

class WavInput {
 public:
  std::uint32_t sampleRate = 0;
  std::vector<std::int16_t> samples;

  // Reads path. On failure fills *error with what is wrong (naming the
  // file) and returns false; *this is then unchanged.
  bool Read(const std::string& path, std::string* error);
  // The same on bytes already in memory; `name` only appears in errors.
  bool Parse(const std::uint8_t* bytes, std::size_t size, const std::string& name,
             std::string* error);
};
