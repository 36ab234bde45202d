#pragma once
// The docket template of a recording: up to ten titled fields with their
// defaults and flags, plus the notes entry (the eleventh field). It gives the
// default field set of the case notes and the structured text of
// DocketNote bookmarks.
//
// Two shapes:
//   Config    the DOCKNOTA items as stored (in META from 21.00, in the
//             configuration after "##DKNOTA##" from 18.00 to 20.99, or made
//             from the case texts of "mt" from 9.00 to 17.99);
//   DockNota  the template built from a Config by Load: all ten fields with
//             the defaults of the type, overlaid with the configured ones.
// A default-constructed DockNota is "no template loaded".
//
// DOCKNOTA items: DT (type, attribute, required), VJ (version, attribute,
// required when the reader is asked for it), NN (container: NT notes title,
// ND description; present = notes entry defined), LW (container: OF, DP),
// FL (list, one element per field in order, at most ten taken). Per field:
// UF, RF, IF, SH (flags, required), DL (optional), TF (required) attributes;
// TL, TP, DF texts; XL (optional list, each element holding the text XV).
//
// Docket-note texts: lines "Title: value\r\n", fields 1 to 10, then the notes
// entry. Bookmarks keep them in the stored form (default titles of the
// bookmark's DOCKTYPE) and show them in the displayed form (this template's
// titles). See StoredDocketText and DisplayedDocketText.
//
// Plain value type; one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/ItemTree.h"

class COneErrInfo;

class DockNota {
 public:
  static constexpr std::size_t kFieldCount = 10;
  // Ten fields and the notes entry.
  static constexpr std::size_t kTitleCount = kFieldCount + 1;
  static constexpr std::size_t kNotesIndex = kFieldCount;
  static constexpr const char* kElement = "DOCKNOTA";
  static constexpr const char* kNotesTitle = "Notes";
  // Stands for the notes title when that is missing from a docket text.
  static constexpr const char* kCommentLabel = "Comment:";

  using Titles = std::array<std::string, kTitleCount>;
  using Values = std::array<std::string, kTitleCount>;

  struct Field {
    bool used = false;                 // UF
    bool required = false;             // RF
    bool inList = false;               // IF
    bool shown = false;                // SH
    std::int32_t dataLength = 0;       // DL
    std::int32_t fieldType = 0;        // TF
    std::int32_t index = 0;            // 0..9: the field's place in the template
    std::string title;                 // TL (in a Config: empty keeps the default)
    std::string templ;                 // TP
    std::string defaultValue;          // DF
    std::vector<std::string> choices;  // XL/XV

    bool operator==(const Field&) const = default;
  };

  struct NotesEntry {
    bool used = true;
    std::string title = kNotesTitle;  // NT when not empty
    std::string description;          // ND
    std::string of;                   // LW/OF
    std::string dp;                   // LW/DP

    bool operator==(const NotesEntry&) const = default;
  };

  struct Config {
    std::int32_t type = 0;                // DT
    std::optional<std::int32_t> version;  // VJ
    bool notesDefined = false;            // NN present
    std::string notesTitle;               // NN/NT
    std::string notesDescription;         // NN/ND
    std::string of;                       // LW/OF (LW written when OF or DP is set)
    std::string dp;                       // LW/DP
    std::vector<Field> fields;            // at most ten; Field::index is the slot

    bool operator==(const Config&) const = default;
  };

  // The template: type 0 defaults ("Field 7".."Field 10"), nothing used.
  DockNota();

  std::int32_t type = 0;
  // The 1-based index of the last used field (0: none).
  std::int32_t usedCount = 0;
  std::array<Field, kFieldCount> fields;
  NotesEntry notes;
  bool loaded = false;

  bool operator==(const DockNota&) const = default;

  // Builds the template: defaults of config.type, then each configured field
  // copied into the slot of its index (flags, DL, TF, index, title when not
  // empty, TP, DF, choices); the notes entry takes NT when not empty, ND, OF
  // and DP. Sets `loaded`.
  void Load(const Config& config);

  // Reads a DOCKNOTA element. With requireVersion a missing VJ fails. A
  // missing DT or a field without UF, RF, IF, SH or TF fails (kind 255,
  // code 2, the item in the ext); with err null the record is thrown.
  static bool ReadElement(const ItemTree& tree, ItemTree::Element dockNota, bool requireVersion,
                          Config& out, COneErrInfo* err);
  // Adds a DOCKNOTA element under parent. False when the tree refused.
  static bool WriteElement(const Config& config, ItemTree& tree, ItemTree::Element parent);

  // The configuration after "##DKNOTA##" (18.00 to 20.99): a payload tree
  // whose root holds the DOCKNOTA element (a root carrying the DOCKNOTA
  // items itself is read too). VJ is not required there. Fails as
  // ReadElement, and for bytes that do not parse.
  static bool ReadBinary(const std::uint8_t* bytes, std::size_t size, Config& out,
                         COneErrInfo* err);
  // The bytes for MetaChunk::notesConfig; windows-1252 declared as the
  // trees of those versions are. None when the tree refused.
  static std::optional<std::vector<std::uint8_t>> BuildBinary(const Config& config);

  // Default titles for a docket type: 0 the court set, any other value the
  // interview set; fields 7 to 10 "Field07".."Field10"; then "Notes".
  static Titles DefaultTitles(std::int32_t dockType);
  // This template's eleven titles; without a loaded template the default
  // titles of dockType.
  Titles TemplateTitles(std::int32_t dockType) const;

  // Splits a docket text into the values of the eleven titles (each searched
  // as "Title:", byte-wise, case-sensitive, in two rounds; "Comment::"
  // stands for a missing notes title). Values are trimmed of spaces, CR, LF
  // and tabs; text before the first found label is dropped.
  static Values SplitDocketText(std::string_view text, const Titles& titles);

  // Stored form, for a bookmark's public note after the user edited it: the
  // text is split with this template's titles and rewritten with the
  // default titles of dockType, one "Title: value\r\n" line per non-empty
  // value.
  std::string StoredDocketText(std::string_view edited, std::int32_t dockType) const;
  // Displayed form, for the note column, the note view and the export: the
  // stored text is split with the default titles of dockType and rewritten
  // with this template's titles, one line for every field the template
  // marks used (the notes entry included) and for any other non-empty one.
  std::string DisplayedDocketText(std::string_view stored, std::int32_t dockType) const;

  // The analysis log lines: "Nota fields=%d" (usedCount), then one
  // "%d: fl=%c%c%c%c, t=%d, tit=[%s], def=[%s], templ=[%s]" per field up to
  // usedCount (index; flags U R I S or '-'; TF; title; DF; TP).
  std::vector<std::string> LogLines() const;
};
