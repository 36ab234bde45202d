#pragma once
// The rules of the main window's bookmark list that need no toolkit: what
// the fields and buttons allow for the selected row (by its kind and
// whether the recording can be written), the icon of a row, where a new or
// moved bookmark may go (never into a seal area), the colour arithmetic of
// the colour picker, and the row the list moves to while it follows
// playback.
//
// Times are seconds of the recording; rows are visible rows of the notes
// model (NotesModel::VisibleRow). Pure functions; the notes model's thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/annotations/NoteRow.h"

class KSFFile;
class NotesModel;

class BookmarkRules {
 public:
  // Alerts of the commands: title, text.
  static constexpr const char* kAddTitle = "Add bookmark";
  static constexpr const char* kAddSeal = "You cannot add a bookmark to a seal area.";
  static constexpr const char* kReposTitle = "Reposition bookmark";
  static constexpr const char* kReposSeal = "You cannot reposition a bookmark to a seal area.";
  static constexpr const char* kDeleteTitle = "Delete bookmark";
  static constexpr const char* kDeleteText = "Are you sure you want do delete selected bookmark?";

  // Icon numbers of ImageIcons for the "time" column.
  static constexpr int kIconEmpty = 0;
  static constexpr int kIconManual = 1;
  static constexpr int kIconDocket = 2;
  static constexpr int kIconRedactionBegin = 3;
  static constexpr int kIconRedactionEnd = 4;
  static constexpr int kIconSealBegin = 5;
  static constexpr int kIconSealEnd = 6;
  static constexpr int kIconAuto = 7;
  static constexpr int kIconAttach = 8;
  static constexpr int kIconSpeak = 10;

  // What the note fields and the buttons allow for the selection.
  struct Fields {
    bool publicEditable = false;
    bool privateEditable = false;  // and the speaker
    bool canDelete = false;        // and Reposition
    // State 2 of the note views: nothing selected, the views empty.
    bool empty = true;
  };
  // kind: the selected row's kind, none without a selection. The public
  // note is editable for notes, docket notes and attachments, the private
  // note and the speaker for notes only, and only notes and docket notes
  // are deleted and moved; nothing is editable in a recording that cannot
  // be written.
  static Fields ForSelection(std::optional<BookmarkKind> kind, bool writable);

  // The "time" column's icon of a row.
  static int IconOf(const NoteRow& row);

  // Whether a bookmark may be placed at `seconds` (taken to tenths, then
  // to whole seconds): not inside a seal area, both of its ends included.
  static bool PlacementAllowed(const KSFFile& file, double seconds);

  // A colour picker's components (0...1) as a COLOR value: each times 255,
  // rounded half away from zero, red in bits 0-7, green 8-15, blue 16-23.
  static std::int32_t ColorOf(double red, double green, double blue);
  // The components (0...255) of a COLOR value.
  static void Components(std::int32_t color, int& red, int& green, int& blue);

  // The row the list moves to while following playback at `seconds`, or
  // none when it stays: rows are compared by whole seconds (tenths rounded
  // up from .5), the last of a run of rows at the position's second wins,
  // else the last row before it, else row 0. selected: the selected row.
  static std::optional<std::size_t> FollowTarget(const NotesModel& notes,
                                                 std::optional<std::size_t> selected,
                                                 double seconds);
  // Note texts keep their lines ended by CR LF; the note views by LF. The
  // text a view shows, and the text stored from a view (every lone LF
  // made CR LF, CR LF kept).
  static std::string ToView(std::string_view stored);
  static std::string FromView(std::string_view shown);

  // The whole second of a row for FollowTarget: trunc(tenths + 0.499999).
  static std::int64_t RowSecond(double seconds);
};
