/*
 * Builds the leading format chunks of a synthesised recording from typed values. The Speex helpers
 * pack the coder's figures into a WAVE-style format record, whose extra bytes hold the
 * samples-per-packet count followed by the header packet. AddFormatChunks then writes, by the
 * writer's version, either a single "meta" tree or the older set of separate chunks. It uses
 * NotesOrDefault's shared default notes configuration when the caller gives none.
 */
#include "ksf-synth/FormatChunks.h"

#include <algorithm>
#include <string>

#include "KSFCore/container/ChunkEnvelope.h"

namespace synth {

namespace {

// Strips the envelope from a chunk built by a library writer, so that only its payload goes to the
// RecordingWriter.
std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& chunkBytes) {
  const std::size_t size = chunk::PayloadSize(chunkBytes.size());
  const std::uint8_t* begin = chunk::Payload(chunkBytes.data());
  return {begin, begin + size};
}

}  // namespace

std::vector<std::uint8_t> SpeexExtraBytes(int samplesPerPacket,
                                          const std::vector<std::uint8_t>& header) {
  const auto samples = static_cast<std::uint16_t>(samplesPerPacket);
  std::vector<std::uint8_t> extra(2 + header.size());
  // Little-endian: 160 samples per packet gives the bytes 0xA0 then 0x00; counts above 65535 have
  // already lost their high bits in the cast above.
  extra[0] = static_cast<std::uint8_t>(samples);
  extra[1] = static_cast<std::uint8_t>(samples >> 8);
  std::copy(header.begin(), header.end(), extra.begin() + 2);
  return extra;
}

std::vector<std::uint8_t> SpeexExtraBytes(const SpeexChannelEncoder& coder) {
  return SpeexExtraBytes(coder.SamplesPerPacket(), coder.HeaderPacket());
}

AudioFormatInfo SpeexFormat(std::uint32_t channelMask, std::uint32_t rate, std::uint16_t blockAlign,
                            std::uint32_t bytesPerSecond, int samplesPerPacket,
                            const std::vector<std::uint8_t>& header) {
  AudioFormatInfo format;
  format.channelMask = channelMask;
  const std::vector<std::uint8_t> extra = SpeexExtraBytes(samplesPerPacket, header);
  AudioFormatInfo::WaveFields fields{};
  fields.formatTag = AudioFormatInfo::kTagSpeex;
  // ChannelCount is taken after channelMask is assigned, so that assignment must come first; mask
  // 0x3 gives two channels, named "Mic 1" and "Mic 2" below.
  fields.channels = static_cast<std::uint16_t>(format.ChannelCount());
  fields.samplesPerSec = rate;
  fields.blockAlign = blockAlign;
  fields.avgBytesPerSec = bytesPerSecond;
  fields.bitsPerSample = 16;
  fields.extraSize = static_cast<std::uint16_t>(extra.size());
  format.formatRecord = AudioFormatInfo::BuildRecord(fields, extra);
  format.formatName = "Speex";
  for (int i = 0; i < format.ChannelCount(); ++i) {
    format.channels.push_back({"Mic " + std::to_string(i + 1), {}, {}});
  }
  return format;
}

AudioFormatInfo SpeexFormat(const SpeexChannelEncoder& coder, std::uint32_t channelMask) {
  return SpeexFormat(channelMask, static_cast<std::uint32_t>(coder.SampleRate()),
                     static_cast<std::uint16_t>(coder.BlockAlign()), coder.BytesPerSecond(),
                     coder.SamplesPerPacket(), coder.HeaderPacket());
}

AudioFormatInfo DefaultFormat(std::uint32_t channelMask) {
  return SpeexFormat(SpeexChannelEncoder(SpeexChannelEncoder::Settings{}), channelMask);
}

const NotesConfig& NotesOrDefault(const NotesConfig* given) {
  if (given != nullptr) return *given;
  // Built once on first use and returned to every later call without a configuration; its docket
  // template carries version 1.
  static const NotesConfig fallback = [] {
    NotesConfig n;
    n.dock = DockNota::Config{};
    n.dock->version = 1;
    return n;
  }();
  return fallback;
}

void AddFormatChunks(RecordingWriter& writer, const AudioFormatInfo& format, MetaChunk meta,
                     bool withOlderMeta, const NotesConfig* notesConfig) {
  const int version = writer.Version();
  meta.audio = format;
  const NotesConfig& notes = NotesOrDefault(notesConfig);
  // From the tree version on, everything goes into one "meta" chunk and the separate chunks below
  // are not written; a failed build falls back to a zeroed buffer of envelope size, so PayloadOf
  // still has an envelope to strip.
  if (version >= MetaChunk::kTreeVersion) {
    writer.AddLeading("meta",
                      PayloadOf(meta.BuildChunk(version, notes.Writer())
                                    .value_or(std::vector<std::uint8_t>(chunk::kEnvelopeBytes))));
    return;
  }
  writer.AddLeading("wfmt", format.formatRecord);
  writer.AddLeading("chnl", format.BuildChnlPayload(version));
  if (version >= 500) writer.AddLeading("crpt", meta.protection.BuildCrptPayload());
  for (std::size_t i = 0; i < meta.streams.size(); ++i) {
    writer.AddLeading("vdeo", meta.streams[i].BuildVdeoPayload(version),
                      static_cast<std::uint32_t>(i));
  }
  if (withOlderMeta) {
    // The docket template is converted into the binary notes field only when meta does not already
    // carry one, so bytes given by the caller are kept.
    if (version >= 1800 && meta.notesConfig.empty() && notes.dock) {
      meta.notesConfig = DockNota::BuildBinary(*notes.dock).value_or(std::vector<std::uint8_t>{});
    }
    writer.AddLeading("meta",
                      PayloadOf(meta.BuildChunk(version, notes.Writer())
                                    .value_or(std::vector<std::uint8_t>(chunk::kEnvelopeBytes))));
  }
}

}  // namespace synth
