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

AudioFormatInfo DefaultFormat(std::uint32_t channelMask) {
  AudioFormatInfo format;
  format.channelMask = channelMask;
  AudioFormatInfo::WaveFields fields{};
  fields.formatTag = AudioFormatInfo::kTagSpeex;
  fields.channels = static_cast<std::uint16_t>(format.ChannelCount());
  fields.samplesPerSec = 16000;
  fields.blockAlign = 38;
  fields.avgBytesPerSec = 1900;  // 50 blocks of 38 bytes a second, per channel
  format.formatRecord = AudioFormatInfo::BuildRecord(fields, {});
  format.formatName = "Speex";
  for (int i = 0; i < format.ChannelCount(); ++i) {
    format.channels.push_back({"Mic " + std::to_string(i + 1), {}, {}});
  }
  return format;
}

void AddFormatChunks(RecordingWriter& writer, const AudioFormatInfo& format, MetaChunk meta,
                     bool withOlderMeta) {
  const int version = writer.Version();
  meta.audio = format;
  if (version >= MetaChunk::kTreeVersion) {
    writer.AddLeading("meta", PayloadOf(meta.BuildChunk(version).value_or(
                                  std::vector<std::uint8_t>(chunk::kEnvelopeBytes))));
    return;
  }
  writer.AddLeading("wfmt", format.formatRecord);
  writer.AddLeading("chnl", format.BuildChnlPayload(version));
  if (version >= 500) writer.AddLeading("crpt", meta.protection.BuildCrptPayload());
  if (withOlderMeta) {
    writer.AddLeading("meta", PayloadOf(meta.BuildChunk(version).value_or(
                                  std::vector<std::uint8_t>(chunk::kEnvelopeBytes))));
  }
}

}  // namespace synth
