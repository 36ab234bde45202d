#include "platform/AudioOutput.h"

#include "platform/NullOutput.h"
#include "platform/WavFileOutput.h"
#ifdef QEB_HAVE_PULSE
#include "platform/PulseOutput.h"
#endif

AudioOutput::~AudioOutput() = default;

bool AudioOutput::HavePulse() {
#ifdef QEB_HAVE_PULSE
  return true;
#else
  return false;
#endif
}

std::unique_ptr<AudioOutput> AudioOutput::Create(const std::string& spec, std::string* error) {
  if (spec == "pulse") {
#ifdef QEB_HAVE_PULSE
    return std::make_unique<PulseOutput>();
#else
    if (error != nullptr) *error = "this build has no PulseAudio output";
    return nullptr;
#endif
  }
  if (spec == "null") return std::make_unique<NullOutput>();
  static constexpr std::string_view kWav = "wav:";
  if (spec.compare(0, kWav.size(), kWav) == 0) {
    const std::string path = spec.substr(kWav.size());
    if (path.empty()) {
      if (error != nullptr) *error = "wav: needs a file path";
      return nullptr;
    }
    return std::make_unique<WavFileOutput>(path);
  }
  if (error != nullptr) *error = "unknown audio output \"" + spec + "\" (pulse, null or wav:PATH)";
  return nullptr;
}

std::string AudioOutput::CutDeviceName(const std::string& name) {
  if (name.size() <= kMaxDeviceNameBytes) return name;
  std::size_t end = kMaxDeviceNameBytes;
  // Back off over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}
