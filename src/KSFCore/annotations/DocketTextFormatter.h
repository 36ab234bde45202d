#pragma once
// How the notes model renders the public note of a DocketNote bookmark
// through the recording's docket template (the case-information code
// implements it). The note is a sequence of "Title: value\r\n" lines; the
// bookmark's DOCKTYPE selects the set of default titles.
//
// The model holds the formatter by a plain pointer that the recording file
// object sets and that must outlive the model's use of it. Called on the
// thread that uses the model (the main thread).

#include <cstdint>
#include <string>
#include <string_view>

class DocketTextFormatter {
 public:
  virtual ~DocketTextFormatter() = default;

  // The stored form of a note the user edited: the text split into field
  // values by the template's titles and rewritten with the default titles
  // of dockType, one line per non-empty value.
  virtual std::string StoredText(std::string_view edited, std::int32_t dockType) const = 0;

  // The displayed form of a stored note: split by the default titles of
  // dockType and rewritten with the template's titles.
  virtual std::string DisplayedText(std::string_view stored, std::int32_t dockType) const = 0;
};
