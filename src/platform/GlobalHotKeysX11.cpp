#include "platform/GlobalHotKeysX11.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {
constexpr xcb_keysym_t kNumLockSym = 0xff7f;
constexpr std::uint32_t kLockMask = XCB_MOD_MASK_LOCK;
}  // namespace

std::unique_ptr<GlobalHotKeysX11> GlobalHotKeysX11::Open(std::string* why) {
  std::unique_ptr<GlobalHotKeysX11> k(new GlobalHotKeysX11());
  int screenNo = 0;
  k->conn_ = xcb_connect(nullptr, &screenNo);
  if (xcb_connection_has_error(k->conn_) != 0) {
    if (why != nullptr) *why = "cannot connect to the X display";
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(k->conn_));
  for (int i = 0; i < screenNo && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    if (why != nullptr) *why = "the X display has no screen";
    return nullptr;
  }
  k->root_ = it.data->root;
  k->symbols_ = xcb_key_symbols_alloc(k->conn_);
  if (k->symbols_ == nullptr) {
    if (why != nullptr) *why = "no key symbol table";
    return nullptr;
  }
  k->FindNumLock();
  return k;
}

GlobalHotKeysX11::~GlobalHotKeysX11() {
  if (symbols_ != nullptr) xcb_key_symbols_free(symbols_);
  // Disconnecting releases every grab of this client.
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

void GlobalHotKeysX11::FindNumLock() {
  // The modifier whose keys include NumLock's key code.
  xcb_keycode_t* numCodes = xcb_key_symbols_get_keycode(symbols_, kNumLockSym);
  if (numCodes == nullptr) return;
  xcb_get_modifier_mapping_reply_t* map =
      xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
  if (map != nullptr) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    const int per = map->keycodes_per_modifier;
    for (int m = 0; m < 8 && numLock_ == 0; ++m) {
      for (int j = 0; j < per; ++j) {
        const xcb_keycode_t c = codes[m * per + j];
        for (const xcb_keycode_t* n = numCodes; c != 0 && *n != XCB_NO_SYMBOL; ++n) {
          if (*n == c) numLock_ = 1u << m;
        }
      }
    }
    std::free(map);
  }
  std::free(numCodes);
}

int GlobalHotKeysX11::DoGrab(Grab& grab) {
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, grab.keysym);
  if (codes == nullptr || codes[0] == XCB_NO_SYMBOL) {
    std::free(codes);
    return XCB_MATCH;  // no key of this keyboard carries the symbol
  }
  int failure = 0;
  for (const xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL && failure == 0; ++c) {
    grab.keycodes.push_back(*c);
    for (std::uint32_t mask : LockVariants(grab.mask, numLock_)) {
      xcb_generic_error_t* err = xcb_request_check(
          conn_, xcb_grab_key_checked(conn_, 1, root_, static_cast<std::uint16_t>(mask), *c,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (err != nullptr) {
        failure = err->error_code;
        std::free(err);
        break;
      }
    }
  }
  std::free(codes);
  // All or nothing: a half-grabbed combination would act only sometimes.
  if (failure != 0) DoUngrab(grab);
  return failure;
}

int GlobalHotKeysX11::DoUngrab(const Grab& grab) {
  int failure = 0;
  for (xcb_keycode_t c : grab.keycodes) {
    for (std::uint32_t mask : LockVariants(grab.mask, numLock_)) {
      xcb_generic_error_t* err = xcb_request_check(
          conn_, xcb_ungrab_key_checked(conn_, c, root_, static_cast<std::uint16_t>(mask)));
      if (err != nullptr) {
        failure = err->error_code;
        std::free(err);
      }
    }
  }
  xcb_flush(conn_);
  return failure;
}

int GlobalHotKeysX11::EventFd() const {
  return xcb_get_file_descriptor(conn_);
}

void GlobalHotKeysX11::Dispatch() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
      const std::uint32_t mask =
          key->state & ~(kLockMask | numLock_) &
          (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
      const bool pressed = type == XCB_KEY_PRESS;
      const bool repeat = pressed && releasedKey_ == key->detail && releasedTime_ == key->time;
      if (!pressed) {
        releasedKey_ = key->detail;
        releasedTime_ = key->time;
      } else {
        releasedKey_ = 0;
      }
      if (pressed && !repeat) {
        if (const std::uint32_t* id = FindId(key->detail, mask)) {
          Deliver(*id, true);
          downKey_ = key->detail;
          downId_ = *id;
        }
      } else if (!pressed && downKey_ == key->detail) {
        // The modifiers may be let go first: the key's release counts.
        downKey_ = 0;
        Deliver(downId_, false);
      }
    } else if (type == XCB_MAPPING_NOTIFY) {
      auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
      xcb_refresh_keyboard_mapping(symbols_, m);
    }
    std::free(ev);
  }
}
