#include "ksf-synth/SpeexChannelEncoder.h"

#include <speex/speex.h>
#include <speex/speex_header.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

const SpeexMode* ModeOf(SpeexChannelEncoder::Band band) {
  return speex_lib_get_mode(band == SpeexChannelEncoder::Band::kWide ? SPEEX_MODEID_WB
                                                                     : SPEEX_MODEID_NB);
}

// A Speex encoder state set to constant bit rate at the given quality.
struct EncoderState {
  EncoderState(const SpeexMode* mode, int quality) : state(speex_encoder_init(mode)) {
    if (state == nullptr) throw std::runtime_error("cannot create a Speex encoder");
    int q = quality;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &q);
    int vbr = 0;
    speex_encoder_ctl(state, SPEEX_SET_VBR, &vbr);
  }
  ~EncoderState() { speex_encoder_destroy(state); }
  EncoderState(const EncoderState&) = delete;
  EncoderState& operator=(const EncoderState&) = delete;
  void* state;
};

}  // namespace

SpeexChannelEncoder::SpeexChannelEncoder(const Settings& settings) : settings_(settings) {
  if (settings.quality < 0 || settings.quality > kMaxQuality) {
    throw std::invalid_argument("Speex quality must be 0.." + std::to_string(kMaxQuality));
  }
  if (settings.framesPerPacket < 1 || settings.framesPerPacket > kMaxFramesPerPacket) {
    throw std::invalid_argument("Speex frames per packet must be 1.." +
                                std::to_string(kMaxFramesPerPacket));
  }
  const EncoderState enc(ModeOf(settings.band), settings.quality);
  speex_encoder_ctl(enc.state, SPEEX_GET_FRAME_SIZE, &frameSize_);
  speex_encoder_ctl(enc.state, SPEEX_GET_SAMPLING_RATE, &sampleRate_);
  int bitRate = 0;
  speex_encoder_ctl(enc.state, SPEEX_GET_BITRATE, &bitRate);
  bitRate_ = static_cast<std::uint32_t>(bitRate);
  // At constant bit rate every frame has the same number of bits.
  const std::uint64_t bitsPerPacket =
      std::uint64_t{bitRate_} * std::uint64_t(SamplesPerPacket()) / std::uint64_t(sampleRate_);
  blockAlign_ = static_cast<std::size_t>((bitsPerPacket + 7) / 8);
}

int SpeexChannelEncoder::ModeId() const {
  return settings_.band == Band::kWide ? SPEEX_MODEID_WB : SPEEX_MODEID_NB;
}

std::uint32_t SpeexChannelEncoder::BytesPerSecond() const {
  // Packets per second times their size; the rates used divide evenly for
  // one frame per packet, and otherwise the nearest whole byte is taken.
  return static_cast<std::uint32_t>(double(blockAlign_) * sampleRate_ / SamplesPerPacket() + 0.5);
}

std::vector<std::uint8_t> SpeexChannelEncoder::HeaderPacket() const {
  SpeexHeader header;
  speex_init_header(&header, sampleRate_, 1, ModeOf(settings_.band));
  header.frames_per_packet = settings_.framesPerPacket;
  header.vbr = 0;
  header.bitrate = static_cast<spx_int32_t>(bitRate_);
  int size = 0;
  char* packet = speex_header_to_packet(&header, &size);
  if (packet == nullptr) throw std::runtime_error("cannot build the Speex header");
  std::vector<std::uint8_t> bytes(packet, packet + size);
  speex_header_free(packet);
  return bytes;
}

std::vector<std::uint8_t> SpeexChannelEncoder::Encode(
    const std::vector<std::int16_t>& samples) const {
  const EncoderState enc(ModeOf(settings_.band), settings_.quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  const std::unique_ptr<SpeexBits, void (*)(SpeexBits*)> bitsGuard(&bits, speex_bits_destroy);

  const std::size_t perPacket = static_cast<std::size_t>(SamplesPerPacket());
  const std::size_t packets = (samples.size() + perPacket - 1) / perPacket;
  std::vector<std::uint8_t> out(packets * blockAlign_, 0);
  std::vector<spx_int16_t> frame(static_cast<std::size_t>(frameSize_));
  std::vector<char> packet(blockAlign_ + 64);
  std::size_t at = 0;
  for (std::size_t p = 0; p < packets; ++p) {
    speex_bits_reset(&bits);
    for (int f = 0; f < settings_.framesPerPacket; ++f) {
      for (std::size_t i = 0; i < frame.size(); ++i, ++at) {
        frame[i] = at < samples.size() ? samples[at] : 0;
      }
      speex_encode_int(enc.state, frame.data(), &bits);
    }
    if (static_cast<std::size_t>(speex_bits_nbytes(&bits)) > blockAlign_) {
      throw std::runtime_error("a Speex packet is larger than the block alignment");
    }
    const int n = speex_bits_write(&bits, packet.data(), static_cast<int>(packet.size()));
    std::copy_n(packet.data(), std::min<std::size_t>(std::size_t(n), blockAlign_),
                out.begin() + static_cast<std::ptrdiff_t>(p * blockAlign_));
  }
  return out;
}
