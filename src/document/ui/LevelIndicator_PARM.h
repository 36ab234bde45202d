#pragma once
// Parameters of a segmented level meter (LevelIndicator): orientation,
// border, colours, peak hold and fade times, section geometry and the colour
// scale. Plain data; copy freely.

#include <cstdint>
#include <vector>

struct LevelIndicatorRGB {
  double r = 0.0, g = 0.0, b = 0.0;  // 0…1
  bool operator==(const LevelIndicatorRGB&) const = default;
};

struct LevelIndicatorColorStop {
  float position = 0.0f;  // 0…1 along the bar
  LevelIndicatorRGB color;
  bool operator==(const LevelIndicatorColorStop&) const = default;
};

class LevelIndicator_PARM {
 public:
  // The defaults: horizontal, black border, grey background, 1000 ms hold
  // and 500 ms fade, sections of 2 pixels with 1 pixel between, and the
  // green–yellow–red scale.
  LevelIndicator_PARM();
  virtual ~LevelIndicator_PARM();
  LevelIndicator_PARM(const LevelIndicator_PARM&) = default;
  LevelIndicator_PARM& operator=(const LevelIndicator_PARM&) = default;

  bool operator==(const LevelIndicator_PARM& o) const;

  bool bHorizontal = true;
  bool bBorder = true;
  LevelIndicatorRGB BorderColor{0.0, 0.0, 0.0};
  LevelIndicatorRGB BackgrColor{0.5, 0.5, 0.5};
  std::int32_t iPeakDelayMsec = 1000;
  std::int32_t iPeakDestroyMsec = 500;
  std::int32_t iPixelsInSect = 2;
  std::int32_t iPixelsBetween = 1;
  std::int32_t iColorSchemeSize = 5;
  std::vector<LevelIndicatorColorStop> pColorScheme;  // iColorSchemeSize stops
};
