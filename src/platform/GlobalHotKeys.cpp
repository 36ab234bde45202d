#include "platform/GlobalHotKeys.h"

#include <cstdlib>

#ifdef QEB_HAVE_XCB
#include "platform/GlobalHotKeysX11.h"
#endif

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::unique_ptr<GlobalHotKeys> OpenX11(std::string* why) {
#ifdef QEB_HAVE_XCB
  if (!IsSet("DISPLAY")) {
    *why = "X11: no display";
    return nullptr;
  }
  std::string r;
  std::unique_ptr<GlobalHotKeys> x11 = GlobalHotKeysX11::Open(&r);
  if (!x11) *why = "X11: " + r;
  return x11;
#else
  *why = "X11: not built in";
  return nullptr;
#endif
}

std::unique_ptr<GlobalHotKeys> OpenPortal(const GlobalHotKeys::PortalOpener& portal,
                                          std::string* why) {
  if (!portal) {
    *why = "desktop portal: not available to this program";
    return nullptr;
  }
  std::string r;
  std::unique_ptr<GlobalHotKeys> opened = portal(&r);
  if (!opened) *why = "desktop portal: " + r;
  return opened;
}

}  // namespace

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::Create(std::string* why, const PortalOpener& portal) {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const bool wayland =
      IsSet("WAYLAND_DISPLAY") || (type != nullptr && std::string(type) == "wayland");
  std::string first;
  std::string second;
  std::unique_ptr<GlobalHotKeys> opened = wayland ? OpenPortal(portal, &first) : OpenX11(&first);
  if (!opened) opened = wayland ? OpenX11(&second) : OpenPortal(portal, &second);
  if (!opened && why != nullptr) *why = first + "; " + second;
  return opened;
}

int GlobalHotKeys::Register(std::uint32_t id, std::uint32_t keysym, std::uint32_t mask,
                            const std::string& name) {
  if (IsRegistered(id)) Unregister(id);
  Grab grab;
  grab.keysym = keysym;
  grab.mask = mask;
  grab.name = name;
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
