#include "KSFCore/frames/FrameIndexText.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><TABL STEP=\"";
constexpr std::string_view kAlenLow = "\"><ALEN N64Low=\"";
constexpr std::string_view kHigh = "\" N64High=\"";
constexpr std::string_view kAlenEnd = "\" />";
constexpr std::string_view kPosOpen = "<POS>";
constexpr std::string_view kItemOpen = "<ITEM PA=\"";
constexpr std::string_view kPfLow = "\"><PF N64Low=\"";
constexpr std::string_view kItemEnd = "\" /></ITEM>";
constexpr std::string_view kPosClose = "</POS>";
constexpr std::string_view kTail = "</TABL></Root>";

// A cursor over the text that only ever moves forward over what matched.
class Cursor {
 public:
  Cursor(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool AtEnd() const { return p_ == end_; }

  bool Take(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
        std::memcmp(p_, literal.data(), literal.size()) != 0) {
      return false;
    }
    p_ += literal.size();
    return true;
  }

  bool Peek(std::string_view literal) const {
    return static_cast<std::size_t>(end_ - p_) >= literal.size() &&
           std::memcmp(p_, literal.data(), literal.size()) == 0;
  }

  // An optional '-' and one to ten digits, followed by the closing quote
  // (left for the next literal). The tree reader takes an attribute as
  // strtol in base 10 cut to 32 bits; ten digits always fit a long, so
  // the same cut gives the same value.
  bool Number(std::int32_t& out) {
    const char* q = p_;
    const bool negative = q != end_ && *q == '-';
    if (negative) ++q;
    const char* digits = q;
    std::int64_t value = 0;
    while (q != end_ && q - digits < 10 && *q >= '0' && *q <= '9') {
      value = value * 10 + (*q - '0');
      ++q;
    }
    if (q == digits || q == end_ || *q != '"') return false;
    out = static_cast<std::int32_t>(negative ? -value : value);
    p_ = q;
    return true;
  }

  // A 64-bit item's two halves: low, then high after kHigh.
  bool Halves(std::uint64_t& out) {
    std::int32_t low = 0, high = 0;
    if (!Number(low) || !Take(kHigh) || !Number(high)) return false;
    out = std::uint64_t{static_cast<std::uint32_t>(high)} << 32 | static_cast<std::uint32_t>(low);
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<FrameIndexText::Values> FrameIndexText::Scan(const std::uint8_t* payload,
                                                           std::size_t length) {
  if (payload == nullptr) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(payload);
  Cursor c(text, text + length);
  Values v;
  std::int32_t step = 0;
  if (!c.Take(kHead) || !c.Number(step) || !c.Take(kAlenLow) || !c.Halves(v.audioLength) ||
      !c.Take(kAlenEnd)) {
    return std::nullopt;
  }
  // A STEP of 0 fails the chunk: the tree reader says so with its own tag.
  v.step = static_cast<std::uint8_t>(step);
  if (v.step == 0) return std::nullopt;
  if (c.Take(kPosOpen)) {
    // The writer writes POS only with entries, each item about 60 bytes.
    if (!c.Peek(kItemOpen)) return std::nullopt;
    v.entries.reserve(length / 56);
    while (c.Take(kItemOpen)) {
      std::int32_t pa = 0;
      std::uint64_t pf = 0;
      if (!c.Number(pa) || !c.Take(kPfLow) || !c.Halves(pf) || !c.Take(kItemEnd)) {
        return std::nullopt;
      }
      v.entries.push_back({static_cast<std::uint32_t>(pa), pf});
    }
    if (!c.Take(kPosClose)) return std::nullopt;
  }
  if (!c.Take(kTail)) return std::nullopt;
  c.Take("\n");  // the printer ends the document with a line feed
  if (!c.AtEnd()) return std::nullopt;
  return v;
}
