#pragma once
// Reads the text form of an ADS record into its items (the reverse of
// AdsTextWriter):
// - blanks (space, tab, CR, LF) are never significant, between tokens or
//   inside values; a NUL ends the text;
// - a record is "(", members name=value separated by ",", ")"; a member is
//   looked up among the record's fields starting after the last match and
//   wrapping around (declaration order is found at once, any order works);
//   an unknown member's value is passed over; a member naming a field that
//   already has a value is an error;
// - a value that begins with ",", ")" or the end is empty (no value);
// - D and E: optional "-" and digits, stopping before a digit that would
//   overflow; F and G: optional sign, digits, point, fraction, and an
//   exponent of at most three digits, with at most 17 significant mantissa
//   digits; "1E999" reads as infinity;
// - H: up to "," or ")" outside parentheses, with the escapes of the writer
//   ("\Y" for a present empty text, a backslash and two hex digits for a
//   byte); a value in outer parentheses loses them; any other escape is an
//   error;
// - I: the characters up to "," or ")" outside parentheses, as they are;
//   J: two hex digits per byte;
// - an array is "(" elements ")", its size the number of slots; empty slots
//   leave elements without a value;
// - after each value the next character must be ",", ")" or the end.
// On an error Read answers -1 and the fields read so far keep their values.
//
// Memory: an array of n slots needs at least n characters of text, so what a
// text can make the reader allocate is bounded by its length times the
// largest element template. Recursion is bounded by the record's declared
// nesting (unknown members are skipped without recursion).
//
// Threads: one reader per text, used once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "search/CAutoDescrStruItem.h"

class AdsTextReader {
 public:
  static constexpr int kMaxMantissaDigits = 17;
  static constexpr int kMaxExponentDigits = 3;

  explicit AdsTextReader(std::string_view text);

  // Clears the record (header ... end marker) and reads one record value
  // from the start of the text. Characters consumed, or -1.
  std::int64_t Read(std::span<CAutoDescrStruItem> record);

 private:
  using Items = std::span<CAutoDescrStruItem>;

  // The next character that is not a blank (pos_ moves to it), or -1.
  int Peek();
  bool AtValueEnd();
  bool RecordBody(Items record);
  std::size_t Lookup(Items record, const std::string& name, std::size_t last) const;
  bool FieldValue(Items record, std::size_t index);
  bool ArrayValue(Items record, std::size_t index);
  bool Simple(CAutoDescrStruItem& item);
  bool Integer(CAutoDescrStruItem& item);
  bool Real(CAutoDescrStruItem& item);
  bool Text(CAutoDescrStruItem& item);
  // Characters up to "," or ")" outside parentheses, blanks left out; false
  // when the text ends inside parentheses.
  bool Span(std::string* out);
  bool SkipValue() { return Span(nullptr); }

  std::string_view text_;
  std::size_t pos_ = 0;
};
