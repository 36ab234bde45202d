#include "ksf-synth/RecordingSynth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "KSFCore/ByteWriter.h"
#include "KSFCore/ChunkEnvelope.h"
#include "KSFCore/FrameIndex.h"
#include "KSFCore/MetaChunk.h"
#include "KSFCore/VideoStreamDesc.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/TestCard.h"
#include "ksf-synth/WavInput.h"

namespace {

// A fault in the description against the version or the inputs.
struct SynthError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& chunkBytes) {
  const std::uint8_t* begin = chunk::Payload(chunkBytes.data());
  return {begin, begin + chunk::PayloadSize(chunkBytes.size())};
}

std::string VersionText(int v) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", v / 100, v % 100);
  return text;
}

void NeedVersion(int version, int from, const std::string& what) {
  if (version < from) {
    throw SynthError(what + " cannot be written below version " + VersionText(from) +
                     " (this file is " + VersionText(version) + ")");
  }
}

// The 40-byte bitmap information header of a stream: 24-bit pictures of
// its size, compression = the FourCC.
std::vector<std::uint8_t> BitmapHeader(const VideoEncoder::Settings& s) {
  ByteWriter w;
  w.U32(40).I32(s.width).I32(s.height).U16(1).U16(24).U32(VideoEncoder::FourCC(s.codec));
  w.U32(static_cast<std::uint32_t>(s.width) * static_cast<std::uint32_t>(s.height) * 3);
  w.U32(0).U32(0).U32(0).U32(0);
  return w.Bytes();
}

// One unit of the payload other than an audio frame.
struct Unit {
  double time = 0;
  int order = 0;  // ties: records in list order, then video streams by number
  const RecordingSynth::Record* record = nullptr;
  int stream = -1;           // video: the stream's position
  std::int64_t picture = 0;  // video: the picture number
};

// Everything the payload producer needs, computed once by Apply.
struct Plan {
  int version = 0;
  std::size_t blockAlign = 0;
  int samplesPerPacket = 0;
  int sampleRate = 0;
  std::uint64_t frames = 0;
  std::vector<std::vector<std::uint8_t>> packets;  // per channel, whole packets
  std::vector<RecordingSynth::Record> records;
  std::vector<RecordingSynth::VideoStream> video;
  std::uint8_t indexStep = 0;
  std::uint32_t channelCount = 0;
  FrameIndex index;  // A, B and checksum for the binary form

  // The audio frame whose time span holds t (frames at or past the end: the
  // end).
  std::uint64_t FrameAt(double t) const {
    const double f = std::floor(t * sampleRate / samplesPerPacket + 1e-9);
    if (f <= 0) return 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(f), frames);
  }
  double Seconds() const { return double(frames) * samplesPerPacket / sampleRate; }
  std::int64_t Pictures(const RecordingSynth::VideoStream& s) const {
    return static_cast<std::int64_t>(std::ceil(Seconds() * s.coding.fps - 1e-9));
  }
};

std::vector<std::uint8_t> RecordBytes(const RecordingSynth::Record& r) {
  using Kind = RecordingSynth::Record::Kind;
  ByteWriter w;
  switch (r.kind) {
    case Kind::kMarker:
      w.Text("audi#mrk");
      break;
    case Kind::kCropMarker:
      w.Text("audi#crp");
      break;
    case Kind::kAttachment:
      // "attx#bgn", total length (64-bit), the file name NUL-terminated,
      // the contents, "attx#end".
      w.Text("attx#bgn").U64(8 + 8 + r.name.size() + 1 + r.payload.size() + 8);
      w.Text(r.name).U8(0).Raw(r.payload.data(), r.payload.size()).Text("attx#end");
      break;
    case Kind::kConferenceStart:
    case Kind::kConferenceStop:
      w.Text(r.kind == Kind::kConferenceStart ? "ptch#str" : "ptch#stp");
      w.U32(static_cast<std::uint32_t>(r.payload.size())).Raw(r.payload.data(), r.payload.size());
      break;
  }
  return w.Bytes();
}

// A video frame record for the version:
//   0 "cadr#bgn" | 8 total length S (32-bit) | 12 .. H1: the picture number
//   (32-bit) and its time in ms (32-bit), zeros up to H1 | H1 key-frame flag
//   | H1+1 encrypted flag (from 5.00) | H1+2 stream number (from 10.00) |
//   H1+3 16-bit value (from 17.00) | H2-4 picture length Z | H2 picture |
//   H2+Z "cadr#end".
std::vector<std::uint8_t> VideoRecord(int version, const VideoEncoder::Packet& packet,
                                      bool encrypted, std::uint8_t stream, std::uint16_t value,
                                      std::int64_t picture, double time) {
  const std::size_t h1 = version < RecordingSynth::kShortRecordHeaderVersion ? 34 : 20;
  ByteWriter w;
  w.Text("cadr#bgn").U32(0);
  w.U32(static_cast<std::uint32_t>(picture))
      .U32(static_cast<std::uint32_t>(std::llround(time * 1000)));
  while (w.Size() < h1) w.U8(0);
  w.U8(packet.key ? 1 : 0);
  if (version >= RecordingSynth::kEncryptedFlagVersion) w.U8(encrypted ? 1 : 0);
  if (version >= RecordingSynth::kStreamNumberVersion) w.U8(stream);
  if (version >= RecordingSynth::kDecoderValueVersion) w.U16(value);
  w.U32(static_cast<std::uint32_t>(packet.bytes.size()));
  w.Raw(packet.bytes.data(), packet.bytes.size()).Text("cadr#end");
  w.PatchU32(8, static_cast<std::uint32_t>(w.Size()));
  return w.Bytes();
}

bool Produce(const Plan& plan, RecordingWriter::PayloadOut& out,
             std::vector<RecordingWriter::Chunk>& late, std::string* error) {
  try {
    std::vector<std::unique_ptr<VideoEncoder>> encoders;
    std::vector<TestCard> cards;
    for (const RecordingSynth::VideoStream& s : plan.video) {
      encoders.push_back(std::make_unique<VideoEncoder>(s.coding));
      cards.emplace_back(s.coding.width, s.coding.height);
    }
    std::vector<std::int64_t> nextPicture(plan.video.size(), 0);
    std::vector<std::int64_t> pictures;
    for (const auto& s : plan.video) pictures.push_back(plan.Pictures(s));

    FrameIndex index = plan.index;
    index.step = plan.indexStep;
    std::uint32_t nextEntry = 1;  // entries at STEP, 2 STEP, ... seconds
    auto entryFrame = [&](std::uint32_t i) {
      return static_cast<std::uint64_t>(
          std::ceil(double(i) * plan.indexStep * plan.sampleRate / plan.samplesPerPacket - 1e-9));
    };

    std::size_t nextRecord = 0;
    std::vector<std::uint8_t> frame(plan.blockAlign * plan.packets.size());
    std::vector<Unit> units;
    for (std::uint64_t f = 0; f <= plan.frames; ++f) {
      // The records and pictures of this frame's time span, in time order.
      units.clear();
      while (nextRecord < plan.records.size() && plan.FrameAt(plan.records[nextRecord].time) == f) {
        units.push_back(
            {plan.records[nextRecord].time, int(nextRecord), &plan.records[nextRecord]});
        ++nextRecord;
      }
      for (std::size_t s = 0; s < plan.video.size(); ++s) {
        const int fps = plan.video[s].coding.fps;
        while (nextPicture[s] < pictures[s] && plan.FrameAt(double(nextPicture[s]) / fps) == f) {
          Unit u;
          u.time = double(nextPicture[s]) / fps;
          u.order = int(plan.records.size() + s);
          u.stream = int(s);
          u.picture = nextPicture[s]++;
          units.push_back(u);
        }
      }
      std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
        return a.time < b.time || (a.time == b.time && a.order < b.order);
      });
      for (const Unit& u : units) {
        if (u.record != nullptr) {
          out.Write(RecordBytes(*u.record));
          continue;
        }
        const RecordingSynth::VideoStream& s = plan.video[std::size_t(u.stream)];
        const VideoEncoder::Packet packet = encoders[std::size_t(u.stream)]->Encode(
            cards[std::size_t(u.stream)].Draw(u.picture, u.time), u.picture);
        out.Write(VideoRecord(plan.version, packet, s.encryptedKeyFrames.count(u.picture) != 0,
                              static_cast<std::uint8_t>(u.stream), s.decoderValue, u.picture,
                              u.time));
      }
      if (f == plan.frames) break;

      if (plan.indexStep != 0 && f == entryFrame(nextEntry)) {
        const auto ms = static_cast<std::uint32_t>(
            std::llround(double(f) * plan.samplesPerPacket * 1000.0 / plan.sampleRate));
        index.entries.push_back({ms, out.Written()});
        while (entryFrame(nextEntry) <= f) ++nextEntry;
      }
      for (std::size_t c = 0; c < plan.packets.size(); ++c) {
        const std::vector<std::uint8_t>& coded = plan.packets[c];
        const std::size_t count = coded.size() / plan.blockAlign;
        const std::size_t at = static_cast<std::size_t>(f % count) * plan.blockAlign;
        std::copy_n(coded.begin() + std::ptrdiff_t(at), plan.blockAlign,
                    frame.begin() + std::ptrdiff_t(c * plan.blockAlign));
      }
      out.Write(frame);
    }

    if (plan.indexStep != 0 && plan.version >= RecordingSynth::kRecordsVersion) {
      index.audioLength = plan.frames * plan.blockAlign;
      const std::vector<std::uint8_t> tabl = index.WriteChunk(plan.version, plan.channelCount);
      if (tabl.empty()) throw SynthError("cannot build the frame index");
      RecordingWriter::Chunk c;
      c.kind = "tabl";
      c.payload = PayloadOf(tabl);
      late.push_back(std::move(c));
    }
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace

std::uint32_t RecordingSynth::EffectiveMask() const {
  if (channelMask != 0) return channelMask;
  if (channels.empty()) return 0x3;
  return channels.size() >= 32 ? 0xFFFFFFFFu : (1u << channels.size()) - 1;
}

bool RecordingSynth::Apply(RecordingWriter& writer, std::string* error) const {
  try {
    const int version = writer.Version();
    const std::uint32_t mask = EffectiveMask();
    const int count = std::popcount(mask);
    if (!channels.empty() && channels.size() != std::size_t(count)) {
      throw SynthError("the channel mask has " + std::to_string(count) + " channels, the list " +
                       std::to_string(channels.size()));
    }

    const SpeexChannelEncoder coder(speex);
    AudioFormatInfo format = synth::SpeexFormat(coder, mask);
    for (std::size_t i = 0; i < channels.size(); ++i) {
      format.channels[i] = channels[i].desc;
      // Roles have a place in the tree only from 24.00.
      if (version < kRoleVersion) format.channels[i].role.clear();
    }

    // Video streams: their descriptors, and what the version's frame
    // records can carry.
    if (video.size() > VideoStreamDesc::kMaxStreams) {
      throw SynthError("at most " + std::to_string(VideoStreamDesc::kMaxStreams) +
                       " video streams");
    }
    MetaChunk meta;
    meta.properties = properties;
    for (std::size_t i = 0; i < video.size(); ++i) {
      const VideoStream& s = video[i];
      const std::string what = "video stream " + std::to_string(i);
      NeedVersion(version, kRecordsVersion, "video");
      if (i > 0) NeedVersion(version, kStreamNumberVersion, "a second video stream");
      if (s.conference) NeedVersion(version, kConferenceVersion, "a remote-conference stream");
      if (!s.encryptedKeyFrames.empty()) {
        NeedVersion(version, kEncryptedFlagVersion, "an encrypted frame");
      }
      if (s.coding.fps < 1 || s.coding.keyInterval < 1) {
        throw SynthError(what + ": frame rate and key interval must be at least 1");
      }
      for (const std::int64_t k : s.encryptedKeyFrames) {
        if (k < 0 || k % s.coding.keyInterval != 0) {
          throw SynthError(what + ": picture " + std::to_string(k) + " is not a key frame");
        }
      }
      TestCard card(s.coding.width, s.coding.height);  // checks the size
      VideoStreamDesc desc;
      desc.width = s.coding.width;
      desc.height = s.coding.height;
      desc.fourCC = VideoEncoder::FourCC(s.coding.codec);
      desc.bitsPerPixel = 24;
      desc.quality = s.quality;
      desc.frameRate = s.coding.fps;
      desc.remoteConference = s.conference;
      desc.formatBlock = BitmapHeader(s.coding);
      const std::vector<std::uint8_t> codecData = VideoEncoder::CodecData(s.coding);
      desc.formatBlock.insert(desc.formatBlock.end(), codecData.begin(), codecData.end());
      desc.codecName = VideoEncoder::CodecName(s.coding.codec);
      desc.sourceName = s.name;
      meta.streams.push_back(std::move(desc));
    }

    if (writeFormat) {
      RecordingWriter generated;
      generated.SetVersion(writer.Major(), writer.Minor());
      synth::AddFormatChunks(generated, format, std::move(meta), olderMeta);
      for (const RecordingWriter::Chunk& c : generated.LeadingChunks()) {
        if (!writer.HasChunk(c.kind, c.index)) writer.AddLeading(c.kind, c.payload, c.index);
      }
    } else if (!video.empty()) {
      throw SynthError("video streams need the format chunks (\"format\" is false)");
    }

    if (!sessions.Empty()) {
      NeedVersion(version, kSessionsVersion, "sessions");
      std::vector<std::uint8_t> rinf;
      COneErrInfo rec;
      if (!sessions.Write(version, rinf, &rec)) throw SynthError("sessions: " + rec.GetExt());
      writer.AddTrailing("rinf", PayloadOf(rinf));
    }
    if (!signatures.Empty()) {
      NeedVersion(version, kSessionsVersion, "signatures");
      std::vector<std::uint8_t> sign;
      COneErrInfo rec;
      if (!signatures.Write(version, sign, &rec) || sign.empty()) {
        throw SynthError(
            "signatures: this version's form cannot carry them (below 22.00 it needs a data and "
            "a tail part with certificate 1)" +
            (rec.GetExt().empty() ? std::string() : ": " + rec.GetExt()));
      }
      writer.AddTrailing("sign", PayloadOf(sign));
    }

    const bool anyInput = std::any_of(channels.begin(), channels.end(),
                                      [](const Channel& c) { return !c.input.empty(); });
    if (!audio && !anyInput) {
      if (!records.empty() || !video.empty()) {
        throw SynthError("records and video need the audio (\"audio\")");
      }
      return true;
    }
    if (!writer.Data().payload.empty()) {
      throw SynthError("the data payload is given and also synthesised from the audio");
    }

    auto plan = std::make_shared<Plan>();
    plan->version = version;
    plan->blockAlign = coder.BlockAlign();
    plan->samplesPerPacket = coder.SamplesPerPacket();
    plan->sampleRate = coder.SampleRate();
    plan->channelCount = static_cast<std::uint32_t>(count);
    plan->indexStep = indexStep;
    plan->video = video;

    // Each channel is coded once; silence for channels without an input.
    std::uint64_t longest = 0;
    for (int c = 0; c < count; ++c) {
      std::vector<std::int16_t> samples;
      const std::string input =
          std::size_t(c) < channels.size() ? channels[std::size_t(c)].input : std::string();
      if (!input.empty()) {
        std::filesystem::path path(input);
        if (path.is_relative() && !inputFolder.empty()) path = inputFolder / path;
        WavInput wav;
        std::string why;
        if (!wav.Read(path.string(), &why)) throw SynthError(why);
        if (wav.sampleRate != std::uint32_t(coder.SampleRate())) {
          throw SynthError(path.string() + ": the sample rate is " +
                           std::to_string(wav.sampleRate) + " Hz, the Speex mode needs " +
                           std::to_string(coder.SampleRate()) +
                           " Hz (resample it first, e.g. sox IN -r " +
                           std::to_string(coder.SampleRate()) + " OUT)");
        }
        if (wav.samples.empty()) throw SynthError(path.string() + ": no samples");
        samples = std::move(wav.samples);
      } else {
        samples.assign(std::size_t(coder.SamplesPerPacket()), 0);
      }
      plan->packets.push_back(coder.Encode(samples));
      if (!input.empty()) {
        longest = std::max<std::uint64_t>(longest, plan->packets.back().size() / plan->blockAlign);
      }
    }
    if (duration) {
      if (!(*duration > 0) || *duration > 1e7) throw SynthError("duration: out of range");
      plan->frames = static_cast<std::uint64_t>(
          std::ceil(*duration * coder.SampleRate() / coder.SamplesPerPacket() - 1e-9));
    } else if (longest == 0) {
      throw SynthError("no input gives the audio a length: give a duration");
    } else {
      plan->frames = longest;
    }

    for (const Record& r : records) {
      if (!(r.time >= 0) || r.time > plan->Seconds()) {
        throw SynthError("a record's time is outside the recording (0.." +
                         std::to_string(plan->Seconds()) + " s)");
      }
      if (r.kind != Record::Kind::kAttachment) NeedVersion(version, kRecordsVersion, "markers");
      if (r.kind == Record::Kind::kConferenceStart || r.kind == Record::Kind::kConferenceStop) {
        NeedVersion(version, kConferenceVersion, "remote-conference records");
      }
    }
    plan->records = records;
    std::stable_sort(plan->records.begin(), plan->records.end(),
                     [](const Record& a, const Record& b) { return a.time < b.time; });
    // Below 21.00 the binary index carries the container's A, B and checksum.
    if (version < 2100) {
      const auto& tail = writer.Tail();
      plan->index.tailA = tail[0];
      plan->index.tailB = tail[1];
      plan->index.checksum = tail[2];
    }

    writer.SetDataProducer([plan](RecordingWriter::PayloadOut& out,
                                  std::vector<RecordingWriter::Chunk>& late,
                                  std::string* why) { return Produce(*plan, out, late, why); });
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}
