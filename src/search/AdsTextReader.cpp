/*
 * Parses record text by recursive descent over text_, with one cursor, pos_, that each step
 * advances. Peek skips blanks before every token, so blanks disappear even inside names and
 * values. Read clears the record and enters RecordBody, which matches each member name with
 * Lookup. FieldValue then sends the value to ArrayValue, a nested RecordBody, or Simple and its
 * per-type parsers. Each parser answers false on a syntax error and leaves the delimiter to its
 * caller, which requires ',' or ')' next.
 */
#include "search/AdsTextReader.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "search/AdsArrayView.h"
#include "search/AdsRecordView.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Everything from the first NUL on is cut off. Without a NUL, find answers npos and substr keeps
// the whole text.
AdsTextReader::AdsTextReader(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

int AdsTextReader::Peek() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  // The byte is widened as unsigned char so that bytes with the high bit set stay non-negative and
  // -1 can only mean the end.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

bool AdsTextReader::AtValueEnd() {
  const int c = Peek();
  return c < 0 || c == ',' || c == ')';
}

std::int64_t AdsTextReader::Read(std::span<CAutoDescrStruItem> record) {
  // Clearing first also matters to RecordBody, which treats a field that already has a value as a
  // repeated member.
  AdsRecordRef(record).Clear();
  if (Peek() != '(') return -1;
  ++pos_;
  if (!RecordBody(record)) return -1;
  // The count includes blanks skipped before "(" and everything up to the matching ")", but no
  // trailing text.
  return static_cast<std::int64_t>(pos_);
}

bool AdsTextReader::RecordBody(Items record) {
  // "()" is an empty record.
  if (Peek() == ')') {
    ++pos_;
    return true;
  }
  std::size_t last = 0;  // the header: no field matched yet
  std::string name;
  for (;;) {
    // Peek skips blanks between name characters, so "a b=1" names the field "ab".
    name.clear();
    while (IsNameChar(Peek())) name += text_[pos_++];
    if (name.empty() || Peek() != '=') return false;
    ++pos_;
    // Index 0 is the header, never a field, so it marks an unknown member. Its value is skipped
    // without recursion, and last is not moved.
    const std::size_t index = Lookup(record, name, last);
    if (index == 0) {
      if (!SkipValue()) return false;
    } else {
      // Any value here came from an earlier member of this same text, because the record was
      // cleared before parsing.
      if (AdsFieldHasValue(record, index)) return false;
      if (!FieldValue(record, index)) return false;
      last = index;
    }
    const int c = Peek();
    if (c == ',') {
      ++pos_;
    } else if (c == ')') {
      ++pos_;
      return true;
    } else {
      return false;
    }
  }
}

// The field named `name`, searched from the one after `last` on and wrapping
// around; 0 when there is none.
std::size_t AdsTextReader::Lookup(Items record, const std::string& name, std::size_t last) const {
  const std::size_t end = record.size() - 1;
  // The search resumes right after the last matched field, so members in declaration order match
  // at the first comparison. With one-item fields at 1, 2 and 3 and last 2, the order tried is 3,
  // then 1 and 2.
  const std::size_t start = last == 0 ? 1 : last + AdsFieldSpan(record, last);
  for (std::size_t i = start; i < end; i += AdsFieldSpan(record, i)) {
    if (name == record[i].m_tszAdsiName) return i;
  }
  for (std::size_t i = 1; i < start && i < end; i += AdsFieldSpan(record, i)) {
    if (name == record[i].m_tszAdsiName) return i;
  }
  return 0;
}

bool AdsTextReader::FieldValue(Items record, std::size_t index) {
  CAutoDescrStruItem& item = record[index];
  if (item.m_btAdsiType == kAdsRecord || item.m_btAdsiType == kAdsArray) {
    // An empty value leaves the nested record or array without a value, and no "(" is then
    // required.
    if (AtValueEnd()) return true;
    if (Peek() != '(') return false;
    ++pos_;
    if (item.m_btAdsiType == kAdsRecord)
      return RecordBody(record.subspan(index, item.m_dwAdsiItems));
    return ArrayValue(record, index);
  }
  return Simple(item);
}

bool AdsTextReader::ArrayValue(Items record, std::size_t index) {
  // Count the slots first: separators at depth 0 up to the closing ")".
  std::size_t slots = 1;
  int depth = 0;
  // The scan reads text_ directly without moving pos_ and counts raw parentheses. "(1,,3)" gives 3
  // slots with the middle one empty, and "()" gives one empty slot. Reaching the end before the
  // matching ")" fails.
  for (std::size_t p = pos_;; ++p) {
    if (p >= text_.size()) return false;
    const char c = text_[p];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      ++slots;
    }
  }
  const AdsArrayRef array = AdsRecordRef(record).ArrayAt(index);
  // The array is sized once, before parsing, because SetCount may move the element block. No
  // element reference taken in the loop below is then invalidated.
  array.SetCount(slots);
  for (std::size_t k = 0; k < slots; ++k) {
    if (array.IsRecordArray()) {
      // An empty slot in a record array leaves that element without a value. A simple element
      // handles its own empty value in Simple.
      if (!AtValueEnd()) {
        if (Peek() != '(') return false;
        ++pos_;
        if (!RecordBody(array.RecordAt(k).Items())) return false;
      }
    } else if (!Simple(array.At(k))) {
      return false;
    }
    // Every slot except the last must end in ",", and the last in ")", matching the slot count
    // found above.
    if (Peek() != (k + 1 < slots ? ',' : ')')) return false;
    ++pos_;
  }
  return true;
}

bool AdsTextReader::Simple(CAutoDescrStruItem& item) {
  switch (item.m_btAdsiType) {
    case kAdsInt:
    case kAdsInt64:
      return Integer(item);
    case kAdsFloat:
    case kAdsDouble:
      return Real(item);
    case kAdsText:
      return Text(item);
    case kAdsRaw: {
      std::string raw;
      if (!Span(&raw)) return false;
      // An empty raw span stores nothing and leaves the item without a value.
      if (!raw.empty()) item.SetRaw(raw);
      return true;
    }
    case kAdsBinary: {
      std::string hex;
      // Span has already dropped blanks, so hex digits may be spaced. An odd digit count or a
      // non-hex character fails.
      if (!Span(&hex) || hex.size() % 2 != 0) return false;
      std::string bytes;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(static_cast<unsigned char>(hex[i]));
        const int lo = HexValue(static_cast<unsigned char>(hex[i + 1]));
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
      }
      if (!bytes.empty()) {
        item.SetBinary({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      }
      return true;
    }
    default:
      return false;
  }
}

bool AdsTextReader::Integer(CAutoDescrStruItem& item) {
  const bool wide = item.m_btAdsiType == kAdsInt64;
  // The bounds follow the field's width, so an int item stops at 32-bit limits even though value
  // is 64-bit.
  const std::int64_t max =
      wide ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int32_t>::max();
  const std::int64_t min =
      wide ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
  bool negative = false;
  if (Peek() == '-') {
    negative = true;
    ++pos_;
  }
  std::int64_t value = 0;
  bool any = false;
  for (int c = Peek(); c >= '0' && c <= '9'; c = Peek()) {
    const int d = c - '0';
    // Stop before a digit that would overflow: the delimiter test then fails.
    if (!negative) {
      // With max 2147483647 and value 214748364, digit 7 passes because (2147483647-7)/10 is
      // 214748364, and it gives the maximum. Digit 8 gives 214748363 and stops the loop. The
      // negative side mirrors this with truncating division: (min+8)/10 is -214748364, so
      // -2147483648 is still reached.
      if (value > (max - d) / 10) break;
      value = value * 10 + d;
    } else {
      if (value < (min + d) / 10) break;
      value = value * 10 - d;
    }
    ++pos_;
    any = true;
  }
  // When no digit was read, the item is left without a value.
  if (!any) return true;
  if (wide) {
    item.SetInt64(value);
  } else {
    item.SetInt(static_cast<std::int32_t>(value));
  }
  return true;
}

bool AdsTextReader::Real(CAutoDescrStruItem& item) {
  std::string number;
  int c = Peek();
  if (c == '+' || c == '-') {
    // A '+' is dropped because std::from_chars does not accept a leading plus sign.
    if (c == '-') number += '-';
    ++pos_;
  }
  int significant = 0;
  bool any = false;
  bool point = false;
  for (c = Peek();; c = Peek()) {
    if (c >= '0' && c <= '9') {
      // Leading zeros do not count as significant. The 18th significant digit stops the loop, and
      // that unread digit then fails the caller's delimiter test.
      if (significant > 0 || c != '0') {
        if (significant == kMaxMantissaDigits) break;
        ++significant;
      }
      any = true;
    } else if (c == '.' && !point) {
      // A second '.' ends the mantissa, like any other character.
      point = true;
    } else {
      break;
    }
    number += static_cast<char>(c);
    ++pos_;
  }
  bool negativeExponent = false;
  if (c == 'E' || c == 'e') {
    number += 'e';
    ++pos_;
    c = Peek();
    if (c == '+' || c == '-') {
      negativeExponent = c == '-';
      number += static_cast<char>(c);
      ++pos_;
    }
    int digits = 0;
    // A fourth exponent digit is left unread and fails the delimiter test in the same way.
    for (c = Peek(); c >= '0' && c <= '9' && digits < kMaxExponentDigits; c = Peek()) {
      number += static_cast<char>(c);
      ++pos_;
      ++digits;
    }
    if (digits == 0) return false;
  }
  // Without any mantissa digit, the item keeps no value.
  if (!any) return true;

  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports out of range without setting value. A negative exponent means underflow to
  // zero; otherwise the result is infinity. The sign is taken from the text.
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the type's range ("1E999" is how infinity is written).
    const bool negative = number[0] == '-';
    value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) value = -value;
  } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
    // Any other failure, or text that from_chars left unconsumed, is a syntax error.
    return false;
  }
  if (item.m_btAdsiType == kAdsFloat) {
    // Out of float range is infinity, not an undefined conversion.
    const float f = std::fabs(value) > FLT_MAX ? static_cast<float>(std::copysign(HUGE_VAL, value))
                                               : static_cast<float>(value);
    item.SetFloat(f);
  } else {
    item.SetDouble(value);
  }
  return true;
}

bool AdsTextReader::Text(CAutoDescrStruItem& item) {
  std::string value;
  bool present = false;  // "\Y" or outer parentheses
  bool opensWithParen = false;
  bool closesWithParen = false;
  bool first = true;
  int depth = 0;
  // The value ends at ',' or ')' only at depth 0, so parentheses in a text nest and may enclose
  // either.
  for (int c = Peek(); c >= 0; c = Peek()) {
    if (depth == 0 && (c == ',' || c == ')')) break;
    ++pos_;
    // This is reset on every character, so at the end it is true only when the last character was
    // an unescaped ")". An escaped "\R" leaves it false.
    closesWithParen = false;
    if (c == '\\') {
      if (pos_ >= text_.size()) return false;
      const int e = static_cast<unsigned char>(text_[pos_++]);
      switch (e) {
        case 'S':
          value += ' ';
          break;
        case 'L':
          value += '(';
          break;
        case 'R':
          value += ')';
          break;
        case 'M':
          value += ',';
          break;
        case 'Q':
          value += '=';
          break;
        case 'H':
          value += '\\';
          break;
        case 'Y':
          present = true;
          break;
        default: {
          // Any other escape must be two hex digits forming one byte. A non-hex character or a
          // truncated pair fails.
          const int hi = HexValue(e);
          const int lo =
              pos_ < text_.size() ? HexValue(static_cast<unsigned char>(text_[pos_])) : -1;
          if (hi < 0 || lo < 0) return false;
          ++pos_;
          value += static_cast<char>(hi * 16 + lo);
        }
      }
    } else {
      if (c == '(') {
        if (first) opensWithParen = true;
        ++depth;
      } else if (c == ')') {
        --depth;
        closesWithParen = true;
      }
      value += static_cast<char>(c);
    }
    first = false;
  }
  // Reaching the end inside parentheses fails.
  if (depth != 0) return false;
  // For example, "(a,b)" reads as a,b and counts as present, so "()" is a present empty text.
  if (opensWithParen && closesWithParen) {
    value = value.substr(1, value.size() - 2);
    present = true;
  }
  // An empty value with neither "\Y" nor outer parentheses stores nothing.
  if (present || !value.empty()) item.SetTextValue(value);
  return true;
}

bool AdsTextReader::Span(std::string* out) {
  int depth = 0;
  for (int c = Peek(); c >= 0; c = Peek()) {
    if (depth == 0 && (c == ',' || c == ')')) break;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // A null out only advances pos_, which is how SkipValue passes over an unknown member's value.
    if (out != nullptr) *out += static_cast<char>(c);
    ++pos_;
  }
  return depth == 0;
}
