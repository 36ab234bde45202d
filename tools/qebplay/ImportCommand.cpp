// qebplay import FILE BOOKMARKS.qbk [--replace-notes] [--replace-bookmarks]:
// merges the case notes and bookmarks of a bookmark file into a recording
// and saves it, as the player's "Import from QBK file" does.
//
// --replace-notes      the recording's case note text becomes the file's
//                      (default: the file's text is appended)
// --replace-bookmarks  the recording's notes (kind Note) are removed first
//                      (default: added to them)
// Imported bookmarks are placed by their local creation times; those
// already in the recording are not added again.
//
// Exit status 0, 1 when the recording cannot be opened or written (a
// read-only recording is refused before anything is merged), the bookmark
// file cannot be read, or saving fails; 2 for wrong arguments. Main thread.

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "Engine/KSFFileMac.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "KSFCore/exchange/BookmarkImport.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "document/EditableRecording.h"

namespace {

constexpr const char* kUsage = "import FILE BOOKMARKS.qbk [--replace-notes] [--replace-bookmarks]";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"import", kUsage, "merge the case notes and bookmarks of a bookmark file into a recording",
     &Run});

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay import: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool replaceNotes = false;
  bool replaceBookmarks = false;
  std::vector<std::string> files;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (r.Is("--replace-notes")) {
      replaceNotes = true;
    } else if (r.Is("--replace-bookmarks")) {
      replaceBookmarks = true;
    } else if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      return CommandTable::kExitOk;
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (files.size() > 2) {
    return Usage(
        err, "unexpected argument " + Shown(files[2]) + ": only FILE and BOOKMARKS.qbk are taken");
  }
  if (files.size() != 2) return Usage(err, "a recording and a bookmark file are needed");
  const std::string& recording = files[0];
  const std::string& bookmarks = files[1];
  for (const auto& [path, what] :
       {std::pair{&recording, "a recording"}, std::pair{&bookmarks, "a bookmark file"}}) {
    if (const std::string folder = CommandTable::FolderInstead(*path, what); !folder.empty()) {
      err << "qebplay import: " << folder << '\n';
      return CommandTable::kExitFailure;
    }
  }

  EditableRecording editable;
  COneErrInfo editErr(&RMDMac::Instance());
  if (!editable.Open(recording, &editErr)) {
    CommandTable::PrintFailure(err, "import", editErr);
    return CommandTable::kExitFailure;
  }
  KSFFileMac& file = editable.File();
  CReleaseModeDebug* log = &RMDMac::Instance();
  COneErrInfo rec(log);

  BookmarkFile imported;
  if (!imported.Read(bookmarks, log, &rec)) {
    err << "qebplay import: " << bookmarks << ": " << BookmarkFile::kTextCannotOpen << ' '
        << BookmarkFile::kTextSuggestion << '\n';
    if (!rec.GetExt().empty()) err << "  " << CommandTable::TerminalLines(rec.GetExt()) << '\n';
    return CommandTable::kExitFailure;
  }

  const BookmarkImport::Summary s =
      BookmarkImport::Merge(file, imported, replaceNotes, replaceBookmarks);
  if (!editable.Save(&editErr)) {
    CommandTable::PrintFailure(err, "import", editErr);
    return CommandTable::kExitFailure;
  }
  if (replaceBookmarks) out << "removed " << s.removed << " notes\n";
  out << "added " << s.added << " bookmarks";
  if (s.duplicates != 0) out << ", " << s.duplicates << " already present";
  if (s.unplaced != 0) out << ", " << s.unplaced << " left out (no sequence numbers left)";
  out << '\n' << "case notes " << (s.notesChanged ? "changed" : "unchanged") << '\n';
  return CommandTable::kExitOk;
}

}  // namespace
