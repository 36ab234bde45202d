/*
 * Keeps a recording's WAVE format record and its channel mask, names and descriptions. It reads
 * and builds them as "wfmt" and "chnl" chunks, and checks the record when a recording opens.
 * ParseFields reads the fixed 18 bytes with missing bytes as zero. DescribeRecord turns them into
 * the log text, and LoadFormat checks length and fields, clamps the extra size and copies
 * everything into a LoadedFormat. List entries belong to set mask bits through ChannelCount and
 * ChannelBit, and FitChannelList keeps the list as long as the bit count.
 */
#include "KSFCore/formats/AudioFormatInfo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagWfmtSize = "AFMTWFMTSIZE001";
constexpr const char* kTagChnlSize = "AFMTCHNLSIZE002";
constexpr const char* kTagChnlMask = "AFMTCHNLMASK003";
constexpr const char* kTagChnlText = "AFMTCHNLTEXT004";
constexpr const char* kTagLoadSize = "AFMTLOADSIZE005";
constexpr const char* kTagLoadFields = "AFMTLOADFLDS006";

// Extensible records describe valid bits, mask and sub-format in 22 bytes.
constexpr std::size_t kExtensibleExtra = 22;

// The c_str view stops at the first NUL inside s, then a 0 byte ends the text. So "ab\0c" is
// written as 'a', 'b', 0.
void WriteCText(ByteWriter& w, const std::string& s) {
  w.Text(std::string_view(s.c_str())).U8(0);
}

}  // namespace

int AudioFormatInfo::ChannelCount() const {
  // Counts set bits; mask 0b1011 gives 3.
  return std::popcount(channelMask);
}

// Walks bits 0 to 31 and counts the set ones. For mask 0b1010, entry 0 maps to bit 1, entry 1 to
// bit 3, and entry 2 gets -1.
int AudioFormatInfo::ChannelBit(std::size_t i) const {
  std::size_t seen = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((channelMask >> bit & 1U) == 0) continue;
    if (seen++ == i) return bit;
  }
  return -1;
}

void AudioFormatInfo::FitChannelList() {
  // Existing entries keep their place at the front; added entries are default ChannelDesc values.
  channels.resize(static_cast<std::size_t>(ChannelCount()));
}

AudioFormatInfo::WaveFields AudioFormatInfo::ParseFields(const std::uint8_t* record,
                                                         std::size_t size) {
  // Bytes beyond the record read as 0.
  std::array<std::uint8_t, kMinRecordBytes> fixed{};
  // At most 18 bytes are copied, and a null or short record leaves the rest zero. With 10 bytes,
  // avgBytesPerSec gets only bytes 8 and 9, and blockAlign, bitsPerSample and extraSize read as 0.
  if (record != nullptr) std::memcpy(fixed.data(), record, std::min(size, fixed.size()));
  ByteReader r(fixed.data(), fixed.size());
  WaveFields f;
  f.formatTag = r.U16();
  f.channels = r.U16();
  f.samplesPerSec = r.U32();
  f.avgBytesPerSec = r.U32();
  f.blockAlign = r.U16();
  f.bitsPerSample = r.U16();
  f.extraSize = r.U16();
  return f;
}

std::vector<std::uint8_t> AudioFormatInfo::BuildRecord(const WaveFields& f,
                                                       const std::vector<std::uint8_t>& extra) {
  ByteWriter w;
  // Field order and widths match ParseFields. extraSize is written as given even when it differs
  // from extra.size().
  w.U16(f.formatTag).U16(f.channels).U32(f.samplesPerSec).U32(f.avgBytesPerSec);
  w.U16(f.blockAlign).U16(f.bitsPerSample).U16(f.extraSize);
  w.Raw(extra.data(), extra.size());
  return std::move(w.Bytes());
}

bool AudioFormatInfo::ReadWfmtChunk(const std::uint8_t* chunkBytes, std::size_t size,
                                    int /*version*/, COneErrInfo* err) {
  // The chunk must be longer than its envelope so the payload holds at least one byte. The payload
  // is stored without checking its length; LoadFormat checks it later.
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    return COneErrInfo::Fail(err, kTagWfmtSize, "The audio format chunk is empty or damaged.",
                             FormatStr("size=%zu", chunkBytes == nullptr ? std::size_t{0} : size));
  }
  const std::uint8_t* p = chunk::Payload(chunkBytes);
  formatRecord.assign(p, p + chunk::PayloadSize(size));
  return true;
}

std::vector<std::uint8_t> AudioFormatInfo::BuildWfmtChunk() const {
  return chunk::Wrap("wfmt", formatRecord);
}

bool AudioFormatInfo::ReadChnlChunk(const std::uint8_t* chunkBytes, std::size_t size, int version,
                                    COneErrInfo* err) {
  // A null chunk counts as a zero payload, so it fails here before any byte is read.
  const std::size_t payloadSize = chunkBytes == nullptr ? 0 : chunk::PayloadSize(size);
  if (payloadSize < 4) {
    return COneErrInfo::Fail(err, kTagChnlSize, "The channel chunk is too short.",
                             FormatStr("size=%zu", chunkBytes == nullptr ? std::size_t{0} : size));
  }
  const std::uint8_t* p = chunk::Payload(chunkBytes);
  ByteReader r(p, payloadSize);
  // Parsing goes into a local object so that this one stays untouched on every failure path.
  AudioFormatInfo read;
  read.channelMask = r.U32();
  if (read.channelMask == 0) {
    return COneErrInfo::Fail(err, kTagChnlMask, "The channel chunk has no channels.", "mask=0");
  }
  read.FitChannelList();
  if (version >= kNamesVersion) {
    // All names come first, then all descriptions, in the same order BuildChnlPayload writes them.
    // For mask 0b101 the payload is the mask, name0, name1, desc0, desc1.
    for (std::string ChannelDesc::*field : {&ChannelDesc::name, &ChannelDesc::description}) {
      for (std::size_t i = 0; i < read.channels.size(); ++i) {
        std::optional<std::string> text = r.CText();
        if (!text) {
          return COneErrInfo::Fail(
              err, kTagChnlText, "A channel name runs past the end of its chunk.",
              FormatStr("channel=%zu offset=%zu payload=%zu", i, r.Position(), payloadSize));
        }
        read.channels[i].*field = std::move(*text);
      }
    }
  }
  // Below kNamesVersion the list holds only the empty entries from FitChannelList; role is never
  // read from this chunk.
  channelMask = read.channelMask;
  channels = std::move(read.channels);
  return true;
}

std::vector<std::uint8_t> AudioFormatInfo::BuildChnlPayload(int version) const {
  ByteWriter w;
  w.U32(channelMask);
  if (version >= kNamesVersion) {
    // The count comes from the mask, not the list. Missing entries are written as empty texts, and
    // entries past the count are dropped.
    const auto count = static_cast<std::size_t>(ChannelCount());
    for (std::string ChannelDesc::*field : {&ChannelDesc::name, &ChannelDesc::description}) {
      for (std::size_t i = 0; i < count; ++i) {
        WriteCText(w, i < channels.size() ? channels[i].*field : std::string());
      }
    }
  }
  return std::move(w.Bytes());
}

std::vector<std::uint8_t> AudioFormatInfo::BuildChnlChunk(int version) const {
  return chunk::Wrap("chnl", BuildChnlPayload(version));
}

std::string AudioFormatInfo::DescribeRecord(const std::uint8_t* record, std::size_t size) {
  const WaveFields f = ParseFields(record, size);
  std::string sz;
  std::string validBits;
  std::string mask;
  std::string guid;
  if (f.extraSize != 0) sz = FormatStr(" Sz=%i", static_cast<int>(f.extraSize));
  // Only extra bytes that the record really holds are looked at.
  const std::size_t present =
      std::min<std::size_t>(f.extraSize, size > kMinRecordBytes ? size - kMinRecordBytes : 0);
  if (f.formatTag == kTagExtensible && present >= kExtensibleExtra) {
    ByteReader r(record + kMinRecordBytes, present);
    const std::uint16_t bits = r.U16();
    const std::uint32_t channelMask = r.U32();
    if (bits != 0) validBits = FormatStr(" b=%i", static_cast<int>(bits));
    if (channelMask != 0) mask = FormatStr(" CM=%X", channelMask);
    // This is appended whenever the extensible fields are read; the sub-format bytes themselves
    // are not examined.
    guid = " InvFmtGuid";
  }
  return FormatStr("F=%i %i*%i*%i,%i,%i%s%s%s%s",
                   static_cast<int>(static_cast<std::int16_t>(f.formatTag)),
                   static_cast<int>(f.samplesPerSec), static_cast<int>(f.channels),
                   static_cast<int>(f.bitsPerSample), static_cast<int>(f.blockAlign),
                   static_cast<int>(f.avgBytesPerSec), sz.c_str(), validBits.c_str(), mask.c_str(),
                   guid.c_str());
}

bool AudioFormatInfo::LoadFormat(LoadedFormat& out, std::string& logLine, COneErrInfo* err) const {
  logLine.clear();
  const std::size_t size = formatRecord.size();
  // The length is checked before anything is described, so logLine stays empty for a bad length.
  if (size < kMinRecordBytes || size > kMaxRecordBytes) {
    return COneErrInfo::Fail(err, kTagLoadSize, "The audio format record has an invalid length.",
                             FormatStr("size=%zu", size));
  }
  // logLine is filled before the field checks, so a later failure still leaves the description for
  // the log.
  logLine = FormatStr(kLogFormat, DescribeRecord(formatRecord.data(), size).c_str());
  WaveFields f = Fields();
  if (f.formatTag == 0 || f.channels == 0 || f.samplesPerSec == 0 || f.avgBytesPerSec == 0 ||
      f.blockAlign == 0) {
    return COneErrInfo::Fail(
        err, kTagLoadFields, "The audio format record is invalid.",
        FormatStr("tag=%u ch=%u sps=%u abps=%u align=%u", f.formatTag, f.channels, f.samplesPerSec,
                  f.avgBytesPerSec, f.blockAlign));
  }
  // Extra bytes of a PCM record are ignored.
  if (f.formatTag == kTagPcm) f.extraSize = 0;
  // A size beyond the record would make the decoder read past the copy.
  f.extraSize =
      static_cast<std::uint16_t>(std::min<std::size_t>(f.extraSize, size - kMinRecordBytes));
  out = LoadedFormat();
  // out is reset first, so bytes past size are zero. The 512-byte limit checked above keeps this
  // copy inside the array.
  std::memcpy(out.record.data(), formatRecord.data(), size);
  out.recordSize = size;
  out.fields = f;
  return true;
}
