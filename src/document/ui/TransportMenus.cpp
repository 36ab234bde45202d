#include "document/ui/TransportMenus.h"

TransportMenus::State TransportMenus::Validate(Item item, const Inputs& in) {
  const Transport::Enabling& b = in.buttons;
  State s;
  switch (item) {
    case Item::kPlay:
      s.enabled = b.play && !in.playing;
      break;
    case Item::kPlayStop:
      s.enabled = b.play || b.stop;
      break;
    case Item::kStop:
      s.enabled = b.stop;
      break;
    case Item::kSpeedNormal:
      s.enabled = in.playing && b.play && in.lastPlaySpeed != 1.0;
      break;
    case Item::kSpeedLess:
      s.enabled = b.speedLess;
      break;
    case Item::kSpeedMore:
      s.enabled = b.speedMore;
      break;
    case Item::kHome:
      s.enabled = b.home;
      break;
    case Item::kLeft:
      s.enabled = b.left;
      break;
    case Item::kRight:
      s.enabled = b.right;
      break;
    case Item::kEnd:
      s.enabled = b.end;
      break;
    case Item::kAddBookmark:
      s.enabled = b.addBookmark;
      break;
    case Item::kVideoWnd:
      s.enabled = (in.streams & 1u) != 0;
      s.checked = s.enabled && (in.shownWindows & in.streams) != 0;
      break;
    case Item::kVideoStream0:
    case Item::kVideoStream1:
    case Item::kVideoStream2:
    case Item::kVideoStream3: {
      const int n = static_cast<int>(item) - static_cast<int>(Item::kVideoStream0);
      s.enabled = ((in.streams >> n) & 1u) != 0;
      s.checked = s.enabled && ((in.shownWindows >> n) & 1u) != 0;
      break;
    }
  }
  return s;
}
