#pragma once
// Writes an ADS record in its compact text form:
// - a record is "(" name=value,... ")" with only the fields that have a
//   value, in declaration order, and nothing else (no blanks, no lines);
// - D and E in decimal; F and G with 7 or 15 significant digits (Real);
// - H escaped (EscapeText); a present empty text is "\Y", or nothing when
//   omitEmpty is set (so that it reads back as absent);
// - I as its characters; J as two upper-case hex digits per byte;
// - a structure field as a nested record; an array as "(" elements ")"
//   separated by ",", an element without a value contributing nothing and
//   those after the last element with a value left out with their commas.
//
// Numbers are formatted without the process locale, so a desktop locale with
// a decimal comma cannot change the text.
//
// Threads: any; the writer keeps no state beyond its flag.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "search/CAutoDescrStruItem.h"

class AdsTextWriter {
 public:
  static constexpr int kFloatDigits = 7;
  static constexpr int kDoubleDigits = 15;

  explicit AdsTextWriter(bool omitEmpty) : omitEmpty_(omitEmpty) {}

  // Appends the record (header ... end marker) to out.
  void Record(std::span<const CAutoDescrStruItem> record, std::string& out) const;
  // Appends the value of the field at `index` of the record (as it follows
  // "name=" in the record's text).
  void Field(std::span<const CAutoDescrStruItem> record, std::size_t index, std::string& out) const;

  // A number with `digits` significant digits: exponent form rewritten with
  // trailing fraction zeros dropped, plain notation for exponents 0 ...
  // digits - 1 and, when it stays short, -3 ... -1; "1E999" or "-1E999" for
  // infinities and "1E999" for a NaN. 1.0 -> "1", 0.0001 -> "1E-4".
  static std::string Real(double value, int digits);
  // space \S, ( \L, ) \R, , \M, = \Q, backslash \H, bytes below 32 and 127 as
  // a backslash and two upper-case hex digits, every other byte as it is.
  static void EscapeText(std::string_view text, std::string& out);

 private:
  void Simple(const CAutoDescrStruItem& item, std::string& out) const;
  void Array(std::span<const CAutoDescrStruItem> record, std::size_t index, std::string& out) const;

  bool omitEmpty_;
};
