#pragma once
// One audio or video input of a recording session, as the recorder logged
// it. The device values are the recorder's own and are kept as they are.

#include <cstdint>
#include <string>

#include "WinCommon/FileTime.h"

struct InputRec {
  std::int32_t channel = 0;     // NUMBCH
  std::int32_t deviceType = 0;  // TYPEDV
  std::string deviceName;       // NAMEDV
  std::string extraData;        // EXTDATA
  FileTime videoStop = 0;       // STOPVID (written for video inputs only)
  std::int32_t line = 0;        // LINEDV
  std::int32_t sync = 0;        // SYNCH

  friend bool operator==(const InputRec&, const InputRec&) = default;
};
