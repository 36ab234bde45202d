/*
 * Checks the size, lays out padded rows and allocates them; only the two-argument constructor also
 * clears them to black.
 */
#include "video/RgbPicture.h"

#include <cstring>
#include <stdexcept>
#include <string>

RgbPicture::RgbPicture(int width, int height) : RgbPicture(width, height, Unset{}) {
  std::memset(bytes_.get(), 0, size_);
}

RgbPicture::RgbPicture(int width, int height, Unset) {
  if (!IsValidSize(width, height)) {
    throw std::invalid_argument("picture size " + std::to_string(width) + "x" +
                                std::to_string(height) + " outside 1 … " +
                                std::to_string(kMaxSide));
  }
  width_ = width;
  height_ = height;
  // Rounds 3 × width up to kRowAlign: width 10 gives 30 → 32, and width 11 gives 33 → 64.
  stride_ = (3 * width + kRowAlign - 1) / kRowAlign * kRowAlign;
  size_ = std::size_t(stride_) * std::size_t(height);
  bytes_.reset(new std::uint8_t[size_]);
}
