#pragma once
// Converts a JSON document into ADS text, to be read into a declared record
// with FromText (members the record does not declare are passed over):
// - an object becomes "(" name=value,... ")" (members in document order,
//   names unchanged);
// - an array becomes "(" elements ")" separated by ","; an empty array
//   becomes nothing;
// - false "0", true "1", null nothing;
// - a string is escaped as ADS texts are (AdsTextWriter::EscapeText); an
//   empty string becomes nothing;
// - an integer that fits in 32 bits as "%d", in 64 bits as "%lld", any other
//   number as "%6.3f" (leading blanks, which the ADS reader skips).
// A document that does not parse gives the empty text (which FromText
// refuses).
//
// The document is parsed without recursion, so nesting depth costs heap,
// not stack. Threads: any.

#include <string>
#include <string_view>

std::string JsonToAds(std::string_view json);
