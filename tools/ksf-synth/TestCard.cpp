#include "ksf-synth/TestCard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// Studio-range luma of black and white.
constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;

// Seven segments a..g (bit 0 = a, clockwise from the top, g = middle).
constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                         0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The eight bars: white, yellow, cyan, green, magenta, red, blue, black (Y, U, V).
constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars = {{{235, 128, 128},
                                                               {210, 16, 146},
                                                               {170, 166, 16},
                                                               {145, 54, 34},
                                                               {106, 202, 222},
                                                               {81, 90, 240},
                                                               {41, 240, 110},
                                                               {16, 128, 128}}};

void FillRect(TestCard::Picture& p, int x0, int y0, int w, int h, std::uint8_t y, std::uint8_t u,
              std::uint8_t v) {
  const int x1 = std::min(p.width, x0 + w);
  const int y1 = std::min(p.height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int row = y0; row < y1; ++row) {
    std::fill(p.y.begin() + row * p.width + x0, p.y.begin() + row * p.width + x1, y);
  }
  const int cw = p.width / 2;
  for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
    for (int col = x0 / 2; col < (x1 + 1) / 2; ++col) {
      p.u[static_cast<std::size_t>(row * cw + col)] = u;
      p.v[static_cast<std::size_t>(row * cw + col)] = v;
    }
  }
}

void FillLuma(TestCard::Picture& p, int x0, int y0, int w, int h, std::uint8_t y) {
  const int x1 = std::min(p.width, x0 + w);
  const int y1 = std::min(p.height, y0 + h);
  for (int row = std::max(0, y0); row < y1; ++row) {
    for (int col = std::max(0, x0); col < x1; ++col) p.y[std::size_t(row * p.width + col)] = y;
  }
}

}  // namespace

TestCard::TestCard(int width, int height) : width_(width), height_(height) {
  if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) {
    throw std::invalid_argument("picture sizes must be even and at least 16");
  }
}

std::string TestCard::Caption(std::int64_t frame, double seconds) {
  const auto ms = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * 1000.0));
  char text[64];
  std::snprintf(text, sizeof text, "%lld %02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(frame), static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

TestCard::Picture TestCard::Draw(std::int64_t frame, double seconds) const {
  Picture p;
  p.width = width_;
  p.height = height_;
  p.y.assign(std::size_t(width_) * std::size_t(height_), kBlack);
  p.u.assign(std::size_t(width_ / 2) * std::size_t(height_ / 2), 128);
  p.v.assign(p.u.size(), 128);

  const int barWidth = (width_ + 7) / 8;
  for (int i = 0; i < 8; ++i) {
    FillRect(p, i * barWidth, 0, barWidth, height_, kBars[std::size_t(i)][0],
             kBars[std::size_t(i)][1], kBars[std::size_t(i)][2]);
  }
  // A grey block that travels along the bottom, one step per frame.
  const int block = std::max(4, height_ / 8) & ~1;
  const int span = std::max(1, width_ - block);
  const int x = static_cast<int>((frame * 4) % span) & ~1;
  FillRect(p, x, height_ - block - 2, block, block, 128, 128, 128);

  DrawText(p, Caption(frame, seconds));
  return p;
}

// Seven-segment characters in cells of 4 x 7 units (3 x 7 for ':' and '.',
// 2 units for a blank), scaled so that the whole caption fits the width.
void TestCard::DrawText(Picture& p, const std::string& text) const {
  int units = 0;
  for (const char ch : text) units += (ch >= '0' && ch <= '9') ? 5 : 3;
  const int unit = std::max(1, std::min((width_ - 4) / (units + 1), height_ / 20));
  const int thick = unit;
  const int digitW = 4 * unit;
  const int digitH = 7 * unit;

  FillRect(p, 0, 0, (units + 1) * unit + 2, digitH + 2 * unit, kBlack, 128, 128);
  int x = unit;
  const int y = unit;
  for (const char ch : text) {
    if (ch >= '0' && ch <= '9') {
      const std::uint8_t s = kDigitSegments[std::size_t(ch - '0')];
      const int mid = y + (digitH - thick) / 2;
      if (s & 0x01) FillLuma(p, x, y, digitW, thick, kWhite);                                 // a
      if (s & 0x02) FillLuma(p, x + digitW - thick, y, thick, digitH / 2, kWhite);            // b
      if (s & 0x04) FillLuma(p, x + digitW - thick, mid, thick, digitH - (mid - y), kWhite);  // c
      if (s & 0x08) FillLuma(p, x, y + digitH - thick, digitW, thick, kWhite);                // d
      if (s & 0x10) FillLuma(p, x, mid, thick, digitH - (mid - y), kWhite);                   // e
      if (s & 0x20) FillLuma(p, x, y, thick, digitH / 2, kWhite);                             // f
      if (s & 0x40) FillLuma(p, x, mid, digitW, thick, kWhite);                               // g
      x += 5 * unit;
    } else {
      if (ch == ':') {
        FillLuma(p, x, y + 2 * unit, thick, thick, kWhite);
        FillLuma(p, x, y + 5 * unit, thick, thick, kWhite);
      } else if (ch == '.') {
        FillLuma(p, x, y + digitH - thick, thick, thick, kWhite);
      }
      x += 3 * unit;
    }
  }
}
