/*
 * Turns an ADS record into its compact text. Record walks the fields between the header and the
 * end marker, skips those without a value and hands each one to Field. Field recurses into Record
 * for nested records, into Array for arrays and into Simple for plain values. Simple formats
 * numbers through AppendInteger and Real, both built on std::to_chars so no locale applies, and
 * texts through EscapeText. The only state consulted is omitEmpty_, which decides whether a
 * present empty text writes "\Y" or nothing.
 */
#include "search/AdsTextWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "search/AdsRecordView.h"

namespace {

// Upper-case hex digits indexed by a four-bit value, so a tab (9) escapes as "\09".
constexpr char kHex[] = "0123456789ABCDEF";

template <class T>
void AppendInteger(T value, std::string& out) {
  // 24 bytes hold any 64-bit integer: the longest, the minimum with its sign, is 20 characters.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

std::string AdsTextWriter::Real(double value, int digits) {
  if (std::isnan(value)) return "1E999";
  if (std::isinf(value)) return value > 0 ? "1E999" : "-1E999";

  // d.ddddde±XX, as "%1.*E" gives it (but without the locale).
  char buffer[64];
  // Precision is digits - 1 because the lead digit is not counted, so 0.0001 at 7 digits comes out
  // as "1.000000e-04".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, digits - 1);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t at = 0;
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    at = 1;
  }
  const std::size_t e = text.find('e');
  const std::string lead(text.substr(at, 1));
  // With digits 1 there is no point, so e is at + 1 and the fraction stays empty.
  std::string fraction(e > at + 2 ? text.substr(at + 2, e - at - 2) : std::string_view());
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const int kept = static_cast<int>(fraction.size());

  // Exponents 0 to digits - 1 print without an exponent and are padded with zeros. For 123.5,
  // "1.235000e+02" gives all "1235" and whole 3, so the result is "123.5". At 7 digits, 1e6 gives
  // "1000000" while 1e7 falls through to "1E+7".
  if (exponent >= 0 && exponent < digits) {
    std::string all = lead + fraction;
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (all.size() <= whole) return sign + all + std::string(whole - all.size(), '0');
    return sign + all.substr(0, whole) + "." + all.substr(whole);
  }
  // Small values print plain only when the zeros they gain keep them within digits. 0.0125 has
  // exponent -2 and kept 2 < 7 - 2, giving "0.0125". 0.0001 has exponent -4 and ends as "1E-4".
  if (exponent >= -3 && exponent <= -1 && kept < digits + exponent) {
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + lead +
           fraction;
  }
  // The exponent loses its leading zeros and gets an upper-case E with an explicit sign.
  std::string r = sign + lead;
  if (!fraction.empty()) r += "." + fraction;
  r += exponent < 0 ? "E-" : "E+";
  AppendInteger(std::abs(exponent), r);
  return r;
}

void AdsTextWriter::EscapeText(std::string_view text, std::string& out) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case ' ':
        out += "\\S";
        break;
      case '(':
        out += "\\L";
        break;
      case ')':
        out += "\\R";
        break;
      case ',':
        out += "\\M";
        break;
      case '=':
        out += "\\Q";
        break;
      case '\\':
        out += "\\H";
        break;
      default:
        // Control bytes and 127 become a backslash and two hex digits. Bytes from 128 up pass
        // unchanged, so UTF-8 text stays as it is.
        if (b < 32 || b == 127) {
          out += '\\';
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += c;
        }
    }
  }
}

// Item 0 is the header and the last item the end marker, so the walk runs from 1 to size - 1.
// Steps of AdsFieldSpan jump over a nested record's items or an array's inline template, so each
// field is visited once.
void AdsTextWriter::Record(std::span<const CAutoDescrStruItem> record, std::string& out) const {
  out += '(';
  bool first = true;
  const std::size_t end = record.size() - 1;
  for (std::size_t i = 1; i < end; i += AdsFieldSpan(record, i)) {
    if (!AdsFieldHasValue(record, i)) continue;
    // Commas go only between written fields, so fields without a value leave no trace.
    if (!first) out += ',';
    first = false;
    out += record[i].m_tszAdsiName;
    out += '=';
    Field(record, i, out);
  }
  out += ')';
}

void AdsTextWriter::Field(std::span<const CAutoDescrStruItem> record, std::size_t index,
                          std::string& out) const {
  const CAutoDescrStruItem& item = record[index];
  if (item.m_btAdsiType == kAdsRecord) {
    // The subspan starts at the nested header and covers m_dwAdsiItems items, so it ends with the
    // nested end marker, as Record expects.
    Record(record.subspan(index, item.m_dwAdsiItems), out);
  } else if (item.m_btAdsiType == kAdsArray) {
    Array(record, index, out);
  } else {
    Simple(item, out);
  }
}

void AdsTextWriter::Simple(const CAutoDescrStruItem& item, std::string& out) const {
  switch (item.m_btAdsiType) {
    case kAdsInt:
      AppendInteger(item.m_iAdsiVal, out);
      break;
    case kAdsInt64:
      AppendInteger(item.m_i64AdsiVal, out);
      break;
    case kAdsFloat:
      out += Real(item.m_fAdsiVal, kFloatDigits);
      break;
    case kAdsDouble:
      out += Real(item.m_dAdsiVal, kDoubleDigits);
      break;
    case kAdsText:
      // A present empty text writes "\Y" so it differs from an absent one. With omitEmpty_ nothing
      // follows "name=".
      if (item.m_tszAdsiVal.empty()) {
        if (!omitEmpty_) out += "\\Y";
      } else {
        EscapeText(item.m_tszAdsiVal, out);
      }
      break;
    case kAdsRaw:
      // Raw text is copied without escaping.
      out += item.m_tszAdsiVal;
      break;
    case kAdsBinary:
      // Each byte becomes two upper-case hex digits, high half first.
      for (const char c : item.m_tszAdsiVal) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      break;
    default:
      break;
  }
}

void AdsTextWriter::Array(std::span<const CAutoDescrStruItem> record, std::size_t index,
                          std::string& out) const {
  const AdsConstArrayRef array = AdsConstRecordRef(record.subspan(0)).ArrayAt(index);
  const std::size_t count = array.Count();
  // Elements without a value after the last one with a value are left out.
  std::size_t shown = count;
  auto hasValue = [&](std::size_t k) {
    return array.IsRecordArray() ? array.RecordAt(k).HasValue() : array.At(k).HasValue();
  };
  while (shown > 0 && !hasValue(shown - 1)) --shown;
  out += '(';
  for (std::size_t k = 0; k < shown; ++k) {
    if (k > 0) out += ',';
    if (!hasValue(k)) continue;
    if (array.IsRecordArray()) {
      Record(array.RecordAt(k).Items(), out);
    } else {
      Simple(array.At(k), out);
    }
  }
  out += ')';
}
