#pragma once
// The geometry of the timeline strip without a widget: which stretch of
// the recording the strip shows (the whole of it, or a part when zoomed
// in), time <-> x, zooming about a point, keeping the play head in view,
// and what lies under the pointer (the nearest bookmark tick within a few
// pixels, a seal or redaction area).
//
// Units: seconds and pixels (x from the strip's left edge; fractional
// values are kept, the widget rounds). Plain value; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class TimelineGeometry {
 public:
  // One wheel notch zooms by this factor.
  static constexpr double kWheelFactor = 1.25;
  // The narrowest stretch the strip shows.
  static constexpr double kMinSpanSeconds = 5.0;
  // A tick is under the pointer within this many pixels.
  static constexpr double kTickSlop = 3.0;

  TimelineGeometry() = default;
  // duration in seconds (>= 0), width in pixels (>= 1).
  TimelineGeometry(double duration, double width);

  double Duration() const { return duration_; }
  double Width() const { return width_; }
  // The stretch shown: [Start(), Start() + Span()).
  double Start() const { return start_; }
  double Span() const { return span_; }
  double Zoom() const { return span_ > 0 ? duration_ / span_ : 1.0; }

  // A new width keeps the stretch shown.
  void SetWidth(double width);
  // A new duration (another recording) shows all of it.
  void SetDuration(double duration);

  double XOf(double seconds) const;
  // The time at x, within [0, duration].
  double TimeAt(double x) const;
  // Seconds one pixel covers.
  double SecondsPerPixel() const { return width_ > 0 ? span_ / width_ : 0.0; }

  // Zooms in (factor > 1) or out (< 1) keeping the time under x where it
  // is; the span stays within [min(kMinSpanSeconds, duration), duration].
  void ZoomAt(double x, double factor);
  // Wheel notches (positive: in) at x.
  void Wheel(double x, double notches);
  // Shows everything again.
  void ZoomAll();
  // Moves the stretch shown so that `seconds` is in it: when it lies
  // outside, it is put a tenth of the width from the left (paging as the
  // play head runs on). True when the stretch moved.
  bool Follow(double seconds);
  // Moves the stretch by pixels (positive: later), clamped.
  void Scroll(double pixels);

  // The index of the tick nearest to x within kTickSlop pixels, if any.
  std::optional<std::size_t> TickAt(double x, const std::vector<double>& tickSeconds) const;
  // The index of the first stretch [from, to) holding the time at x.
  struct Stretch {
    double from = 0;
    double to = 0;
  };
  std::optional<std::size_t> StretchAt(double x, const std::vector<Stretch>& stretches) const;

 private:
  void Clamp();

  double duration_ = 0;
  double width_ = 1;
  double start_ = 0;
  double span_ = 0;
};
