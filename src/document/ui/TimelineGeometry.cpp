#include "document/ui/TimelineGeometry.h"

#include <algorithm>
#include <cmath>

TimelineGeometry::TimelineGeometry(double duration, double width)
    : duration_(std::max(0.0, duration)), width_(std::max(1.0, width)), span_(duration_) {}

void TimelineGeometry::SetWidth(double width) {
  width_ = std::max(1.0, width);
}

void TimelineGeometry::SetDuration(double duration) {
  duration_ = std::max(0.0, duration);
  ZoomAll();
}

void TimelineGeometry::Clamp() {
  const double narrowest = std::min(kMinSpanSeconds, duration_);
  span_ = std::clamp(span_, narrowest, duration_);
  start_ = std::clamp(start_, 0.0, duration_ - span_);
}

double TimelineGeometry::XOf(double seconds) const {
  if (span_ <= 0) return 0.0;
  return (seconds - start_) / span_ * width_;
}

double TimelineGeometry::TimeAt(double x) const {
  if (span_ <= 0) return 0.0;
  return std::clamp(start_ + x / width_ * span_, 0.0, duration_);
}

void TimelineGeometry::ZoomAt(double x, double factor) {
  if (!(factor > 0) || span_ <= 0) return;
  const double anchor = start_ + std::clamp(x, 0.0, width_) / width_ * span_;
  const double ratio = std::clamp(x, 0.0, width_) / width_;
  span_ /= factor;
  span_ = std::clamp(span_, std::min(kMinSpanSeconds, duration_), duration_);
  start_ = anchor - ratio * span_;
  Clamp();
}

void TimelineGeometry::Wheel(double x, double notches) {
  ZoomAt(x, std::pow(kWheelFactor, notches));
}

void TimelineGeometry::ZoomAll() {
  start_ = 0;
  span_ = duration_;
}

bool TimelineGeometry::Follow(double seconds) {
  if (span_ <= 0 || (seconds >= start_ && seconds < start_ + span_)) return false;
  const double before = start_;
  start_ = seconds - span_ / 10.0;
  Clamp();
  return start_ != before;
}

void TimelineGeometry::Scroll(double pixels) {
  start_ += pixels * SecondsPerPixel();
  Clamp();
}

std::optional<std::size_t> TimelineGeometry::TickAt(double x,
                                                    const std::vector<double>& tickSeconds) const {
  std::optional<std::size_t> best;
  double bestDistance = kTickSlop;
  for (std::size_t i = 0; i < tickSeconds.size(); ++i) {
    const double d = std::fabs(XOf(tickSeconds[i]) - x);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<std::size_t> TimelineGeometry::StretchAt(
    double x, const std::vector<Stretch>& stretches) const {
  const double t = TimeAt(x);
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (stretches[i].from <= t && t < stretches[i].to) return i;
  }
  return std::nullopt;
}
