#include "ksf-synth/FormatChunks.h"

#include <string>

#include "KSFCore/ChunkEnvelope.h"

namespace synth {

namespace {

std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& chunkBytes) {
  const std::size_t size = chunk::PayloadSize(chunkBytes.size());
  const std::uint8_t* begin = chunk::Payload(chunkBytes.data());
  return {begin, begin + size};
}

}  // namespace

std::vector<std::uint8_t> SpeexExtraBytes(const SpeexChannelEncoder& coder) {
  const auto samples = static_cast<std::uint16_t>(coder.SamplesPerPacket());
  std::vector<std::uint8_t> extra{static_cast<std::uint8_t>(samples),
                                  static_cast<std::uint8_t>(samples >> 8)};
  const std::vector<std::uint8_t> header = coder.HeaderPacket();
  extra.insert(extra.end(), header.begin(), header.end());
  return extra;
}

AudioFormatInfo SpeexFormat(const SpeexChannelEncoder& coder, std::uint32_t channelMask) {
  AudioFormatInfo format;
  format.channelMask = channelMask;
  const std::vector<std::uint8_t> extra = SpeexExtraBytes(coder);
  AudioFormatInfo::WaveFields fields{};
  fields.formatTag = AudioFormatInfo::kTagSpeex;
  fields.channels = static_cast<std::uint16_t>(format.ChannelCount());
  fields.samplesPerSec = static_cast<std::uint32_t>(coder.SampleRate());
  fields.blockAlign = static_cast<std::uint16_t>(coder.BlockAlign());
  fields.avgBytesPerSec = coder.BytesPerSecond();
  fields.bitsPerSample = 16;
  fields.extraSize = static_cast<std::uint16_t>(extra.size());
  format.formatRecord = AudioFormatInfo::BuildRecord(fields, extra);
  format.formatName = "Speex";
  for (int i = 0; i < format.ChannelCount(); ++i) {
    format.channels.push_back({"Mic " + std::to_string(i + 1), {}, {}});
  }
  return format;
}

AudioFormatInfo DefaultFormat(std::uint32_t channelMask) {
  return SpeexFormat(SpeexChannelEncoder(SpeexChannelEncoder::Settings{}), channelMask);
}

const NotesConfig& NotesOrDefault(const NotesConfig* given) {
  if (given != nullptr) return *given;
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
    if (version >= 1800 && meta.notesConfig.empty() && notes.dock) {
      meta.notesConfig = DockNota::BuildBinary(*notes.dock).value_or(std::vector<std::uint8_t>{});
    }
    writer.AddLeading("meta",
                      PayloadOf(meta.BuildChunk(version, notes.Writer())
                                    .value_or(std::vector<std::uint8_t>(chunk::kEnvelopeBytes))));
  }
}

}  // namespace synth
