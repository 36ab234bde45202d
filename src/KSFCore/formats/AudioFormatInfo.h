#pragma once
// How a recording's audio is coded and which recorded channels it has.
//
// The format record is the WAVE format record as the recorder stored it
// (little-endian): format tag (16), channels (16), samples per second (32),
// average bytes per second (32), block alignment (16), bits per sample (16),
// extra-byte size (16), extra bytes. Recordings use the Speex tag 0xA109,
// whose extra bytes the decoder reads. For the extensible tag 0xFFFE the
// extra bytes begin with valid bits (16), channel mask (32) and a 16-byte
// sub-format identifier.
//
// Bit k of the channel mask is recorded channel k; the channel list holds
// one entry per set bit, entry i for the i-th set bit counted from bit 0.
//
// Stored forms: the binary chunks "wfmt" (the record as it is) and "chnl"
// (mask, then from version 4.00 the names and descriptions) below 21.00;
// the "AUDIO" element of the metadata tree from 21.00 (MetaChunk).
//
// Readers take the whole chunk (envelope included) and the version
// V = major * 100 + minor, and follow the reporting convention: on failure
// they fill *err with their location tag (kind 255, code 0) and return false,
// or throw a COneErrInfo by value when err is null. They change this object
// only on success. One thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/formats/ChannelDesc.h"

class COneErrInfo;

class AudioFormatInfo {
 public:
  static constexpr std::uint16_t kTagPcm = 1;
  static constexpr std::uint16_t kTagSpeex = 0xA109;
  static constexpr std::uint16_t kTagExtensible = 0xFFFE;
  // Fixed part of a format record; the longest record a file may hold.
  static constexpr std::size_t kMinRecordBytes = 18;
  static constexpr std::size_t kMaxRecordBytes = 512;
  // "chnl" carries channel names and descriptions from this version on.
  static constexpr int kNamesVersion = KSFVersion::kNames;
  static constexpr const char* kLogFormat = "File audio format [%s]";

  // The fixed fields of a format record.
  struct WaveFields {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;

    bool operator==(const WaveFields&) const = default;
  };

  // What the recording file keeps of a format record that passed LoadFormat.
  struct LoadedFormat {
    std::array<std::uint8_t, kMaxRecordBytes> record{};  // the record, zero-padded
    std::size_t recordSize = 0;
    // extraSize is 0 for PCM, and never more than the extra bytes the record
    // holds, so that record[18, 18 + extraSize) is always inside the record.
    WaveFields fields;
  };

  std::vector<std::uint8_t> formatRecord;
  std::string formatName;
  std::uint32_t channelMask = 0;
  std::vector<ChannelDesc> channels;

  bool operator==(const AudioFormatInfo&) const = default;

  // Number of set bits of the mask.
  int ChannelCount() const;
  // The mask bit that list entry i belongs to; -1 when the mask has fewer bits.
  int ChannelBit(std::size_t i) const;
  // Cuts the channel list, or extends it with empty entries, to the count.
  void FitChannelList();

  // The fixed fields of formatRecord (missing bytes read as 0).
  WaveFields Fields() const { return ParseFields(formatRecord.data(), formatRecord.size()); }
  static WaveFields ParseFields(const std::uint8_t* record, std::size_t size);
  // A record of the fields followed by `extra`; the extra-byte size field is
  // written as fields.extraSize, as given.
  static std::vector<std::uint8_t> BuildRecord(const WaveFields& fields,
                                               const std::vector<std::uint8_t>& extra);

  // "wfmt": the payload is the format record. Fails for a chunk below 21 bytes.
  bool ReadWfmtChunk(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);
  std::vector<std::uint8_t> BuildWfmtChunk() const;

  // "chnl": mask (32-bit, non-zero); from version 4.00 one NUL-terminated
  // name per channel, then one NUL-terminated description per channel. Fails
  // for a payload below 4 bytes, a zero mask or a text running past the end.
  // Below 4.00 the list gets ChannelCount() empty entries.
  bool ReadChnlChunk(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);
  // Writes ChannelCount() names and descriptions (empty for missing list
  // entries; each text up to its first NUL). The mask is written as it is.
  std::vector<std::uint8_t> BuildChnlPayload(int version) const;
  std::vector<std::uint8_t> BuildChnlChunk(int version) const;

  // The text of the "File audio format [%s]" line:
  // "F=%i %i*%i*%i,%i,%i" of (tag as signed 16-bit, samples per second,
  // channels, bits per sample, block alignment, average bytes per second),
  // then " Sz=%i" when the extra-byte size is not 0 and, for the extensible
  // tag with more than 21 extra bytes present, " b=%i" (valid bits, when not
  // 0), " CM=%X" (channel mask, when not 0) and " InvFmtGuid".
  static std::string DescribeRecord(const std::uint8_t* record, std::size_t size);

  // The format check of opening a recording. The record must be 18 to 512
  // bytes; then logLine receives the whole "File audio format [...]" line
  // (also when a later check fails; it stays empty when the length is
  // wrong). Format tag, channels, samples per second, average bytes per
  // second and block alignment must be non-zero. On success `out` holds the
  // copy and the fields to hand on. Failures follow the reporting convention.
  bool LoadFormat(LoadedFormat& out, std::string& logLine, COneErrInfo* err) const;
};
