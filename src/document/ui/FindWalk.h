#pragma once
// The walk of the find window through the bookmark list: from the current
// match (or the selected row's first field) forwards (Next) or backwards
// (Previous) through the fields of the row, then through the following
// (preceding) listed notes and docket notes, never wrapping at the ends.
// Fields in the order speaker, public note, private note for Next and the
// reverse for Previous, each only when the window shows it.
//
// Matching: the search terms are upper-cased (single-byte characters
// only, as the texts are); within a field the terms are tried in their
// order and the first that occurs gives the match: for Next its first
// occurrence after the previous match's start, for Previous its last
// occurrence before it. Offsets are bytes of the field texts the source
// gives (UTF-8).
//
// Also the find history ("FindStr", most recent first, at most 20) and the
// terms of a text. The notes model's thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CReleaseModeDebug;

class FindWalk {
 public:
  static constexpr std::size_t kHistoryLimit = 20;

  enum Field : unsigned { kSpeaker = 0, kPublicNote = 1, kPrivateNote = 2 };
  static constexpr unsigned kAllFields = 7;  // bit per Field

  // The listed rows and the texts their fields show.
  class Source {
   public:
    virtual ~Source() = default;
    virtual std::size_t Count() const = 0;
    virtual std::uint32_t Id(std::size_t row) const = 0;
    virtual std::string Text(std::size_t row, Field field) const = 0;
  };

  struct Match {
    std::size_t row = 0;
    Field field = kPublicNote;
    std::size_t start = 0;   // bytes
    std::size_t length = 0;  // bytes
  };

  // Spaces, line feeds, carriage returns and tabs off both ends.
  static std::string Trim(std::string_view text);
  // The upper-cased terms: the whole text for an exact phrase, else its
  // space-separated words.
  static std::vector<std::string> Terms(std::string_view text, bool exact);
  // text becomes the first entry; an equal older one goes; at most
  // kHistoryLimit remain.
  static void PushHistory(std::vector<std::string>& history, const std::string& text);

  explicit FindWalk(CReleaseModeDebug* logger = nullptr) : logger_(logger) {}

  // The next search starts from the selected row.
  void Restart() { current_.reset(); }

  // One step of the walk from the selected row (or the current match on
  // it). None (the caller beeps) without terms, rows or selection, or when
  // nothing more matches; the current match then stays. fields: bits of
  // the shown fields.
  std::optional<Match> Search(const Source& source, std::optional<std::size_t> selected,
                              const std::vector<std::string>& terms, bool next,
                              unsigned fields = kAllFields);

  const std::optional<Match>& Current() const { return current_; }

 private:
  CReleaseModeDebug* logger_;
  std::optional<Match> current_;
  std::uint32_t currentId_ = 0;
};
