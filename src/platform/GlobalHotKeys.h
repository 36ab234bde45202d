#pragma once
// System-wide hot keys: a key symbol with X11 modifier masks grabbed for the
// whole session, so that its presses reach this program while another one
// has the focus. One interface, one file per back-end, chosen at run time
// (Create): X11 key grabs where an X display is reachable, the desktop
// portal's global shortcuts on Wayland. The base class keeps the
// bookkeeping (which identifier holds which grab); a back-end only makes
// its system calls.
//
// Events are read by Dispatch, called by the owner when EventFd is
// readable, and the handler runs inside Dispatch; a back-end without a
// descriptor delivers from the owner's event loop.
//
// Threads: the thread that created the object, only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GlobalHotKeys {
 public:
  // A hot key was pressed (true) or released (false).
  using Handler = std::function<void(std::uint32_t id, bool pressed)>;

  virtual ~GlobalHotKeys() = default;
  GlobalHotKeys(const GlobalHotKeys&) = delete;
  GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

  // Opens the portal back-end, which lives with the event loop that serves
  // it; null with the reason when the desktop does not offer it.
  using PortalOpener = std::function<std::unique_ptr<GlobalHotKeys>(std::string* why)>;

  // The first back-end that can serve here, or null with the reasons. On
  // a Wayland session the portal comes first: X11 grabs made through the
  // compatibility server only see keys while one of its windows has the
  // focus. Elsewhere X11 grabs come first.
  static std::unique_ptr<GlobalHotKeys> Create(std::string* why, const PortalOpener& portal = {});

  virtual const char* Name() const = 0;

  // Grabs keysym with the modifier mask (X11 masks: Shift 1, Control 4,
  // Mod1 8, Mod4 64) under id. Answers 0, or the system's error code
  // (another client holding the combination is the usual one). An id in
  // use is released first. name is the combination's lasting name
  // ("HKPlayStop"), under which a desktop that lets the user choose the
  // keys remembers the choice ("": none).
  int Register(std::uint32_t id, std::uint32_t keysym, std::uint32_t mask,
               const std::string& name = {});
  // Answers 0 or the system's error code; an unknown id answers 0.
  int Unregister(std::uint32_t id);
  bool IsRegistered(std::uint32_t id) const { return grabs_.count(id) != 0; }

  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // A descriptor to watch for readability (-1: none), then Dispatch.
  virtual int EventFd() const = 0;
  virtual void Dispatch() = 0;

  // The masks a grab also takes so that NumLock and CapsLock do not hide
  // the combination: mask, with CapsLock (2), with numLock, with both.
  static std::vector<std::uint32_t> LockVariants(std::uint32_t mask, std::uint32_t numLock);

 protected:
  GlobalHotKeys() = default;

  // What a back-end holds for one registered combination.
  struct Grab {
    std::uint32_t keysym = 0;
    std::uint32_t mask = 0;
    std::string name;
    std::vector<std::uint8_t> keycodes;  // X11 back-end: the keys grabbed
  };
  virtual int DoGrab(Grab& grab) = 0;
  virtual int DoUngrab(const Grab& grab) = 0;

  // For back-ends: the registered combination with a key code and the
  // mask (locks removed), or none.
  const std::uint32_t* FindId(std::uint8_t keycode, std::uint32_t mask) const;
  // Every registered combination by identifier; a change made by Register
  // or Unregister is in place once the call has returned.
  const std::map<std::uint32_t, Grab>& Grabs() const { return grabs_; }
  void Deliver(std::uint32_t id, bool pressed) const {
    if (handler_) handler_(id, pressed);
  }

 private:
  std::map<std::uint32_t, Grab> grabs_;
  Handler handler_;
};
