/*
 * LvlIndInit turns the parameters and view size into a section count, a fitted bar length, one
 * colour per section and an unlit SectInfo array. UpdateLevel then stamps the lit sections with
 * the clock's time. It derives each section's display value from the age of its stamp, treating
 * the topmost recently lit section as the peak. The painting queries only read this state. Until
 * LvlIndInit has produced at least one section, UpdateLevel reports no change.
 */
#include "document/ui/LevelIndicator.h"

#include <algorithm>
#include <cmath>

#include "WinCommon/ProcessClock.h"

LevelIndicator::LevelIndicator(std::int32_t width, std::int32_t height, Clock clock)
    : clock_(std::move(clock)), width_(width), height_(height) {
  if (!clock_) {
    // The process clock starts at 0, which would read as "never lit".
    clock_ = [] { return ProcessClockMs() + 1; };
  }
}

void LevelIndicator::SetFrameSize(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
}

// Section i takes t = i/(n-1) and is coloured by linear interpolation between two neighbouring
// stops. Only the first count stops are used, where count is the smaller of the vector's size and
// iColorSchemeSize.
std::vector<LevelIndicatorRGB> LevelIndicator::CreaColorTbl(const LevelIndicator_PARM& parm,
                                                            std::int32_t n) {
  std::vector<LevelIndicatorRGB> table(static_cast<std::size_t>(std::max(n, 0)));
  const auto& stops = parm.pColorScheme;
  const std::size_t count =
      std::min(stops.size(), static_cast<std::size_t>(std::max(parm.iColorSchemeSize, 0)));
  if (count == 0) return table;
  if (count == 1) {
    std::fill(table.begin(), table.end(), stops[0].color);
    return table;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
    // lo advances while t lies past the upper stop, but never beyond the last pair. With the
    // default stops and n = 11, section 7 has t = 0.7 and stops at lo = 1 (0.5 to 0.8). That gives
    // u = 0.667 and the colour (0.667, 1, 0).
    std::size_t lo = 0;  // with fewer than 3 stops, the first pair
    if (count >= 3) {
      while (lo + 2 < count && t > stops[lo + 1].position) ++lo;
    }
    const auto& a = stops[lo];
    const auto& b = stops[lo + 1];
    const double span = static_cast<double>(b.position) - a.position;
    // Two stops at the same position (span 0) give the lower stop's colour, and any t outside the
    // pair is clamped to its ends.
    const double u = span > 0 ? std::clamp((t - a.position) / span, 0.0, 1.0) : 0.0;
    table[static_cast<std::size_t>(i)] = {a.color.r + (b.color.r - a.color.r) * u,
                                          a.color.g + (b.color.g - a.color.g) * u,
                                          a.color.b + (b.color.b - a.color.b) * u};
  }
  return table;
}

// The parameters are always stored, and the first call always recomputes. A later identical call
// does nothing unless forced, which is how a new size from SetFrameSize gets applied.
void LevelIndicator::LvlIndInit(const LevelIndicator_PARM& parm, bool forceRecalc) {
  const bool changed = !initialised_ || !(parm == m_Parm);
  m_Parm = parm;
  initialised_ = true;
  if (!changed && !forceRecalc) return;

  const std::int32_t border = m_Parm.bBorder ? 2 : 0;
  const std::int32_t length = m_Parm.bHorizontal ? width_ : height_;
  const std::int32_t thickness = m_Parm.bHorizontal ? height_ : width_;
  const std::int32_t pitch = m_Parm.iPixelsBetween + m_Parm.iPixelsInSect;
  // Sections are counted over the length minus the border, with one gap added back because the
  // last section needs none. For example, width 100 with a border, 2 px sections and 1 px gaps
  // gives (100 - 2 + 1) / 3 = 33 sections, which fill 98 px.
  std::int32_t n = pitch > 0 ? (length - border + m_Parm.iPixelsBetween) / pitch : 0;
  n = std::max(n, 0);
  m_iSections = n;
  m_iBackgrSections = n > 0 ? n * pitch - m_Parm.iPixelsBetween : 0;
  const std::int32_t fitted = m_iBackgrSections + border;
  // Width 101 would also give 33 sections, so the width is set to 100 and the sections fill the
  // inner area exactly. With no sections the size is left unchanged.
  if (n > 0 && fitted != length) {
    (m_Parm.bHorizontal ? width_ : height_) = fitted;
  }
  m_pSectColors = CreaColorTbl(m_Parm, n);
  // The spare entry above the top lets the peak test read section i+1 for the top section too. Its
  // time is only ever cleared, never lit.
  m_pSectInfo.assign(static_cast<std::size_t>(n) + 1, SectInfo{});
  // A fully lit section's display value is its pixel area: section length times inner thickness.
  m_iSectSquare = m_Parm.iPixelsInSect * std::max(thickness - border, 0);
  m_ui64PrevPeakTime = 0;
}

bool LevelIndicator::UpdateLevel(double x) {
  const std::int32_t n = m_iSections;
  if (n <= 0) return false;
  const std::uint64_t now = clock_();
  const std::uint64_t hold = static_cast<std::uint64_t>(std::max(m_Parm.iPeakDelayMsec, 0) +
                                                        std::max(m_Parm.iPeakDestroyMsec, 0));
  const bool off = x == kOff;

  std::int32_t top;
  if (x == kRepeat) {
    top = m_nPrevLevel;
  } else if (off || x == 0.0 || !(x > 0.0)) {  // off, silence, and nonsense alike
    top = -1;
    m_nPrevLevel = -1;
  } else {
    // A level maps to the section that holds it. With 33 sections, x = 0.5 gives floor(16.5) = 16,
    // and x = 1 would give 33, which is held to the top section 32.
    top = static_cast<std::int32_t>(std::min(std::floor(n * x), static_cast<double>(n - 1)));
    m_nPrevLevel = top;
  }
  // This also bounds a repeated level that was saved before a re-initialisation gave fewer
  // sections.
  top = std::min(top, n - 1);

  for (std::int32_t i = 0; i <= top; ++i) m_pSectInfo[static_cast<std::size_t>(i)].time = now;

  // A section is stale when it was never lit, or when it was lit longer ago than the hold plus
  // fade time.
  auto stale = [&](std::uint64_t t) { return t == 0 || now - t > hold; };
  // When the meter is turned off, or a peak's hold and fade have ended, every stamp above the
  // current level is cleared. No section above the current level can then act as the peak.
  if (off || (m_ui64PrevPeakTime != 0 && now - m_ui64PrevPeakTime > hold)) {
    m_ui64PrevPeakTime = 0;
    for (std::int32_t i = top + 1; i <= n; ++i) m_pSectInfo[static_cast<std::size_t>(i)].time = 0;
  }

  bool changed = false;
  // A section lit earlier but not now shows as the peak only when the section above it is stale.
  // Other sections that were lit earlier but not now show dark.
  for (std::int32_t i = 0; i < n; ++i) {
    SectInfo& s = m_pSectInfo[static_cast<std::size_t>(i)];
    std::int32_t value = 0;
    if (stale(s.time)) {
      value = 0;
    } else if (s.time == now) {
      value = m_iSectSquare;
    } else if (stale(m_pSectInfo[static_cast<std::size_t>(i) + 1].time)) {
      // The top of what was lit recently: the peak, held then faded.
      m_ui64PrevPeakTime = s.time;
      const std::uint64_t age = now - s.time;
      const auto delay = static_cast<std::uint64_t>(std::max(m_Parm.iPeakDelayMsec, 0));
      // With the defaults (1000 ms hold, 500 ms fade), a peak 1250 ms old shows 1 - 250/500 = half
      // its full value. Without a fade time it stays full until it is stale.
      if (age <= delay || m_Parm.iPeakDestroyMsec <= 0) {
        value = m_iSectSquare;
      } else {
        const double fade =
            1.0 - static_cast<double>(age - delay) / static_cast<double>(m_Parm.iPeakDestroyMsec);
        value = static_cast<std::int32_t>(m_iSectSquare * std::max(fade, 0.0));
      }
    }
    // Display values are never negative, so the initial -1 makes the first update after LvlIndInit
    // report a change.
    if (value != s.value) {
      s.value = value;
      changed = true;
    }
  }
  return changed;
}

std::int32_t LevelIndicator::DisplayValue(std::int32_t i) const {
  if (i < 0 || i >= m_iSections) return 0;
  // A section never updated still holds -1, which reads as 0.
  return std::max(m_pSectInfo[static_cast<std::size_t>(i)].value, 0);
}

LevelIndicatorRGB LevelIndicator::SectionColor(std::int32_t i) const {
  if (i < 0 || i >= m_iSections) return {};
  return m_pSectColors[static_cast<std::size_t>(i)];
}

LevelIndicator::Rect LevelIndicator::InnerRect() const {
  const std::int32_t b = m_Parm.bBorder ? 1 : 0;
  return {b, b, std::max(width_ - 2 * b, 0), std::max(height_ - 2 * b, 0)};
}

LevelIndicator::Rect LevelIndicator::SectionRect(std::int32_t i) const {
  const Rect inner = InnerRect();
  // Section i starts i pitches from the inner edge. With a border and a pitch of 3, section 2
  // starts at 1 + 6 = 7.
  const std::int32_t along = inner.x + i * (m_Parm.iPixelsInSect + m_Parm.iPixelsBetween);
  // Vertically, the same offset is measured up from the bottom edge. With height 100 and a border,
  // section 0 gets y = 100 - 1 - 2 = 97, covering rows 97 and 98 above border row 99.
  if (m_Parm.bHorizontal) return {along, inner.y, m_Parm.iPixelsInSect, inner.h};
  // Vertical bars fill from the bottom.
  return {inner.x, height_ - along - m_Parm.iPixelsInSect, inner.w, m_Parm.iPixelsInSect};
}
