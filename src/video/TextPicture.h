#pragma once
// The pictures that stand in for a stream's own: a black picture of the
// stream's size with one line of white text ("Sealed", "PTC IS NOT
// ACTIVE", or why the stream cannot be decoded). The text is drawn with the
// system font (FontRenderer) at 10 points for pictures up to 240 pixels
// wide, 18 up to 480 and 24 above, one point a pixel, starting 12 pixels
// from the left with its baseline 32 pixels below the top edge.
//
// Threads: any.

#include <string>

#include "video/RgbPicture.h"

class CReleaseModeDebug;

class TextPicture {
 public:
  static constexpr int kLeft = 12;
  static constexpr int kBaseline = 32;

  // The text size for a picture width, in pixels.
  static int FontSize(int width);

  // The picture; null when the size is no picture size (RgbPicture::
  // IsValidSize). Without a usable font the picture stays black and the
  // first such picture of the process logs why.
  static PictureRef Make(const std::string& text, int width, int height,
                         CReleaseModeDebug* log = nullptr);
};
