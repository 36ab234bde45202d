#pragma once
// What each of the 19 hot keys does: the transport's actions, the bookmark
// at the position heard, and the channels drawer's all-channels and
// channel 1 ... 8 buttons (a channel button only when enabled).
//
// Threads: the main thread.

#include <string>

class LevelsDrawer;
class Transport;
class CReleaseModeDebug;

class HKActions {
 public:
  // Logs "HotKey [%s] pressed"; drawer may be null. Answers false for an
  // identifier that is not one of the 19.
  static bool OnHotKeyPressed(const std::string& identifier, Transport& transport,
                              LevelsDrawer* drawer, CReleaseModeDebug* log);
};
