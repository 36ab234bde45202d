/*
 * Builds and parses the CAD tag carried inside a Note's public text: Tag renders a position and
 * its channels, AppendTo attaches that tag to a note, and Extract finds, decodes and strips it
 * again. For a present tag the two are inverse: position 0x1F40 with channels 0 and 3 gives
 * "<cad_book_prm[cadpos1F40 cadch0 cadch3 ]>", and Extract reads back 0x1F40 and {0, 3}.
 */
#include "KSFCore/annotations/CadParams.h"

#include <cstdlib>
#include <limits>

#include "WinCommon/CSTLHelper.h"

namespace {

constexpr std::string_view kOpen = "<cad_book_prm";
constexpr std::string_view kPos = "[cadpos";
constexpr std::string_view kChannel = "cadch";

// The text from `from` up to the next space (or the end of `text`).
std::string ValueToSpace(std::string_view text, std::size_t from) {
  const std::size_t end = text.find(' ', from);
  // With no space after `from` the value runs to the end of `text`; the caller passes the tag
  // without its closing '>' so the last value cannot run past the tag.
  return std::string(
      text.substr(from, end == std::string_view::npos ? text.size() - from : end - from));
}

void TrimEnd(std::string& s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.pop_back();
  }
}

}  // namespace

std::string CadParams::Tag() const {
  if (!Present()) return {};
  std::string tag(kOpen);
  // %llX gives upper-case hexadecimal, and every value, the last channel included, is followed by
  // one space before "]>".
  tag += FormatStr("%s%llX ", kPos.data(), static_cast<unsigned long long>(position));
  for (std::uint32_t ch : channels) tag += FormatStr("%s%u ", kChannel.data(), ch);
  tag += "]>";
  return tag;
}

std::string CadParams::AppendTo(std::string_view note) const {
  std::string out(note);
  if (!Present()) return out;
  if (!out.empty()) out += ' ';
  out += Tag();
  return out;
}

CadParams CadParams::Extract(std::string& note) {
  CadParams params;
  const std::size_t open = note.find(kOpen);
  if (open == std::string::npos) return params;
  const std::size_t close = note.find('>', open + kOpen.size());
  if (close == std::string::npos) return params;
  // The view stops just before '>', so searches for "[cadpos" and "cadch" never reach text that
  // follows the tag.
  const std::string_view tag = std::string_view(note).substr(open, close - open);

  const std::size_t pos = tag.find(kPos);
  if (pos != std::string_view::npos) {
    const std::string hex = ValueToSpace(tag, pos + kPos.size());
    const unsigned long long value = std::strtoull(hex.c_str(), nullptr, 16);
    // strtoull gives 0 when there are no digits and the maximum value on overflow; both reject the
    // position, and the channels are then not read either.
    if (value != 0 && value != std::numeric_limits<unsigned long long>::max()) {
      params.position = value;
      std::size_t at = pos + kPos.size();
      // Channel search starts after "[cadpos", so a "cadch" placed before the position entry is
      // not read.
      while ((at = tag.find(kChannel, at)) != std::string_view::npos) {
        at += kChannel.size();
        const std::string dec = ValueToSpace(tag, at);
        params.channels.push_back(
            static_cast<std::uint32_t>(std::strtoul(dec.c_str(), nullptr, 10)));
      }
    }
  }
  // The tag is removed, '>' included, even when the position was rejected above.
  note.erase(open, close - open + 1);
  // Only the end is trimmed: "Call back <cad_book_prm[...]>" becomes "Call back" with its space
  // dropped.
  TrimEnd(note);
  return params;
}
