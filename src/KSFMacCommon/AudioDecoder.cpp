#include "KSFMacCommon/AudioDecoder.h"

#include "KSFCore/io/DataSource.h"

AudioDecoder::AudioDecoder(std::unique_ptr<DataSource> source) : source_(std::move(source)) {}

AudioDecoder::~AudioDecoder() = default;

std::string AudioDecoder::CreateSourceFormatDescription() const {
  // Only the recording decoder knows its coded format; a linear PCM source
  // describes itself.
  if (sourceFormat_.formatCode == PcmFormat::kLinearPcm) return "Linear PCM";
  return {};
}

bool AudioDecoder::TakeLevels(float* /*levels*/, std::int64_t /*upToFrame*/, bool /*consume*/) {
  return false;
}

bool AudioDecoder::SetChannelGains(const float* /*gains*/) { return false; }

void AudioDecoder::GetSkipRange(double* from, double* /*to*/) const {
  if (from != nullptr) *from = -1.0;
}

void AudioDecoder::SetSkipRange(double /*from*/, double /*to*/) {}

std::unique_ptr<DataSource> AudioDecoder::DetachSource() { return std::move(source_); }
