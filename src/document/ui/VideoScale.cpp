#include "document/ui/VideoScale.h"

#include <algorithm>
#include <cmath>

#include "WinCommon/CSTLHelper.h"

namespace {

VideoScale::Size Scaled(double factor, VideoScale::Size s) {
  return {static_cast<int>(std::lround(factor * s.w)), static_cast<int>(std::lround(factor * s.h))};
}

}  // namespace

std::string VideoScale::Title(int stream) {
  return FormatStr("Video Stream #%i", stream + 1);
}

std::array<std::string, VideoScale::kFactors.size() + 1> VideoScale::MenuItems() {
  std::array<std::string, kFactors.size() + 1> items;
  items[0] = kScaleItem;
  for (std::size_t i = 0; i < kFactors.size(); ++i) {
    items[i + 1] = FormatStr("%d%%", static_cast<int>(std::lround(kFactors[i] * 100)));
  }
  return items;
}

std::string VideoScale::SizeLine(Size view, Size stream) {
  return FormatStr("%dx%d (%dx%d)", view.w, view.h, stream.w, stream.h);
}

std::size_t VideoScale::SelectedItem(Size view, Size stream) {
  if (stream.w <= 0 || stream.h <= 0) return 0;
  for (std::size_t i = 0; i < kFactors.size(); ++i) {
    if (Scaled(kFactors[i], stream) == view) return i + 1;
  }
  return 0;
}

VideoScale::Size VideoScale::WindowFor(double factor, Size stream, Size window, Size view,
                                       Size minimum) {
  const Size wanted = Scaled(factor, stream);
  return {std::max(wanted.w + window.w - view.w, minimum.w),
          std::max(wanted.h + window.h - view.h, minimum.h)};
}

VideoScale::Rect VideoScale::Fit(Size view, Size image) {
  if (view.w <= 0 || view.h <= 0 || image.w <= 0 || image.h <= 0) return {};
  // Compare the aspect ratios in integers: w/h of the view against the image's.
  const long long byWidth = static_cast<long long>(view.w) * image.h;
  const long long byHeight = static_cast<long long>(view.h) * image.w;
  Rect r;
  if (byWidth <= byHeight) {
    // The view is narrower: full width, bars above and below.
    r.w = view.w;
    r.h = static_cast<int>(
        std::max<long long>(1, (static_cast<long long>(view.w) * image.h + image.w / 2) / image.w));
  } else {
    r.h = view.h;
    r.w = static_cast<int>(
        std::max<long long>(1, (static_cast<long long>(view.h) * image.w + image.h / 2) / image.h));
  }
  r.x = (view.w - r.w) / 2;
  r.y = (view.h - r.h) / 2;
  return r;
}
