#pragma once
// Minimal WAV reading and writing for the benchmarks: 16-bit PCM or 32-bit
// float, any channel count on reading (mixed down to mono), mono 16-bit on
// writing. Throws std::runtime_error with the path on any failure.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct WavFile {
  std::int32_t rate = 0;
  std::vector<float> samples;  // mono, nominally −1…+1

  static WavFile Read(const std::string& path);
  void Write(const std::string& path) const;

  // Streaming output to an open file: a header for `dataBytes` of mono
  // 16-bit samples (rewrite it at the end with the real size), then blocks
  // of samples.
  static void WriteHeader(std::FILE* f, std::int32_t rate, std::uint32_t dataBytes);
  static void AppendPcm16(std::FILE* f, const float* samples, std::size_t n);

  // The input of a benchmark program given as --wav=PATH: read from the
  // command line, which keeps only the other arguments (for the benchmark
  // library) in *rest. Empty when it is not given (the usage is printed).
  static std::string PathArgument(int argc, char** argv, std::vector<char*>* rest);
};
