#pragma once
// A generated video test card: colour bars, a block that moves with the
// frame number (so that consecutive pictures differ everywhere a little),
// and the frame number and the time ("12345 01:02:03.040") drawn in with a
// built-in seven-segment font in a black box at the top left.
//
// Pictures are planar YUV 4:2:0 (the encoders' input): width and height
// even. A plain value; any thread may use its own.

#include <cstdint>
#include <string>
#include <vector>

class TestCard {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y;  // width * height
    std::vector<std::uint8_t> u;  // width/2 * height/2
    std::vector<std::uint8_t> v;  // width/2 * height/2
  };

  // Throws std::invalid_argument unless both sizes are even and at least 16.
  TestCard(int width, int height);

  // The picture of frame `frame` shown at `seconds`.
  Picture Draw(std::int64_t frame, double seconds) const;

  // The text drawn for a frame: the frame number, a blank, and the time as
  // hours:minutes:seconds.milliseconds.
  static std::string Caption(std::int64_t frame, double seconds);

 private:
  void DrawText(Picture& p, const std::string& text) const;

  int width_;
  int height_;
};
