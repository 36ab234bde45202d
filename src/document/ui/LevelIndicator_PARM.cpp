/*
 * Builds the default five-stop green–yellow–red scale and compares parameter sets field by field,
 * which LvlIndInit uses to decide whether to recompute.
 */
#include "document/ui/LevelIndicator_PARM.h"

LevelIndicator_PARM::LevelIndicator_PARM()
    : pColorScheme{{0.0f, {0, 1, 0}},
                   {0.5f, {0, 1, 0}},
                   {0.8f, {1, 1, 0}},
                   {0.9f, {1, 0, 0}},
                   {1.0f, {1, 0, 0}}} {}

LevelIndicator_PARM::~LevelIndicator_PARM() = default;

// The whole scale vector is compared, including stops beyond iColorSchemeSize.
bool LevelIndicator_PARM::operator==(const LevelIndicator_PARM& o) const {
  return bHorizontal == o.bHorizontal && bBorder == o.bBorder && BorderColor == o.BorderColor &&
         BackgrColor == o.BackgrColor && iPeakDelayMsec == o.iPeakDelayMsec &&
         iPeakDestroyMsec == o.iPeakDestroyMsec && iPixelsInSect == o.iPixelsInSect &&
         iPixelsBetween == o.iPixelsBetween && iColorSchemeSize == o.iColorSchemeSize &&
         pColorScheme == o.pColorScheme;
}
