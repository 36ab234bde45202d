/*
 * Reads and writes the play tags kept in a redaction note. Parse removes the first mode tag it
 * finds, searching in kReadTags order, then the parameter tag, whose values
 * DistortionParams::Parse reads. Append adds the mode tag from WrittenTag and a parameter tag
 * built by DistortionParams::Text.
 */
#include "KSFCore/areas/PlayTags.h"

namespace {

struct ModeTag {
  std::string_view tag;
  std::int32_t mode;
};

// In the order the reader looks for them.
constexpr ModeTag kReadTags[] = {
    {"<play_play>", 1},  {"<play_skip>", 2},  {"<play_omit>", 2},
    {"<play_black>", 3}, {"<play_empty>", 3}, {"<play_dist>", 4},
};

constexpr std::string_view kParamOpen = "<play_dist_prm";
constexpr std::string_view kBeginRedaction = "Begin Redaction";

// Each mode has one written tag; the alternative read spellings "<play_omit>" and "<play_empty>"
// are never written.
const char* WrittenTag(std::int32_t mode) {
  switch (mode) {
    case 1:
      return "<play_play>";
    case 2:
      return "<play_skip>";
    case 3:
      return "<play_black>";
    case 4:
      return "<play_dist>";
    default:
      return "";
  }
}

}  // namespace

PlayTags::Parsed PlayTags::Parse(std::string_view note) {
  Parsed out;
  out.note.assign(note);
  std::string& s = out.note;
  // Only the first occurrence of the first tag found is removed; any other tag stays in the note.
  for (const ModeTag& t : kReadTags) {
    const std::size_t at = s.find(t.tag);
    if (at == std::string::npos) continue;
    out.playMode = t.mode;
    s.erase(at, t.tag.size());
    break;
  }
  const std::size_t open = s.find(kParamOpen);
  if (open != std::string::npos) {
    const std::size_t close = s.find('>', open + kParamOpen.size());
    if (close != std::string::npos) {
      // The whole note, not only the tag, is passed to DistortionParams::Parse before the tag is
      // cut out.
      out.params = DistortionParams::Parse(s);
      s.erase(open, close - open + 1);
    }
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.pop_back();
  }
  // The prefix test comes after trimming, and only the end of the note is trimmed, so a note
  // starting with a space keeps its "Begin Redaction".
  if (s.compare(0, kBeginRedaction.size(), kBeginRedaction) == 0)
    s.erase(0, kBeginRedaction.size());
  return out;
}

std::string PlayTags::Append(std::string_view note, std::int32_t playMode,
                             const DistortionParams& params) {
  std::string out(note);
  if (!out.empty()) out += ' ';
  out += WrittenTag(playMode);
  // The parameter tag is written even when the mode has no tag.
  out += kParamOpen;
  out += params.Text();
  out += '>';
  return out;
}
