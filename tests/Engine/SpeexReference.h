#pragma once
// The Speex coder and decoder of the speex package (speexenc, speexdec) as
// the anchors of the decoder's checks and of the decoding benchmark: running
// them, taking the Speex packets out of the Ogg file speexenc writes, and
// building a recording whose channels carry exactly those packets, so that
// what the player decodes can be set against what the reference decoder
// makes of the same bits.
//
// Header-only; every function throws std::runtime_error (with the path or
// program) on failure. One thread at a time.

#include <fcntl.h>
#include <spawn.h>
#include <speex/speex.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "KSFCore/conference/ParticipantChunk.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/frames/FrameIndex.h"
#include "KSFCore/io/ByteWriter.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"

extern char** environ;

namespace speexref {

// What the decoder makes of a 16-bit sample: (2s - 1) / 65535.
inline double ToUnit(double s) {
  return s * 3.0518044e-05 - 1.5259022e-05;
}
// One 16-bit step in those units.
constexpr double kStep = 2.0 / 65535.0;

// The full path of a program on PATH, or empty.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Both reference programs are installed.
inline bool ReferenceToolsPresent() {
  return !FindProgram("speexenc").empty() && !FindProgram("speexdec").empty();
}

struct RunResult {
  int status = -1;          // exit status; 128 + signal when killed
  double cpuSeconds = 0.0;  // user + system time of the child
};

// Runs a program (no shell) with standard input, output and error on
// /dev/null and waits for it; the child's CPU time comes from wait4.
inline RunResult Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(started));
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) == -1) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed for " + argv[0]);
  }
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return r;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A speech-like test signal: a few harmonics of a gliding pitch under a
// syllable envelope, plus a little noise; distinct for every `seed`.
inline std::vector<std::int16_t> Voice(int rate, double seconds, int seed) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> s(n);
  std::uint32_t noise = 12345u + 977u * static_cast<std::uint32_t>(seed);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch =
        110.0 + 35.0 * seed + 40.0 * std::sin(2 * std::numbers::pi * (0.7 + 0.2 * seed) * t);
    phase += 2 * std::numbers::pi * pitch / rate;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(h * phase + seed) / h;
    const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * (3.0 + seed) * t);
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * 0.05;
    s[i] = static_cast<std::int16_t>(std::lround(9000.0 * (envelope * v * 0.5 + hiss)));
  }
  return s;
}

// Mono 16-bit PCM WAV files.
inline void WriteWav16(const std::string& path, int rate, const std::vector<std::int16_t>& s) {
  const auto bytes = static_cast<std::uint32_t>(2 * s.size());
  ByteWriter w;
  w.Text("RIFF").U32(36 + bytes).Text("WAVEfmt ").U32(16);
  w.U16(1).U16(1).U32(static_cast<std::uint32_t>(rate)).U32(2 * static_cast<std::uint32_t>(rate));
  w.U16(2).U16(16).Text("data").U32(bytes);
  for (std::int16_t v : s) w.U16(static_cast<std::uint16_t>(v));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(w.Bytes().data()),
            static_cast<std::streamsize>(w.Size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<std::int16_t> ReadWav16(const std::string& path) {
  const std::vector<std::uint8_t> b = ReadBytes(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(&b[8], "WAVE", 4) != 0) {
    throw std::runtime_error(path + ": not a WAV file");
  }
  bool pcm16 = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = U32(&b[at + 4]);
    const std::size_t body = at + 8;
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && body + 16 <= b.size()) {
      pcm16 = b[body] == 1 && b[body + 1] == 0 && b[body + 2] == 1 && b[body + 14] == 16;
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      if (!pcm16) throw std::runtime_error(path + ": not mono 16-bit PCM");
      // speexdec may leave the size at its upper bound when it cannot seek.
      const std::size_t n = std::min<std::size_t>(size, b.size() - body) / 2;
      std::vector<std::int16_t> s(n);
      for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::int16_t>(b[body + 2 * i] | b[body + 2 * i + 1] << 8);
      }
      return s;
    }
    at = body + size + (size & 1);
  }
  throw std::runtime_error(path + ": no data chunk");
}

// The packets of the Speex stream in an Ogg file: the header packet, then
// (after the comment packet) the audio packets. Only what a file of
// speexenc needs: the first logical stream, packets laced across pages.
struct OggSpeex {
  std::vector<std::uint8_t> header;
  std::vector<std::vector<std::uint8_t>> packets;
  int rate = 0;
  int mode = 0;
  int frameSize = 0;
  int framesPerPacket = 0;
  // Decoded samples speexdec leaves out before its first output sample: the
  // coder's delay that the first audio page's granule position declares,
  // plus the decoder's own look-ahead; none when that page ends the stream.
  std::size_t referenceLead = 0;

  int SamplesPerPacket() const { return frameSize * framesPerPacket; }
  std::size_t LargestPacket() const {
    std::size_t n = 0;
    for (const auto& p : packets) n = std::max(n, p.size());
    return n;
  }

  static OggSpeex Read(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadBytes(path);
    std::vector<std::vector<std::uint8_t>> all;
    std::vector<std::uint8_t> current;
    std::uint32_t serial = 0;
    bool first = true;
    // The page on which the first audio packet ends.
    std::int64_t leadGranule = -1;
    std::size_t leadPackets = 0;
    bool leadEnds = false;
    std::size_t at = 0;
    while (at + 27 <= b.size()) {
      if (std::memcmp(&b[at], "OggS", 4) != 0 || b[at + 4] != 0) {
        throw std::runtime_error(path + ": no Ogg page at " + std::to_string(at));
      }
      const std::uint32_t pageSerial = U32(&b[at + 14]);
      const std::size_t segments = b[at + 26];
      std::size_t body = at + 27 + segments;
      if (body > b.size()) throw std::runtime_error(path + ": page cut short");
      if (first) serial = pageSerial;
      first = false;
      const bool ours = pageSerial == serial;
      const std::size_t before = all.size();
      for (std::size_t s = 0; s < segments; ++s) {
        const std::size_t lace = b[at + 27 + s];
        if (body + lace > b.size()) throw std::runtime_error(path + ": segment cut short");
        if (ours) {
          current.insert(current.end(), b.begin() + static_cast<std::ptrdiff_t>(body),
                         b.begin() + static_cast<std::ptrdiff_t>(body + lace));
          if (lace < 255) all.push_back(std::move(current)), current.clear();
        }
        body += lace;
      }
      if (ours && leadGranule < 0 && all.size() > 2) {
        std::int64_t granule = 0;
        for (int i = 7; i >= 0; --i)
          granule = granule << 8 | b[at + 6 + static_cast<std::size_t>(i)];
        leadGranule = granule;
        leadPackets = all.size() - std::max<std::size_t>(before, 2);
        leadEnds = (b[at + 5] & 4) != 0;
      }
      at = body;
    }
    if (all.size() < 3 || all[0].size() < 80 || std::memcmp(all[0].data(), "Speex   ", 8) != 0) {
      throw std::runtime_error(path + ": not an Ogg Speex file");
    }
    OggSpeex o;
    o.header = all[0];
    o.rate = static_cast<int>(U32(&o.header[36]));
    o.mode = static_cast<int>(U32(&o.header[40]));
    o.frameSize = static_cast<int>(U32(&o.header[56]));
    o.framesPerPacket = static_cast<int>(U32(&o.header[64]));
    o.packets.assign(all.begin() + 2, all.end());
    const std::int64_t delay =
        static_cast<std::int64_t>(leadPackets) * o.SamplesPerPacket() - leadGranule;
    if (!leadEnds && delay > 0) {
      void* decoder = speex_decoder_init(speex_lib_get_mode(o.mode));
      spx_int32_t lookahead = 0;
      if (decoder != nullptr) {
        speex_decoder_ctl(decoder, SPEEX_GET_LOOKAHEAD, &lookahead);
        speex_decoder_destroy(decoder);
      }
      o.referenceLead = static_cast<std::size_t>(delay + lookahead);
    }
    return o;
  }
};

// Codes a WAV file with speexenc at constant bit rate and reads the result.
inline OggSpeex Encode(const std::string& wav, const std::string& spx, bool wideband,
                       int framesPerPacket, int quality = 8) {
  const RunResult r = Run({"speexenc", wideband ? "-w" : "-n", "--quality", std::to_string(quality),
                           "--nframes", std::to_string(framesPerPacket), wav, spx});
  if (r.status != 0) throw std::runtime_error("speexenc failed on " + wav);
  return OggSpeex::Read(spx);
}

// Decodes an Ogg Speex file with speexdec, without the perceptual
// enhancement (which the player does not use either).
inline std::vector<std::int16_t> Decode(const std::string& spx, const std::string& wav) {
  const RunResult r = Run({"speexdec", "--no-enh", spx, wav});
  if (r.status != 0) throw std::runtime_error("speexdec failed on " + spx);
  return ReadWav16(wav);
}

// A recording (version 27.00) whose audio frames carry given packets, each
// padded with zero bytes to the block alignment (the largest packet of all
// channels). The format record's extra bytes are the 16-bit samples per
// packet and the Speex header packet of the first stream given. A
// remote-conference channel can join for a stretch of frames: the frames
// in between carry its block, the others do not.
class PacketRecording {
 public:
  static constexpr int kVersion = 2700;

  // `format` gives the header; channels are added in mask bit order.
  explicit PacketRecording(const OggSpeex& format) : format_(format) {}

  // A channel of the recording's mask, at `bit`; its packets from frame 0.
  void AddChannel(int bit, std::vector<std::vector<std::uint8_t>> packets) {
    channels_.push_back({bit, std::move(packets), 0, 0});
  }
  // A remote participant's channel at `bit` (outside the mask): present in
  // frames [from, from + packets).
  void AddParticipant(int bit, std::vector<std::vector<std::uint8_t>> packets, std::uint64_t from) {
    const std::uint64_t n = packets.size();
    participants_.push_back({bit, std::move(packets), from, from + n});
  }
  // A trailing chunk such as "mark" (payload only).
  void AddTrailing(const std::string& kind, std::vector<std::uint8_t> payload) {
    trailing_.emplace_back(kind, std::move(payload));
  }

  std::size_t BlockAlign() const {
    std::size_t n = 0;
    for (const auto& c : channels_) n = std::max(n, Largest(c.packets));
    for (const auto& c : participants_) n = std::max(n, Largest(c.packets));
    return n;
  }
  std::uint64_t Frames() const {
    std::uint64_t n = 0;
    for (const auto& c : channels_) n = std::max<std::uint64_t>(n, c.packets.size());
    return n;
  }
  std::uint32_t Mask() const {
    std::uint32_t m = 0;
    for (const auto& c : channels_) m |= 1u << c.bit;
    return m;
  }
  std::uint32_t BytesPerSecond() const {
    return static_cast<std::uint32_t>(BlockAlign() * static_cast<std::size_t>(format_.rate) /
                                      static_cast<std::size_t>(format_.SamplesPerPacket()));
  }
  // Data offset of the start of audio frame f.
  std::uint64_t OffsetOf(std::uint64_t f) const {
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < f; ++i) offset += BlocksIn(i) * BlockAlign();
    return offset;
  }

  void Write(const std::string& path) const {
    const std::size_t align = BlockAlign();
    const AudioFormatInfo format = synth::SpeexFormat(
        Mask(), static_cast<std::uint32_t>(format_.rate), static_cast<std::uint16_t>(align),
        BytesPerSecond(), format_.SamplesPerPacket(), format_.header);

    RecordingWriter writer;
    writer.SetVersion(kVersion / 100, kVersion % 100);
    synth::AddFormatChunks(writer, format);

    std::vector<std::uint8_t> data;
    const std::uint64_t frames = Frames();
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (int bit = 0; bit < 32; ++bit) {
        const Stream* s = At(bit, f);
        if (s == nullptr) continue;
        const std::size_t at = data.size();
        data.resize(at + align, 0);
        const std::uint64_t i = f - s->from;
        if (i < s->packets.size()) {
          const auto& p = s->packets[static_cast<std::size_t>(i)];
          std::copy(p.begin(), p.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
    }
    writer.SetDataPayload(std::move(data));

    FrameIndex index;
    index.audioLength = frames * align;
    index.step = 1;
    writer.AddTrailing("tabl", Payload(index.WriteChunk(
                                   kVersion, static_cast<std::uint32_t>(format.ChannelCount()))));
    if (!participants_.empty()) {
      std::vector<ParticipantRecord> records;
      std::uint32_t id = 1;
      for (const Stream& s : participants_) {
        ParticipantRecord r;
        r.id = id++;
        r.hasType = true;
        r.type = 1;
        r.name = "Remote " + std::to_string(s.bit + 1);
        r.audioMask = 1u << s.bit;
        r.channels = {{1u << s.bit, 0, "Remote", {}, {}}};
        const auto samples = [&](std::uint64_t f) {
          return static_cast<std::int64_t>(f) * format_.SamplesPerPacket();
        };
        ParticipantRecord::Phase begin;
        begin.bookmarkId = 1;
        begin.samples = samples(s.from);
        begin.dataOffset = static_cast<std::int64_t>(OffsetOf(s.from));
        begin.type = 1;
        begin.audioMask = 1u << s.bit;
        ParticipantRecord::Phase end;
        end.bookmarkId = 2;
        end.samples = samples(s.to);
        end.dataOffset = static_cast<std::int64_t>(OffsetOf(s.to));
        end.type = 0;
        r.phases = {begin, end};
        records.push_back(std::move(r));
      }
      std::vector<std::uint8_t> chunk;
      if (!ParticipantChunk::Write(records, kVersion, chunk, nullptr) || chunk.empty()) {
        throw std::runtime_error("cannot write the participant records");
      }
      writer.AddTrailing(ParticipantChunk::kKind, Payload(chunk));
    }
    for (const auto& [kind, payload] : trailing_) writer.AddTrailing(kind, payload);
    std::string error;
    if (!writer.WriteFile(path, &error)) throw std::runtime_error(path + ": " + error);
  }

 private:
  struct Stream {
    int bit = 0;
    std::vector<std::vector<std::uint8_t>> packets;
    std::uint64_t from = 0;  // participants: the frames [from, to)
    std::uint64_t to = 0;
  };

  static std::size_t Largest(const std::vector<std::vector<std::uint8_t>>& packets) {
    std::size_t n = 0;
    for (const auto& p : packets) n = std::max(n, p.size());
    return n;
  }
  static std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& chunkBytes) {
    const std::uint8_t* begin = chunk::Payload(chunkBytes.data());
    return {begin, begin + chunk::PayloadSize(chunkBytes.size())};
  }
  // The stream whose block frame f carries at `bit`, or null.
  const Stream* At(int bit, std::uint64_t f) const {
    for (const Stream& s : channels_) {
      if (s.bit == bit) return &s;
    }
    for (const Stream& s : participants_) {
      if (s.bit == bit && f >= s.from && f < s.to) return &s;
    }
    return nullptr;
  }
  std::uint64_t BlocksIn(std::uint64_t f) const {
    std::uint64_t n = 0;
    for (int bit = 0; bit < 32; ++bit) n += At(bit, f) != nullptr;
    return n;
  }

  OggSpeex format_;
  std::vector<Stream> channels_;
  std::vector<Stream> participants_;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> trailing_;
};

}  // namespace speexref
