// qebplay bookmark ...: adds, moves, deletes and edits the bookmarks of a
// recording and saves it at once, with the rules of the player's bookmark
// list:
//
//   bookmark add FILE --at SECONDS [--note T] [--private T] [--speaker T]
//                [--color RRGGBB]
//   bookmark move FILE ID --to SECONDS
//   bookmark delete FILE ID
//   bookmark set FILE ID [--note T] [--private T] [--speaker T]
//                [--color RRGGBB|none]
//
// ID is a bookmark's id as `qebplay info` prints it (decimal or 0x hex).
// A bookmark is placed at the audio frame that holds SECONDS (0 to the
// duration). Nothing is added or moved into a seal area (its end second
// included: "You cannot add a bookmark to a seal area.", "You cannot
// reposition a bookmark to a seal area."); only notes and docket notes are
// moved or deleted (markers never); the public note is edited on notes,
// docket notes and attachments, private note and speaker on notes; any
// bookmark takes a colour. Texts are UTF-8.
//
// Exit status 0 (also when an edit changes nothing, which saves nothing),
// 1 when the recording cannot be opened or written (a read-only recording
// is refused before anything changes), a rule refuses the edit or saving
// fails, 2 for wrong arguments. Main thread.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "KSFCore/annotations/BookmarkKind.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"
#include "document/EditableRecording.h"
#include "document/ui/NoteTexts.h"

namespace {

constexpr const char* kUsage = "bookmark add|move|delete|set FILE ... (bookmark --help)";
constexpr const char* kHelp =
    "usage: qebplay bookmark add FILE --at SECONDS [--note T] [--private T] [--speaker T] "
    "[--color RRGGBB]\n"
    "       qebplay bookmark move FILE ID --to SECONDS\n"
    "       qebplay bookmark delete FILE ID\n"
    "       qebplay bookmark set FILE ID [--note T] [--private T] [--speaker T] "
    "[--color RRGGBB|none]\n";
constexpr const char* kTextAddSeal = "You cannot add a bookmark to a seal area.";
constexpr const char* kTextMoveSeal = "You cannot reposition a bookmark to a seal area.";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"bookmark", kUsage, "add, move, delete or edit a bookmark of a recording and save it", &Run});

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay bookmark: " << why << '\n' << kHelp;
  return CommandTable::kExitUsage;
}

int Refuse(std::ostream& err, const std::string& why) {
  err << "qebplay bookmark: " << why << '\n';
  return CommandTable::kExitFailure;
}

constexpr const char* kSecondsAllowed = "seconds from 0 to the end of the recording";
constexpr const char* kIdAllowed =
    "a bookmark id as qebplay info prints it, decimal or 0x hexadecimal";

struct Request {
  std::string action;
  std::vector<std::string> words;  // FILE [ID]
  std::optional<double> at;        // --at / --to
  std::string atText;              // as typed
  std::optional<std::string> note, privateNote, speaker, color;
};

bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  seconds = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(seconds);
}

bool ParseId(const std::string& text, std::uint32_t& id) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  id = static_cast<std::uint32_t>(v);
  return true;
}

// The kind as the messages name it.
std::string KindText(BookmarkKind kind) {
  if (kind == BookmarkKind::Note) return "note";
  if (kind == BookmarkKind::DocketNote) return "docket note";
  const char* name = bookmark_kind::DisplayName(kind);
  return name != nullptr && name[0] != '\0' ? "\"" + std::string(name) + "\" marker"
                                            : "marker of kind 15";
}

bool Movable(BookmarkKind kind) {
  return kind == BookmarkKind::Note || kind == BookmarkKind::DocketNote;
}

// Applies --note, --private, --speaker and --color to a row; false (after
// printing) when the row's kind does not take one of them. *changed tells
// whether anything changed.
bool ApplyTexts(NotesModel& notes, std::uint32_t id, const Request& r, std::ostream& err,
                bool* changed) {
  const BookmarkKind kind = bookmark_kind::KindOf(id);
  const bool noteEditable = kind == BookmarkKind::Note || kind == BookmarkKind::DocketNote ||
                            kind == BookmarkKind::AttachedFile;
  if (r.note && !noteEditable) {
    Refuse(err, "the public note of a " + KindText(kind) + " cannot be edited");
    return false;
  }
  if ((r.privateNote || r.speaker) && kind != BookmarkKind::Note) {
    Refuse(err, "only notes have a private note and a speaker; bookmark " + std::to_string(id) +
                    " is a " + KindText(kind));
    return false;
  }
  std::int32_t color = -1;
  if (r.color && *r.color != "none") color = *NoteTexts::ParseColor(*r.color);
  *changed = false;
  if (r.note) *changed |= notes.SetPublicNote(id, *r.note);
  if (r.privateNote) *changed |= notes.SetPrivateNote(id, *r.privateNote);
  if (r.speaker) *changed |= notes.SetSpeaker(id, *r.speaker);
  if (r.color) *changed |= notes.SetColor(id, color);
  return true;
}

int Edit(const Request& r, std::ostream& out, std::ostream& err) {
  if (const std::string folder = CommandTable::FolderInstead(r.words[0], "a recording");
      !folder.empty()) {
    return Refuse(err, folder);
  }
  EditableRecording recording;
  COneErrInfo editErr(&RMDMac::Instance());
  if (!recording.Open(r.words[0], &editErr)) {
    CommandTable::PrintFailure(err, "bookmark", editErr);
    return CommandTable::kExitFailure;
  }
  KSFFileMac& file = recording.File();
  NotesModel& notes = file.Notes();

  if (r.at && *r.at > file.Duration()) {
    return Refuse(err,
                  (r.action == "add" ? "--at " : "--to ") + Shown(r.atText) +
                      FormatStr(" lies past the end of the recording (%.3f s)", file.Duration()));
  }
  std::uint32_t id = 0;
  if (r.action == "add") {
    if (file.Plan().PlacementRefused(*r.at)) return Refuse(err, kTextAddSeal);
    id = notes.AddNote(EditableRecording::PositionAt(file, *r.at));
    if (id == 0) return Refuse(err, "no sequence number is left for a new bookmark");
    bool changed = false;
    ApplyTexts(notes, id, r, err, &changed);  // a note takes every text
    notes.Sort();
    file.RefreshPlan();
    if (!recording.Save(&editErr)) {
      CommandTable::PrintFailure(err, "bookmark", editErr);
      return CommandTable::kExitFailure;
    }
    // Another program's save may have taken the id meanwhile (both add the
    // next number): the bookmark then got a new one.
    id = file.SavedId(id);
    out << "added bookmark " << id << FormatStr(" at %.3f s\n", notes.Seconds(id).value_or(0));
    return CommandTable::kExitOk;
  }

  ParseId(r.words[1], id);
  const NoteRow* row = notes.Find(id);
  if (row == nullptr) return Refuse(err, "no bookmark " + r.words[1] + " in " + r.words[0]);
  const BookmarkKind kind = row->Kind();
  bool changed = false;
  if (r.action == "move") {
    if (!Movable(kind)) {
      return Refuse(err, "bookmark " + r.words[1] + " is a " + KindText(kind) +
                             ": only notes and docket notes are repositioned");
    }
    if (file.Plan().PlacementRefused(*r.at)) return Refuse(err, kTextMoveSeal);
    changed = notes.Move(id, EditableRecording::PositionAt(file, *r.at), 0);
    if (changed) notes.Sort();
  } else if (r.action == "delete") {
    if (!Movable(kind)) {
      return Refuse(err, "bookmark " + r.words[1] + " is a " + KindText(kind) +
                             ": only notes and docket notes are deleted");
    }
    notes.Delete({id});
    changed = true;
  } else if (!ApplyTexts(notes, id, r, err, &changed)) {
    return CommandTable::kExitFailure;
  }
  if (!changed) {
    out << "bookmark " << id << " unchanged; nothing was saved\n";
    return CommandTable::kExitOk;
  }
  file.RefreshPlan();
  if (!recording.Save(&editErr)) {
    CommandTable::PrintFailure(err, "bookmark", editErr);
    return CommandTable::kExitFailure;
  }
  if (r.action == "move") {
    out << "moved bookmark " << id << FormatStr(" to %.3f s\n", notes.Seconds(id).value_or(0));
  } else if (r.action == "delete") {
    out << "deleted bookmark " << id << '\n';
  } else {
    out << "changed bookmark " << id << '\n';
  }
  return CommandTable::kExitOk;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    out << kHelp;
    return CommandTable::kExitOk;
  }
  if (args.empty()) return Usage(err, "an action is needed (add, move, delete or set)");
  Request r;
  r.action = args[0];
  if (r.action != "add" && r.action != "move" && r.action != "delete" && r.action != "set") {
    return Usage(err, "unknown action " + Shown(r.action) + ": add, move, delete or set");
  }
  ArgumentReader reader(args, 1);
  while (reader.Next()) {
    const std::string& a = reader.Current();
    if (reader.IsWord()) {
      r.words.push_back(a);
    } else if (reader.Is("--at") || reader.Is("--to")) {
      const bool wanted =
          (a == "--at") == (r.action == "add") && (r.action == "add" || r.action == "move");
      if (!wanted) return Usage(err, a + " does not go with " + r.action);
      std::string text;
      double seconds = 0;
      if (!reader.Value(&text)) return Usage(err, MissingValue(a, kSecondsAllowed));
      if (!ParseSeconds(text, seconds)) return Usage(err, WrongValue(a, text, kSecondsAllowed));
      r.at = seconds;
      r.atText = text;
    } else if (reader.Is("--note") || reader.Is("--private") || reader.Is("--speaker") ||
               reader.Is("--color")) {
      if (r.action != "add" && r.action != "set") return Usage(err, a + " goes with add and set");
      std::optional<std::string>& slot = a == "--note"      ? r.note
                                         : a == "--private" ? r.privateNote
                                         : a == "--speaker" ? r.speaker
                                                            : r.color;
      if (std::string text; reader.Value(&text)) {
        slot = text;
      } else {
        return Usage(err, MissingValue(a, a == "--color"     ? "RRGGBB (six hex digits)"
                                          : a == "--speaker" ? "the speaker's name"
                                                             : "a text"));
      }
      if (a == "--color") {
        if (!NoteTexts::ParseColor(*slot) && !(r.action == "set" && *slot == "none")) {
          return Usage(err, "--color takes RRGGBB (six hex digits)" +
                                std::string(r.action == "set" ? " or none" : ""));
        }
      } else if (!EditableRecording::StorableText(*slot)) {
        return Usage(err, a + " takes UTF-8 text without control characters");
      }
    } else {
      return Usage(err, "unknown option " + a);
    }
  }
  const std::size_t words = r.action == "add" ? 1 : 2;
  if (r.words.size() > words) {
    return Usage(err, "unexpected argument " + Shown(r.words[words]) + ": " + r.action + " takes " +
                          (words == 1 ? "one FILE" : "FILE and ID"));
  }
  if (r.words.size() != words) {
    return Usage(
        err, r.action == "add" ? "one recording is needed" : "a recording and an id are needed");
  }
  std::uint32_t id = 0;
  if (words == 2 && !ParseId(r.words[1], id)) {
    return Usage(err, WrongValue("ID", r.words[1], kIdAllowed));
  }
  if ((r.action == "add" || r.action == "move") && !r.at) {
    return Usage(err, r.action == "add" ? "--at SECONDS is needed" : "--to SECONDS is needed");
  }
  if (r.action == "set" && !r.note && !r.privateNote && !r.speaker && !r.color) {
    return Usage(err, "nothing to set (--note, --private, --speaker or --color)");
  }
  return Edit(r, out, err);
}

}  // namespace
