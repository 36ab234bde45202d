#pragma once
// Which transport and video menu items of the main window are enabled and
// ticked, from the transport's enabling (Transport::Enabling, which the
// buttons show), the playing state and the video windows:
//   Play: the play button enabled and not playing.
//   Play/Stop: the play or the stop button enabled.
//   Normal Speed: playing, the play button enabled and the last speed
//     chosen other than 1.0.
//   Stop, Slower, Faster, Home, Step Back, Step Forward, End: as their
//     buttons.
//   Video Windows: the recording has stream 0; ticked while any video
//     window is shown.
//   Video Stream 1-4: the recording has that stream; ticked while its
//     window is shown.
// The same rules serve every front end that shows the transport in a menu.
//
// Pure functions; any thread.

#include <cstdint>

#include "document/Transport.h"

class TransportMenus {
 public:
  enum class Item {
    kPlay,
    kPlayStop,
    kStop,
    kSpeedNormal,
    kSpeedLess,
    kSpeedMore,
    kHome,
    kLeft,
    kRight,
    kEnd,
    kAddBookmark,
    kVideoWnd,
    kVideoStream0,
    kVideoStream1,
    kVideoStream2,
    kVideoStream3,
  };
  static constexpr int kStreamItems = 4;

  struct Inputs {
    Transport::Enabling buttons;
    bool playing = false;
    double lastPlaySpeed = 1.0;
    std::uint8_t streams = 0;       // bit n: the recording has video stream n
    std::uint8_t shownWindows = 0;  // bit n: stream n's window is shown
  };
  struct State {
    bool enabled = false;
    bool checked = false;
  };

  static State Validate(Item item, const Inputs& in);
};
