#include "platform/GlobalHotKeys.h"

#include <cstdlib>

#ifdef QEB_HAVE_XCB
#include "platform/GlobalHotKeysX11.h"
#endif

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::Create(std::string* why) {
  std::string reasons;
#ifdef QEB_HAVE_XCB
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    std::string r;
    if (auto x11 = GlobalHotKeysX11::Open(&r)) return x11;
    reasons = "X11: " + r;
  } else {
    reasons = "X11: no display";
  }
#else
  reasons = "X11: not built in";
#endif
  // The desktop portal's global shortcuts are not served yet.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0')
    reasons += "; Wayland: global shortcuts portal not supported";
  if (why != nullptr) *why = reasons;
  return nullptr;
}

int GlobalHotKeys::Register(std::uint32_t id, std::uint32_t keysym, std::uint32_t mask) {
  if (IsRegistered(id)) Unregister(id);
  Grab grab;
  grab.keysym = keysym;
  grab.mask = mask;
  const int code = DoGrab(grab);
  if (code == 0) grabs_.emplace(id, std::move(grab));
  return code;
}

int GlobalHotKeys::Unregister(std::uint32_t id) {
  const auto it = grabs_.find(id);
  if (it == grabs_.end()) return 0;
  const int code = DoUngrab(it->second);
  grabs_.erase(it);
  return code;
}

std::vector<std::uint32_t> GlobalHotKeys::LockVariants(std::uint32_t mask, std::uint32_t numLock) {
  constexpr std::uint32_t kCapsLock = 2;
  std::vector<std::uint32_t> out{mask, mask | kCapsLock};
  if (numLock != 0 && numLock != kCapsLock) {
    out.push_back(mask | numLock);
    out.push_back(mask | numLock | kCapsLock);
  }
  return out;
}

const std::uint32_t* GlobalHotKeys::FindId(std::uint8_t keycode, std::uint32_t mask) const {
  for (const auto& [id, grab] : grabs_) {
    if (grab.mask != mask) continue;
    for (std::uint8_t k : grab.keycodes) {
      if (k == keycode) return &id;
    }
  }
  return nullptr;
}
