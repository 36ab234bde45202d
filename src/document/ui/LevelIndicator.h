#pragma once
// The logic of a segmented level meter, without any widget: it turns a level
// into lit sections with a colour scale, a peak hold and a fade, and tells
// the widget what to paint (SectionRect, SectionColor, DisplayValue) and
// when (UpdateLevel's answer). The widget owns one and forwards its size.
//
// Levels: 0…1 (a channel peak); −1.0 repeats the last level, −2.0 turns the
// meter off (clears bar and peak). Times are milliseconds of the clock given
// at construction (the process clock by default; tests inject their own).
// A section time of 0 means "never lit".
//
// Threads: the owner's (the main thread).

#include <cstdint>
#include <functional>
#include <vector>

#include "document/ui/LevelIndicator_PARM.h"

class LevelIndicator {
 public:
  using Clock = std::function<std::uint64_t()>;
  struct Rect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;  // pixels, y downwards
  };
  static constexpr double kRepeat = -1.0;
  static constexpr double kOff = -2.0;

  // A view of width × height pixels; no sections until LvlIndInit.
  LevelIndicator(std::int32_t width, std::int32_t height, Clock clock = {});

  // Takes the parameters; recomputes the sections when any parameter
  // changed or force is set: as many whole sections as fit along the bar,
  // the view's length shrunk or grown to fit them exactly, colours rebuilt,
  // every section unlit, no peak.
  void LvlIndInit(const LevelIndicator_PARM& parm, bool forceRecalc);
  // The widget was resized; takes effect at the next forced LvlIndInit.
  void SetFrameSize(std::int32_t width, std::int32_t height);

  // Colours of n sections along the parameters' colour scale.
  static std::vector<LevelIndicatorRGB> CreaColorTbl(const LevelIndicator_PARM& parm,
                                                     std::int32_t n);

  // Shows level x; true when something visible changed (repaint).
  bool UpdateLevel(double x);

  const LevelIndicator_PARM& Parm() const { return m_Parm; }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t Sections() const { return m_iSections; }
  std::int32_t BackgrSections() const { return m_iBackgrSections; }
  std::int32_t SectSquare() const { return m_iSectSquare; }
  // 0 dark; SectSquare() fully lit; in between while a peak fades.
  std::int32_t DisplayValue(std::int32_t i) const;
  bool IsLit(std::int32_t i) const { return DisplayValue(i) > 0; }
  LevelIndicatorRGB SectionColor(std::int32_t i) const;
  std::int32_t PrevLevel() const { return m_nPrevLevel; }
  std::uint64_t PeakTime() const { return m_ui64PrevPeakTime; }

  // Painting: the whole view in BorderColor when bordered, the inner area
  // in BackgrColor, then every section with DisplayValue > 0 in its colour.
  Rect InnerRect() const;
  Rect SectionRect(std::int32_t i) const;

 private:
  struct SectInfo {
    std::uint64_t time = 0;   // ms of last lighting; 0 never
    std::int32_t value = -1;  // display value
  };

  Clock clock_;
  std::int32_t width_;
  std::int32_t height_;
  LevelIndicator_PARM m_Parm;
  bool initialised_ = false;
  std::int32_t m_iSections = 0;
  std::int32_t m_iBackgrSections = 0;
  std::vector<SectInfo> m_pSectInfo;  // sections + 1 spare above the top
  std::vector<LevelIndicatorRGB> m_pSectColors;
  std::int32_t m_iSectSquare = 0;
  std::uint64_t m_ui64PrevPeakTime = 0;
  std::int32_t m_nPrevLevel = -1;
};
