/*
 * Parses the Speex header held in a WAVE format record's extra bytes and checks its frames per
 * packet, mode, bit-stream version and rate. When asked, it then creates a decoder state and a bit
 * buffer for each channel up to 32. SetUp calls Release first, so every call starts from no
 * decoders, and the destructor calls it as well. The output rate is fixed by the first header that
 * passes the checks and kept through later calls. The frame size comes from channel 0's decoder,
 * or from the mode when no decoders are made.
 */
#include "KSFCore/formats/SpeexInfo.h"

#include <speex/speex_header.h>

#include <cstring>
#include <memory>

#include "KSFCore/io/ByteReader.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"

namespace {

constexpr const char* kTagHeader = "SPXIHEADERPARS1";
constexpr const char* kTagMode = "SPXIMODENUMBER2";
constexpr const char* kTagBitstream = "SPXIBITSTREAMV3";
constexpr const char* kTagDecoder = "SPXIDECODERINI4";
constexpr const char* kTagRate = "SPXISAMPLERATE5";

// Offset of the extra-byte count in a WAVE format record, and of the extra bytes.
constexpr std::size_t kExtraSizeOffset = 16;
constexpr std::size_t kExtraOffset = 18;

// Deleter that frees the parsed header through the library on every return path of SetUp.
struct HeaderFree {
  void operator()(SpeexHeader* h) const { speex_header_free(h); }
};

}  // namespace

SpeexInfo::~SpeexInfo() { Release(); }

void SpeexInfo::Release() {
  // bitsReady_ records which bit buffers were set up, since a SpeexBits has no empty state of its
  // own. Resetting the slots makes a second Release do nothing.
  for (int k = 0; k < kMaxChannels; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (decoders_[i] != nullptr) speex_decoder_destroy(decoders_[i]);
    decoders_[i] = nullptr;
    if (bitsReady_[i]) speex_bits_destroy(&bits_[i]);
    bitsReady_[i] = false;
  }
}

bool SpeexInfo::SetUp(const std::uint8_t* formatRecord, std::size_t recordSize, int channelCount,
                      bool createDecoders, COneErrInfo& err) {
  Release();
  // A rate set once stays: the output format must not change under a player.
  ByteReader r(formatRecord, recordSize);
  r.Seek(kExtraSizeOffset);
  const int extraSize = r.U16();
  const std::size_t present = recordSize > kExtraOffset ? recordSize - kExtraOffset : 0;
  // The first two extra bytes are skipped; the header starts at the third.
  const int headerLength = extraSize - 2;
  std::unique_ptr<SpeexHeader, HeaderFree> header;
  // The header is parsed only when all claimed extra bytes are present. A 100-byte record has 82
  // present bytes, so extraSize 82 gives an 80-byte header copied from offset 20.
  if (headerLength > 0 && static_cast<std::size_t>(extraSize) <= present) {
    // The library wants a mutable buffer; copy the bytes out of the record.
    std::vector<char> packet(formatRecord + kExtraOffset + 2,
                             formatRecord + kExtraOffset + 2 + headerLength);
    header.reset(speex_packet_to_header(packet.data(), headerLength));
  }
  if (!header || header->frames_per_packet < 1 ||
      header->frames_per_packet > kMaxFramesPerPacket) {
    err.SetErr(kTagHeader, 0, FormatStr("Failed to parse speex header (len=%d)", headerLength).c_str(),
               nullptr);
    return false;
  }
  // Modes 0 to 2 pass. Mode 0 takes the narrowband mode directly, and the others come from
  // speex_lib_get_mode.
  if (header->mode >= 3 || header->mode < 0) {
    err.SetErr(kTagMode, 0, FormatStr("Invalid speex mode %d", header->mode).c_str(), nullptr);
    return false;
  }
  const SpeexMode* mode = header->mode == 0 ? &speex_nb_mode : speex_lib_get_mode(header->mode);
  if (mode == nullptr || mode->bitstream_version != header->mode_bitstream_version) {
    err.SetErr(kTagBitstream, 0,
               FormatStr("Inv Speex bit-stream version %d", header->mode_bitstream_version).c_str(),
               nullptr);
    return false;
  }
  if (header->rate < 1000 || header->rate > 192000) {
    err.SetErr(kTagRate, 0, FormatStr("Invalid speex rate %d", header->rate).c_str(), nullptr);
    return false;
  }
  // The header values are stored only after every check has passed. A failed SetUp keeps the old
  // values, but its decoders are already released.
  if (outputRate_ == 0) outputRate_ = header->rate;
  framesPerPacket_ = header->frames_per_packet;
  mode_ = header->mode;

  if (createDecoders) {
    // The count is capped at kMaxChannels. A count of 0 or below creates no decoder, and
    // frameSize_ then keeps its earlier value.
    const int count = channelCount < kMaxChannels ? channelCount : kMaxChannels;
    for (int k = 0; k < count; ++k) {
      const auto i = static_cast<std::size_t>(k);
      speex_bits_init(&bits_[i]);
      // The flag is set right after init so that Release also destroys this buffer if the decoder
      // creation below fails.
      bitsReady_[i] = true;
      decoders_[i] = speex_decoder_init(mode);
      if (decoders_[i] == nullptr) {
        err.SetErr(kTagDecoder, 0, "Decoder initialization failed.", nullptr);
        return false;
      }
      int off = 0;
      // Enhancement is turned off. The decoder's rate is outputRate_, which on a later SetUp may
      // differ from this header's rate.
      speex_decoder_ctl(decoders_[i], SPEEX_SET_ENH, &off);
      int rate = outputRate_;
      speex_decoder_ctl(decoders_[i], SPEEX_SET_SAMPLING_RATE, &rate);
      // The frame size is read only from channel 0's decoder; all decoders share one mode.
      if (k == 0) speex_decoder_ctl(decoders_[i], SPEEX_GET_FRAME_SIZE, &frameSize_);
    }
  } else {
    // Without decoders the mode tells the frame size. Not the header's own
    // field: a damaged one would size the channel buffers smaller than
    // what the decoders later write into them.
    speex_mode_query(mode, SPEEX_MODE_FRAME_SIZE, &frameSize_);
  }

  headerChannels_ = header->nb_channels;
  headerRate_ = header->rate;
  headerBitRate_ = header->bitrate;
  // The header's text field may lack a NUL, so strnlen keeps the read within the array.
  const std::string id(header->speex_string, strnlen(header->speex_string, sizeof header->speex_string));
  // nb_channels 1 is shown as "mono" and any other count as "stereo"; the output side uses
  // OutputChannels.
  description_ = FormatStr("Decoding [%dch] '%s' %d Hz, %s, %d kbit/s (vbr=%d) -> %d Hz, %s, mode %s",
                           channelCount, id.c_str(), header->rate,
                           header->nb_channels == 1 ? "mono" : "stereo", header->bitrate,
                           header->vbr ? 1 : 0, outputRate_, OutputChannels() == 1 ? "mono" : "stereo",
                           mode->modeName);
  return true;
}
