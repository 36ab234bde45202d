#pragma once
// The logic of a video window without any widget: its title, the size line
// under the picture ("%dx%d (%dx%d)": the view's size, then the stream's),
// the scale menu ("Scale", then 50%, 75%, 100%, 150%, 200%) with the item
// that matches the view exactly, the window size a scale item asks for,
// and where a picture goes in the view (centred, as large as fits, its
// aspect ratio kept: letter- or pillar-boxed).
//
// Units: pixels. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <string>

class VideoScale {
 public:
  struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size&) const = default;
  };
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
  };

  static constexpr std::array<double, 5> kFactors = {0.5, 0.75, 1.0, 1.5, 2.0};
  static constexpr const char* kScaleItem = "Scale";

  // "Video Stream #%i" with stream + 1.
  static std::string Title(int stream);
  // The menu's texts: "Scale", "50%", ... "200%".
  static std::array<std::string, kFactors.size() + 1> MenuItems();
  static std::string SizeLine(Size view, Size stream);
  // The menu item for this view: 1 + the factor whose scaled stream size
  // (rounded to whole pixels) is the view's size, else 0 ("Scale").
  static std::size_t SelectedItem(Size view, Size stream);
  // The window size that makes the view factor x the stream: the window's
  // frame (window minus view) added, not below the window's minimum.
  static Size WindowFor(double factor, Size stream, Size window, Size view, Size minimum);
  // Where an image of this size is drawn in the view.
  static Rect Fit(Size view, Size image);
};
