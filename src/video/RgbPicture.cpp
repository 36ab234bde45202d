#include "video/RgbPicture.h"

#include <stdexcept>
#include <string>

RgbPicture::RgbPicture(int width, int height) {
  if (!IsValidSize(width, height)) {
    throw std::invalid_argument("picture size " + std::to_string(width) + "x" +
                                std::to_string(height) + " outside 1 … " +
                                std::to_string(kMaxSide));
  }
  width_ = width;
  height_ = height;
  stride_ = (3 * width + kRowAlign - 1) / kRowAlign * kRowAlign;
  bytes_.assign(std::size_t(stride_) * std::size_t(height), 0);
}
