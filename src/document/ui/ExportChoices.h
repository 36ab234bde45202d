#pragma once
// The choices of the export to a text file: the check boxes the save panel
// offers (in their order, with the export flag of each), the flags the
// checked boxes give ("ExpTxtFlags"), the name proposed for the file, and
// the export's options. "Speaker" and "Private notes in bookmarks" are
// export options without a box; the window never sets them.
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KSFCore/exchange/TextExport.h"

class ExportChoices {
 public:
  struct Box {
    const char* text;
    std::uint32_t flag;
  };
  static constexpr std::array<Box, 6> kBoxes = {{{"File Notes", TextExport::kFileNotes},
                                                 {"Position", TextExport::kPosition},
                                                 {"Date", TextExport::kDate},
                                                 {"Time", TextExport::kTime},
                                                 {"Notes in bookmarks", TextExport::kNotes},
                                                 {"Auto-bookmarks", TextExport::kAutoBookmarks}}};
  using Checks = std::array<bool, kBoxes.size()>;

  // The boxes as the stored flags check them.
  static Checks ChecksOf(std::uint32_t flags);
  // The OR of the checked boxes' flags.
  static std::uint32_t FlagsOf(const Checks& checks);
  // The recording's file name (the last part of a path or address) with
  // its extension replaced by "txt" ("hearing.ksf" -> "hearing.txt").
  static std::string ProposedName(const std::string& recording);
  // The export's options for the flags: the case notes only with "File
  // Notes".
  static TextExport::Options OptionsOf(std::uint32_t flags, bool clock24);
};
