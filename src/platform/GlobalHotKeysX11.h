#pragma once
// Global hot keys as X11 key grabs on the root window through xcb. Each
// combination is grabbed on every key code that carries its key symbol,
// and also with NumLock and CapsLock on. A combination another client has
// grabbed already fails with the server's code (BadAccess, 10).
//
// Key auto-repeat shows as release and press with the same time stamp; the
// repeated press is not delivered, so a held key acts once.
//
// Threads: as GlobalHotKeys.

#include <memory>
#include <string>

#include "platform/GlobalHotKeys.h"

struct xcb_connection_t;
struct _XCBKeySymbols;

class GlobalHotKeysX11 : public GlobalHotKeys {
 public:
  // Connects to $DISPLAY; null with the reason.
  static std::unique_ptr<GlobalHotKeysX11> Open(std::string* why);
  ~GlobalHotKeysX11() override;

  const char* Name() const override { return "X11"; }
  int EventFd() const override;
  void Dispatch() override;

 protected:
  int DoGrab(Grab& grab) override;
  int DoUngrab(const Grab& grab) override;

 private:
  GlobalHotKeysX11() = default;
  void FindNumLock();

  xcb_connection_t* conn_ = nullptr;
  _XCBKeySymbols* symbols_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t numLock_ = 0;
  // The last release seen, to tell auto-repeat from a new press.
  std::uint8_t releasedKey_ = 0;
  std::uint32_t releasedTime_ = 0;
  // The hot key held down, whose release is delivered.
  std::uint8_t downKey_ = 0;
  std::uint32_t downId_ = 0;
};
