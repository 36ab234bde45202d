// qebplay casenote set FILE TEXT: replaces the note text of a recording's
// case notes (the comment, when the notes have fixed fields, whose values
// stay) and saves the recording at once, as the file notes dialog does.
// TEXT is UTF-8; an empty TEXT clears the note text.
//
// Exit status 0 (also when the text is already TEXT, which saves nothing),
// 1 when the recording cannot be opened or written (a read-only recording
// is refused before anything changes) or saving fails, 2 for wrong
// arguments. Main thread.

#include <ostream>
#include <string>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "document/EditableRecording.h"

namespace {

constexpr const char* kUsage = "casenote set FILE TEXT";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"casenote", kUsage, "replace the case note text of a recording and save it", &Run});

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay casenote: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> words;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      words.push_back(r.Current());
    } else if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      return CommandTable::kExitOk;
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (words.empty()) return Usage(err, "an action is needed: set");
  if (words[0] != "set") {
    return Usage(err, "unknown action " + Shown(words[0]) + ": the action is set");
  }
  if (words.size() > 3) {
    return Usage(err, "unexpected argument " + Shown(words[3]) +
                          ": set takes FILE and TEXT (quote a text of several words)");
  }
  if (words.size() != 3) return Usage(err, "a recording and a text are needed");
  const std::string& text = words[2];
  if (!EditableRecording::StorableText(text)) {
    return Usage(err, "the text must be UTF-8 without control characters");
  }

  if (const std::string folder = CommandTable::FolderInstead(words[1], "a recording");
      !folder.empty()) {
    err << "qebplay casenote: " << folder << '\n';
    return CommandTable::kExitFailure;
  }
  EditableRecording recording;
  COneErrInfo editErr(&RMDMac::Instance());
  if (!recording.Open(words[1], &editErr)) {
    CommandTable::PrintFailure(err, "casenote", editErr);
    return CommandTable::kExitFailure;
  }
  KSFFileMac& file = recording.File();
  if (!file.Container().Notes().SetNoteText(std::string_view(text))) {
    out << "case notes unchanged; nothing was saved\n";
    return CommandTable::kExitOk;
  }
  file.SetCaseInfoChanged();
  if (!recording.Save(&editErr)) {
    CommandTable::PrintFailure(err, "casenote", editErr);
    return CommandTable::kExitFailure;
  }
  out << "case notes changed\n";
  return CommandTable::kExitOk;
}

}  // namespace
