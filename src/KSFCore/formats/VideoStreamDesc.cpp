/*
 * Converts a video stream descriptor between the binary "vdeo" chunk payload and the item-tree
 * form, and names unnamed streams. Each reader fills a local VideoStreamDesc and moves it into
 * *this only after every check has passed. Each writer takes the fields as they stand, and the
 * version thresholds decide which of them go out. The two text tables let one loop per form handle
 * the codec, driver and version texts, with the source name only in the tree form. formatBlock
 * carries the 40-byte header followed by codec data, which CodecData and CodecDataSize split
 * again.
 */
#include "KSFCore/formats/VideoStreamDesc.h"

#include <cstring>
#include <optional>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Location tags of the failing sites.
constexpr const char* kTagSize = "VSTRVDEOSIZE001";
constexpr const char* kTagFixed = "VSTRVDEOFIXD002";
constexpr const char* kTagText = "VSTRVDEOTEXT003";
constexpr const char* kTagHeader = "VSTRVDEOBMIH004";
constexpr const char* kTagFlag = "VSTRVDEOVPTC005";
constexpr const char* kTagTreeItem = "VSTRTREEITEM006";
constexpr const char* kTagTreeBmi = "VSTRTREEBMID007";

// Sizes of the 32-bit frame rate and flag, needed to work out how many trailing bytes are codec
// data before any of them is read.
constexpr std::size_t kRateBytes = 4;
constexpr std::size_t kFlagBytes = 4;

// The text items of the tree form and the binary texts, in stored order.
struct TextSlot {
  // The item name also labels the error detail when that text cannot be read.
  const char* name;
  std::string VideoStreamDesc::*field;
};
constexpr TextSlot kBinaryTexts[] = {
    {"CODEC", &VideoStreamDesc::codecName},
    {"DRVFILE", &VideoStreamDesc::driverFile},
    {"VERFILE", &VideoStreamDesc::fileVersion},
    {"VERPROD", &VideoStreamDesc::productVersion},
};
constexpr TextSlot kTreeTexts[] = {
    {"CODEC", &VideoStreamDesc::codecName},     {"DRVFILE", &VideoStreamDesc::driverFile},
    {"VERFILE", &VideoStreamDesc::fileVersion}, {"VERPROD", &VideoStreamDesc::productVersion},
    {"SRCNAME", &VideoStreamDesc::sourceName},
};

constexpr const char* kResX = "RESX";
constexpr const char* kResY = "RESY";
constexpr const char* kFourCC = "FOURCC";
constexpr const char* kBits = "BITS";
constexpr const char* kQual = "QUAL";
constexpr const char* kRate = "RATE";
constexpr const char* kVptc = "VPTC";
constexpr const char* kBmiData = "BMIDATA";

}  // namespace

const std::uint8_t* VideoStreamDesc::CodecData() const {
  // Returns null, not a pointer just past the header, when there is no codec data, so callers get
  // the pair (nullptr, 0); a 40-byte block gives exactly that.
  return CodecDataSize() == 0 ? nullptr : formatBlock.data() + kBitmapHeaderBytes;
}

std::size_t VideoStreamDesc::CodecDataSize() const {
  // The guard keeps the unsigned subtraction from wrapping for short blocks: an empty block
  // (streams below 3.01) or a 10-byte one gives 0, not a huge size.
  return formatBlock.size() > kBitmapHeaderBytes ? formatBlock.size() - kBitmapHeaderBytes : 0;
}

bool VideoStreamDesc::ReadVdeoChunk(const std::uint8_t* chunkBytes, std::size_t size, int version,
                                    COneErrInfo* err) {
  // A null chunk reports size 0 in the detail; the chunk must hold at least one payload byte
  // beyond the envelope.
  if (chunkBytes == nullptr || size <= chunk::kEnvelopeBytes) {
    return COneErrInfo::Fail(err, kTagSize, "The video stream chunk is empty or damaged.",
                             FormatStr("size=%zu", chunkBytes == nullptr ? std::size_t{0} : size));
  }
  const std::uint8_t* p = chunk::Payload(chunkBytes);
  const std::size_t payloadSize = chunk::PayloadSize(size);
  ByteReader r(p, payloadSize);
  VideoStreamDesc read;
  // Fields are read in stored order; the single Failed check that follows covers the width,
  // height, FourCC, bits and quality reads together.
  read.width = r.I32();
  read.height = r.I32();
  read.fourCC = r.U32();
  read.bitsPerPixel = r.U16();
  if (version >= kQualityVersion) read.quality = r.I32();
  if (r.Failed()) {
    return COneErrInfo::Fail(err, kTagFixed, "The video stream chunk is too short.",
                             FormatStr("payload=%zu version=%d", payloadSize, version));
  }
  for (const TextSlot& slot : kBinaryTexts) {
    // A single leftover byte is taken as the end of the texts, not as an empty text; the texts not
    // reached stay empty. Example: at V >= 600 the fixed fields take 18 bytes, so a 19-byte
    // payload yields no texts.
    if (r.Remaining() < 2) break;
    std::optional<std::string> text = r.CText();
    // An empty optional means the text had no terminator inside the payload, which fails the whole
    // read.
    if (!text) {
      return COneErrInfo::Fail(
          err, kTagText, "A video stream text runs past the end of its chunk.",
          FormatStr("item=%s offset=%zu payload=%zu", slot.name, r.Position(), payloadSize));
    }
    read.*slot.field = std::move(*text);
  }
  if (version >= kHeaderVersion) {
    const std::size_t flagBytes = version >= kPtcFlagVersion ? kFlagBytes : 0;
    // Two separate checks so a missing header and rate and a missing flag are reported with
    // different tags; together they also keep the subtraction below from going negative.
    if (r.Remaining() < kBitmapHeaderBytes + kRateBytes) {
      return COneErrInfo::Fail(err, kTagHeader, "The video stream chunk has no format header.",
                               FormatStr("offset=%zu payload=%zu", r.Position(), payloadSize));
    }
    if (r.Remaining() < kBitmapHeaderBytes + kRateBytes + flagBytes) {
      return COneErrInfo::Fail(err, kTagFlag, "The video stream chunk has no conference flag.",
                               FormatStr("offset=%zu payload=%zu", r.Position(), payloadSize));
    }
    // Codec data is whatever lies between the rate and the flag. Example: V >= 2000 with 100 bytes
    // left gives 100 - 40 - 4 - 4 = 52 codec bytes and a 92-byte formatBlock. Below 9.01 the bytes
    // beyond header and rate are left unread.
    const std::size_t codecBytes = version >= kCodecDataVersion
                                       ? r.Remaining() - kBitmapHeaderBytes - kRateBytes - flagBytes
                                       : 0;
    read.formatBlock.resize(kBitmapHeaderBytes + codecBytes);
    // The stream stores header, rate, codec data; formatBlock keeps the header and codec data next
    // to each other, so the rate is read in between the two copies.
    r.Bytes(read.formatBlock.data(), kBitmapHeaderBytes);
    read.frameRate = r.I32();
    r.Bytes(read.formatBlock.data() + kBitmapHeaderBytes, codecBytes);
    // Any positive value counts as true; zero and negatives are false.
    if (flagBytes != 0) read.remoteConference = r.I32() > 0;
  }
  *this = std::move(read);
  return true;
}

std::vector<std::uint8_t> VideoStreamDesc::BuildVdeoPayload(int version) const {
  ByteWriter w;
  // The cast keeps only the low 16 bits, e.g. 65537 is written as 1.
  w.I32(width).I32(height).U32(fourCC).U16(static_cast<std::uint16_t>(bitsPerPixel));
  if (version >= kQualityVersion) w.I32(quality);
  for (const TextSlot& slot : kBinaryTexts) {
    // Building the view from c_str stops at the first embedded NUL; the explicit zero byte is the
    // terminator the reader looks for.
    w.Text(std::string_view((this->*slot.field).c_str())).U8(0);
  }
  if (version >= kHeaderVersion) {
    // Exactly 40 header bytes are always written: a 10-byte formatBlock gives 10 copied bytes and
    // 30 zeros, while a longer block's codec data is written separately after the rate.
    std::vector<std::uint8_t> header(kBitmapHeaderBytes, 0);
    std::memcpy(header.data(), formatBlock.data(),
                formatBlock.size() < kBitmapHeaderBytes ? formatBlock.size() : kBitmapHeaderBytes);
    w.Raw(header.data(), header.size());
    w.I32(frameRate);
    if (version >= kCodecDataVersion) w.Raw(CodecData(), CodecDataSize());
    if (version >= kPtcFlagVersion) w.I32(remoteConference ? 1 : 0);
  }
  return std::move(w.Bytes());
}

std::vector<std::uint8_t> VideoStreamDesc::BuildVdeoChunk(int version) const {
  return chunk::Wrap("vdeo", BuildVdeoPayload(version));
}

bool VideoStreamDesc::ReadTree(const ItemTree& tree, ItemTree::Element item, COneErrInfo* err) {
  VideoStreamDesc read;
  struct IntSlot {
    const char* name;
    std::int32_t* target;
  };
  // FourCC and bits are unsigned fields but the tree returns signed 32-bit values, so they are
  // read into temporaries and cast afterwards.
  std::int32_t fourCCValue = 0;
  std::int32_t bitsValue = 0;
  const IntSlot ints[] = {{kResX, &read.width}, {kResY, &read.height},  {kFourCC, &fourCCValue},
                          {kBits, &bitsValue},  {kQual, &read.quality}, {kRate, &read.frameRate}};
  // All six numbers are required; the first one missing stops the read and is named in the detail.
  for (const IntSlot& slot : ints) {
    const std::optional<std::int32_t> value = tree.GetInt(item, slot.name);
    if (!value) {
      return COneErrInfo::Fail(err, kTagTreeItem, "A video stream item is missing.",
                               FormatStr("item=%s", slot.name));
    }
    *slot.target = *value;
  }
  read.fourCC = static_cast<std::uint32_t>(fourCCValue);
  read.bitsPerPixel = static_cast<std::uint32_t>(bitsValue);
  // A missing or unreadable flag is taken as false rather than failing.
  read.remoteConference = tree.GetBool(item, kVptc).value_or(false);
  std::optional<std::vector<std::uint8_t>> block = tree.GetBinary(item, kBmiData);
  if (!block || block->empty()) {
    return COneErrInfo::Fail(err, kTagTreeBmi, "The video stream format data is missing.",
                             FormatStr("item=%s", kBmiData));
  }
  read.formatBlock = std::move(*block);
  // A missing text becomes an empty string.
  for (const TextSlot& slot : kTreeTexts) {
    read.*slot.field = tree.GetString(item, slot.name).value_or(std::string());
  }
  *this = std::move(read);
  return true;
}

bool VideoStreamDesc::WriteTree(ItemTree& tree, ItemTree::Element item) const {
  // The && chain stops at the first set the tree refuses, so later items are not attempted.
  bool ok = tree.SetInt(item, kResX, width) && tree.SetInt(item, kResY, height) &&
            tree.SetInt(item, kFourCC, static_cast<std::int32_t>(fourCC)) &&
            tree.SetInt(item, kBits, static_cast<std::int32_t>(bitsPerPixel)) &&
            tree.SetInt(item, kQual, quality) && tree.SetInt(item, kRate, frameRate) &&
            tree.SetBool(item, kVptc, remoteConference) &&
            tree.SetBinary(item, kBmiData, formatBlock.data(), formatBlock.size());
  for (const TextSlot& slot : kTreeTexts) {
    const std::string& text = this->*slot.field;
    // Once a set has failed the remaining texts are skipped. Empty texts are not written at all,
    // which ReadTree reads back as empty, so a round trip keeps them.
    if (ok && !text.empty()) ok = tree.SetString(item, slot.name, text);
  }
  return ok;
}

// Positions count named streams too: if the third of three streams is unnamed it becomes "Stream
// 3" whatever the first two are called.
void VideoStreamDesc::NameUnnamedStreams(std::vector<VideoStreamDesc>& streams) {
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].sourceName.empty())
      streams[i].sourceName = FormatStr("Stream %d", static_cast<int>(i + 1));
  }
}
