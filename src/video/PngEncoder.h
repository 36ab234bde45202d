#pragma once
// Writes a picture as a PNG file's bytes with libavcodec's PNG encoder
// (8-bit RGB, no alpha).
//
// Threads: any; each call uses its own encoder.

#include <cstdint>
#include <string>
#include <vector>

class RgbPicture;

class PngEncoder {
 public:
  // False, with *error saying why, when the picture is empty or the
  // encoder is missing or fails.
  static bool Encode(const RgbPicture& picture, std::vector<std::uint8_t>* png, std::string* error);
};
