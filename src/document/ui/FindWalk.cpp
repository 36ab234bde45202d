/*
 * Prepares search text (trimmed, then split into upper-cased terms), keeps the search history, and
 * walks note and docket-note rows field by field for the next or previous match. Search keeps its
 * last match and that row's id in current_ and currentId_, so a repeated call continues from that
 * match.
 */
#include "document/ui/FindWalk.h"

#include <algorithm>

#include "KSFCore/annotations/BookmarkKind.h"
#include "WinCommon/CReleaseModeDebug.h"

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Only ASCII letters are raised, so other bytes must match exactly.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

bool Searched(std::uint32_t id) {
  const BookmarkKind kind = bookmark_kind::KindOf(id);
  return kind == BookmarkKind::Note || kind == BookmarkKind::DocketNote;
}

}  // namespace

std::string FindWalk::Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \n\r\t";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> FindWalk::Terms(std::string_view text, bool exact) {
  std::vector<std::string> terms;
  if (exact) {
    if (!text.empty()) terms.push_back(Upper(text));
    return terms;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    // Runs of spaces give no empty terms: "to  do" gives TO and DO; only spaces separate terms,
    // not tabs.
    if (end > at) terms.push_back(Upper(text.substr(at, end - at)));
    at = end + 1;
  }
  return terms;
}

void FindWalk::PushHistory(std::vector<std::string>& history, const std::string& text) {
  history.erase(std::remove(history.begin(), history.end(), text), history.end());
  history.insert(history.begin(), text);
  // Inserting before trimming keeps at most kHistoryLimit entries, newest first.
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

std::optional<FindWalk::Match> FindWalk::Search(const Source& source,
                                                std::optional<std::size_t> selected,
                                                const std::vector<std::string>& terms, bool next,
                                                unsigned fields) {
  const std::size_t count = source.Count();
  if (terms.empty() || count == 0 || !selected || *selected >= count) return std::nullopt;
  std::vector<Field> order;
  for (Field f : {kSpeaker, kPublicNote, kPrivateNote}) {
    if ((fields >> f) & 1u) order.push_back(f);
  }
  // Backwards, the fields are visited in reverse, so a row's last enabled field comes first.
  if (!next) std::reverse(order.begin(), order.end());
  if (order.empty()) return std::nullopt;

  // From the current match while it is on the selected row, else from the
  // selected row's first field.
  std::size_t row = *selected;
  std::size_t fieldAt = 0;
  // The previous match's start in this field, when there is one.
  bool hasFrom = false;
  std::size_t from = 0;
  // The id check treats a match on a row whose id has since changed as stale, so the search
  // restarts at that row's first field.
  if (current_ && current_->row == row && source.Id(row) == currentId_) {
    const auto it = std::find(order.begin(), order.end(), current_->field);
    if (it != order.end()) {
      fieldAt = static_cast<std::size_t>(it - order.begin());
      hasFrom = true;
      from = current_->start;
    }
  }

  for (;;) {
    const std::string text = Upper(source.Text(row, order[fieldAt]));
    // Terms are tried in list order, and the first one found anywhere in the field wins, not the
    // one closest to the previous match.
    for (const std::string& term : terms) {
      std::size_t at = std::string::npos;
      if (next) {
        // Forward starts one past the previous match so that match is not found again; backward
        // looks only before it, and a match at 0 leaves nothing earlier in this field.
        at = text.find(term, hasFrom ? from + 1 : 0);
      } else if (!hasFrom) {
        at = text.rfind(term);
      } else if (from > 0) {
        at = text.rfind(term, from - 1);
      }
      if (at != std::string::npos) {
        current_ = Match{row, order[fieldAt], at, term.size()};
        currentId_ = source.Id(row);
        return current_;
      }
    }
    hasFrom = false;
    if (++fieldAt < order.size()) continue;
    fieldAt = 0;
    // The next listed note or docket note in the walk's direction.
    const std::uint32_t id = source.Id(row);
    for (;;) {
      // The walk stops at either end of the list without wrapping around.
      if (next ? row + 1 >= count : row == 0) return std::nullopt;
      row = next ? row + 1 : row - 1;
      const std::uint32_t rowId = source.Id(row);
      // A row repeating the id of the row just left is logged and skipped.
      if (rowId == id) {
        if (logger_ != nullptr) logger_->Printf(0, "Dupl BM ID=%u", rowId);
        continue;
      }
      if (Searched(rowId)) break;
    }
  }
}
