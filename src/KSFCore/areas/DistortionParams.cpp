/*
 * Turns distortion parameter text into a DistortionParams value and back. Parse walks each entry
 * that starts with "[vs" up to its "]". It sends "[vstrm" entries to ReadFirstFormat and the rest
 * to ReadSecondFormat, which cuts out the "(ar" shapes for ReadShape and ReadPoint, and then it
 * reads the audio value after the first "[ach". Every keyword lookup goes through EntryReader,
 * which only moves forward through one entry, so the keywords must appear in the order they are
 * read. Text writes the non-empty streams back in index order, in the format formatFlag selects,
 * and always ends with the audio part.
 */
#include "KSFCore/areas/DistortionParams.h"

#include <cstdlib>
#include <limits>

#include "WinCommon/CSTLHelper.h"

namespace {

using Stream = DistortionParams::Stream;
using Shape = DistortionParams::Shape;
using Point = DistortionParams::Point;

// Reads values from one entry: each keyword is searched from the current
// point on, and its value runs to the next space.
class EntryReader {
 public:
  explicit EntryReader(std::string_view entry) : entry_(entry) {}

  // The value text after `keyword`, or false when the keyword is missing.
  bool Value(std::string_view keyword, std::string& out) {
    // The search starts at pos_, so a keyword is never matched inside a value already read, and
    // one that appears only before the current point reads as missing.
    const std::size_t at = entry_.find(keyword, pos_);
    if (at == std::string_view::npos) return false;
    const std::size_t begin = at + keyword.size();
    // The value runs to the next space or to the entry's end. For "[vstrm3 use1 area0" the value
    // of "[vstrm" is "3" and that of "area" is "0".
    std::size_t end = entry_.find(' ', begin);
    if (end == std::string_view::npos) end = entry_.size();
    out.assign(entry_.substr(begin, end - begin));
    // Moving pos_ to the value's end makes the next keyword search start after this value.
    pos_ = end;
    return true;
  }
  std::int32_t Int(std::string_view keyword) {
    std::string v;
    // A missing keyword reads as 0, and strtol stops at the first non-digit, so a value without
    // leading digits also gives 0.
    return Value(keyword, v) ? static_cast<std::int32_t>(std::strtol(v.c_str(), nullptr, 10)) : 0;
  }

 private:
  std::string_view entry_;
  std::size_t pos_ = 0;
};

// Reports through end where the digits stop, which lets ReadPoint walk a packed token.
std::int32_t ToInt(const char* s, char** end) {
  return static_cast<std::int32_t>(std::strtol(s, end, 10));
}

void ReadFirstFormat(std::string_view entry, DistortionParams& p) {
  EntryReader r(entry);
  std::string index;
  if (!r.Value("[vstrm", index)) return;
  const long i = std::strtol(index.c_str(), nullptr, 10);
  // An index outside 0..31 leaves every stream untouched.
  if (i < 0 || i >= static_cast<long>(DistortionParams::kStreams)) return;
  Stream& s = p.streams[static_cast<std::size_t>(i)];
  // use and area are read before the range check because EntryReader cannot go back; the rectangle
  // follows them in the entry.
  const std::int32_t use = r.Int("use");
  const std::int32_t area = r.Int("area");
  // An area outside -1..1 empties the stream but leaves its rectangle fields as they were.
  if (area < -1 || area > 1) {
    s.area = -1;
    s.use = false;
    return;
  }
  s.use = use != 0;
  s.area = area;
  s.left = r.Int("L");
  s.top = r.Int("T");
  s.width = r.Int("W");
  s.height = r.Int("H");
}

// One point token "x<hex>l<l>t<t>w<w>h<h>"; false when its key ends the list.
bool ReadPoint(const std::string& token, Point& pt) {
  const char* p = token.c_str() + 1;  // after 'x'
  char* end = nullptr;
  // end marks where the hex digits stop; the letter fields start there.
  const unsigned long long key = std::strtoull(p, &end, 16);
  const std::string keyText(p, static_cast<std::size_t>(end - p));
  // A key written literally as "0" is kept. Any other text that yields 0, such as "00" or no hex
  // digits at all, rejects the point, and so does a value that saturates to all bits set.
  // "x0l1t2w3h4" passes; "xl1t2" does not.
  if (keyText != "0" && (key == 0 || key == std::numeric_limits<unsigned long long>::max())) {
    return false;
  }
  pt.key = key;
  std::int32_t width = 0, height = 0;
  // Each field is a letter followed by decimal digits. A letter without digits after it ends the
  // walk, and unknown letters are passed over along with their value.
  for (const char* q = end; *q != '\0';) {
    const char field = *q++;
    const std::int32_t v = ToInt(q, &end);
    if (end == q) break;
    q = end;
    switch (field) {
      case 'l':
        pt.left = v;
        break;
      case 't':
        pt.top = v;
        break;
      case 'w':
        width = v;
        break;
      case 'h':
        height = v;
        break;
      default:
        break;
    }
  }
  // Right and bottom are stored as edges: "l10t20w5h6" gives right 15 and bottom 26. The sums are
  // done in 64 bits and then narrowed.
  pt.right = static_cast<std::int32_t>(static_cast<std::int64_t>(pt.left) + width);
  pt.bottom = static_cast<std::int32_t>(static_cast<std::int64_t>(pt.top) + height);
  return true;
}

void ReadShape(std::string_view text, Shape& shape) {
  EntryReader r(text);
  shape.kind = r.Int("(ar");
  if (shape.kind < 0 || shape.kind > 3) shape.kind = 0;
  shape.style = r.Int("st");
  if (shape.style < 0 || shape.style > 2) shape.style = 1;
  // The points follow the style value, one space-ended token each.
  std::size_t at = text.find("st");
  // The scan starts at the space after the style value; without "st", or without a space after it,
  // no points are read.
  at = at == std::string_view::npos ? text.size() : text.find(' ', at);
  while (at != std::string_view::npos && at < text.size()) {
    // Each point begins at the next 'x', so any other text between points is passed over.
    const std::size_t begin = text.find('x', at);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find(' ', begin);
    if (end == std::string_view::npos) end = text.size();
    Point pt;
    // A rejected key stops the shape's points, keeps those already read, and resets the style to
    // 1.
    if (!ReadPoint(std::string(text.substr(begin, end - begin)), pt)) {
      shape.style = 1;
      break;
    }
    shape.points.push_back(pt);
    at = end;
  }
}

void ReadSecondFormat(std::string_view entry, DistortionParams& p) {
  // formatFlag is set even when the entry's index is unreadable or out of range.
  p.formatFlag = true;
  EntryReader r(entry);
  std::string index;
  if (!r.Value("[vs", index)) return;
  const long i = std::strtol(index.c_str(), nullptr, 10);
  if (i < 0 || i >= static_cast<long>(DistortionParams::kStreams)) return;
  Stream& s = p.streams[static_cast<std::size_t>(i)];
  s.use = r.Int("us") != 0;
  // Clearing first makes a later entry for the same index replace the earlier shapes rather than
  // add to them.
  s.shapes.clear();
  // Each shape runs from "(ar" to the next ')' or to the entry's end, and the next search starts
  // at that ')'.
  for (std::size_t at = entry.find("(ar"); at != std::string_view::npos;) {
    std::size_t end = entry.find(')', at);
    if (end == std::string_view::npos) end = entry.size();
    Shape shape;
    ReadShape(entry.substr(at, end - at), shape);
    s.shapes.push_back(std::move(shape));
    at = entry.find("(ar", end);
  }
}

}  // namespace

std::string DistortionParams::Text() const {
  std::string out;
  for (std::size_t i = 0; i < kStreams; ++i) {
    const Stream& s = streams[i];
    if (!formatFlag) {
      // A stream whose area is -1 is left out, so a stream that Parse emptied is not written.
      // Stream 2 with use set, area 0 and rectangle 1, 2, 3, 4 gives "[vstrm2 use1 area0 rect(L1
      // T2 W3 H4 )]".
      if (s.area == -1) continue;
      out += FormatStr("[vstrm%zu use%d area%d rect(L%d T%d W%d H%d )]", i, s.use ? 1 : 0, s.area,
                       s.left, s.top, s.width, s.height);
    } else {
      if (s.shapes.empty()) continue;
      out += FormatStr("[vs%zu us%d ", i, s.use ? 1 : 0);
      for (const Shape& sh : s.shapes) {
        out += FormatStr("(ar%d st%d ", sh.kind, sh.style);
        for (const Point& pt : sh.points) {
          // Keys are written in upper-case hex without leading zeros, and width and height are
          // rebuilt from the stored edges.
          out += FormatStr("x%llXl%dt%dw%dh%d ", static_cast<unsigned long long>(pt.key), pt.left,
                           pt.top, pt.right - pt.left, pt.bottom - pt.top);
        }
        out += ")";
      }
      out += "]";
    }
  }
  // Channel mask 5 with audioFlag set gives 0x80000005, written in decimal as 2147483653.
  const std::uint32_t audio = (audioFlag ? 0x80000000u : 0u) | (channelMask & kChannelMaskBits);
  out += FormatStr("[ach%u ]", audio);
  return out;
}

DistortionParams DistortionParams::Parse(std::string_view text) {
  DistortionParams p;
  // "[vs" also begins every "[vstrm": an entry is of the first format when
  // the longer keyword is there.
  for (std::size_t at = text.find("[vs"); at != std::string_view::npos;) {
    std::size_t end = text.find(']', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(at, end - at);
    if (entry.substr(0, 6) == "[vstrm")
      ReadFirstFormat(entry, p);
    else
      ReadSecondFormat(entry, p);
    // An entry without ']' runs to the text's end, which also ends the loop.
    if (end >= text.size()) break;
    at = text.find("[vs", end);
  }
  const std::size_t ach = text.find("[ach");
  if (ach != std::string_view::npos) {
    const std::string value(text.substr(ach + 4));
    // The decimal value after "[ach" is cut to 32 bits before it is split into the mask and the
    // flag.
    const unsigned long long v = std::strtoull(value.c_str(), nullptr, 10);
    const auto bits = static_cast<std::uint32_t>(v);
    p.channelMask = bits & kChannelMaskBits;
    p.audioFlag = (bits & 0x80000000u) != 0;
  }
  return p;
}
