#include "platform/HidDevices.h"

#include <map>

#ifdef QEB_HAVE_HIDAPI
#include "platform/HidDevicesHidapi.h"
#endif

std::unique_ptr<HidDevices> HidDevices::Create(std::string* why) {
#ifdef QEB_HAVE_HIDAPI
  return HidDevicesHidapi::Open(why);
#else
  if (why != nullptr) *why = "HID support not built in";
  return nullptr;
#endif
}

std::size_t HidDevices::MaxInputReport(const std::uint8_t* desc, std::size_t length) {
  // Short items only (long items are skipped): the global Report Size,
  // Report Count and Report ID, summed over the Input main items of each
  // report identifier. Push/Pop keep the globals on a stack.
  struct Globals {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t id = 0;
  };
  Globals g;
  std::vector<Globals> stack;
  std::map<std::uint32_t, std::uint64_t> bits;
  bool ids = false;
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t prefix = desc[i];
    if (prefix == 0xFE) {  // long item
      if (i + 1 >= length) break;
      i += 3 + desc[i + 1];
      continue;
    }
    static constexpr std::size_t kSizes[4] = {0, 1, 2, 4};
    const std::size_t n = kSizes[prefix & 3];
    if (i + 1 + n > length) return 0;
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < n; ++b) v |= static_cast<std::uint32_t>(desc[i + 1 + b]) << (8 * b);
    switch (prefix & 0xFC) {
      case 0x74:  // Report Size
        g.size = v;
        break;
      case 0x94:  // Report Count
        g.count = v;
        break;
      case 0x84:  // Report ID
        g.id = v;
        ids = true;
        break;
      case 0xA4:  // Push
        stack.push_back(g);
        break;
      case 0xB4:  // Pop
        if (!stack.empty()) {
          g = stack.back();
          stack.pop_back();
        }
        break;
      case 0x80:  // Input
        bits[g.id] += static_cast<std::uint64_t>(g.size) * g.count;
        break;
      default:
        break;
    }
    i += 1 + n;
  }
  std::uint64_t most = 0;
  for (const auto& [id, b] : bits) most = std::max(most, (b + 7) / 8);
  if (most == 0) return 0;
  return static_cast<std::size_t>(most) + (ids ? 1 : 0);
}
