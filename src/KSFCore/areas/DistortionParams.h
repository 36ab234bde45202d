#pragma once
// The distortion parameters of a redaction (kept with its BeginRedaction
// marker): per video stream a rectangle or a list of area shapes, and the
// audio channels concerned. The player stores and writes them back; it
// draws nothing from them.
//
// Parameter text (inside the "<play_dist_prm...>" tag of the note):
//   first format (formatFlag clear), per stream i whose area is not -1:
//     "[vstrm<i> use<0|1> area<a> rect(L<l> T<t> W<w> H<h> )]"
//   second format (formatFlag set), per stream i that has shapes:
//     "[vs<i> us<0|1> " then per shape "(ar<kind> st<style> " then per point
//     "x<KEY hex>l<left>t<top>w<width>h<height> " and ")", then "]"
//   audio part, always last: "[ach<flag * 2^31 + mask> ]"
//
// A plain value; the functions are pure and may be called from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DistortionParams {
  static constexpr std::size_t kStreams = 32;
  static constexpr std::uint32_t kChannelMaskBits = 0x3FFFFFFFu;  // 30 bits

  struct Point {
    std::uint64_t key = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };
  struct Shape {
    std::int32_t kind = 0;   // 0 to 3
    std::int32_t style = 1;  // 0 to 2
    std::vector<Point> points;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  struct Stream {
    bool use = false;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    std::int32_t area = -1;  // -1: the entry is empty; else 0 or 1
    std::vector<Shape> shapes;
    friend bool operator==(const Stream&, const Stream&) = default;
  };

  std::array<Stream, kStreams> streams{};
  std::uint32_t channelMask = 0;  // low 30 bits
  bool audioFlag = false;         // bit 31 of the stored value
  bool formatFlag = false;        // the second stream format was read / is written

  friend bool operator==(const DistortionParams&, const DistortionParams&) = default;

  // The parameter text (always ends with the audio part).
  std::string Text() const;

  // Reads every "[vstrm" and "[vs" entry of `text`, in turn, then the first
  // "[ach" entry. A first-format entry with a stream index outside 0..31 is
  // skipped; an area outside -1, 0, 1 leaves the stream empty (area -1,
  // use 0) without reading its rectangle. A shape kind outside 0..3 reads as
  // 0, a style outside 0..2 as 1; a point key that is not the text "0" and
  // reads as 0 or as all bits set ends the shape's points and sets its style
  // to 1. Any "[vs" entry sets formatFlag.
  static DistortionParams Parse(std::string_view text);
};
