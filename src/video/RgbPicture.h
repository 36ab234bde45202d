#pragma once
// One picture as the video windows draw it: 8-bit red, green and blue per
// pixel, rows from top to bottom, each row `Stride()` bytes from the next
// (3 × width rounded up to a multiple of 32, so that the scaler can write
// whole vectors). Pictures handed out by a decoder are shared and never
// changed again (PictureRef); the window keeps one as long as it shows it.
//
// A plain value (movable): any thread may use its own; a shared const
// picture may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>

class RgbPicture {
 public:
  // Longest side a picture may have: 4K video fits, a damaged size in a
  // stream descriptor cannot make a decoder ask for gigabytes.
  static constexpr int kMaxSide = 4096;
  static constexpr int kRowAlign = 32;

  // For a writer that fills every row: the bytes are left as they come.
  struct Unset {};

  RgbPicture() = default;
  // A black picture. Throws std::invalid_argument unless both sides are
  // 1 … kMaxSide (IsValidSize).
  RgbPicture(int width, int height);
  RgbPicture(int width, int height, Unset);

  static bool IsValidSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  bool Empty() const { return size_ == 0; }
  const std::uint8_t* Bytes() const { return bytes_.get(); }
  std::uint8_t* Bytes() { return bytes_.get(); }
  std::size_t Size() const { return size_; }
  const std::uint8_t* Row(int y) const {
    return bytes_.get() + std::size_t(y) * std::size_t(stride_);
  }
  std::uint8_t* Row(int y) { return bytes_.get() + std::size_t(y) * std::size_t(stride_); }

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::size_t size_ = 0;
  // Not a vector: a decoder's picture is written whole by the scaler, and
  // clearing it first for every picture would cost a second pass.
  std::unique_ptr<std::uint8_t[]> bytes_;
};

using PictureRef = std::shared_ptr<const RgbPicture>;
