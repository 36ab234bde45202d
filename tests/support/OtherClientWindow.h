#pragma once
// A window of another X client on a test's X server, mapped and given the
// keyboard focus, as when the user types into another program: global hot
// keys must arrive all the same. Gone (with its client) when destroyed.
// Header-only: only the tests of the X11 hot keys link xcb.

#include <xcb/xcb.h>

#include <string>

#include "support/XvfbServer.h"

class OtherClientWindow {
 public:
  explicit OtherClientWindow(const XvfbServer& server)
      : connection_(xcb_connect(server.Display().c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    focused_ = server.Xdotool("windowfocus --sync " + std::to_string(window));
  }
  ~OtherClientWindow() { xcb_disconnect(connection_); }
  OtherClientWindow(const OtherClientWindow&) = delete;
  OtherClientWindow& operator=(const OtherClientWindow&) = delete;

  // False when the window could not be made or focused.
  bool Focused() const { return focused_; }

 private:
  xcb_connection_t* connection_;
  bool focused_ = false;
};
