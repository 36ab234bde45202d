// qebplay notes FILE OUT.txt [--flags N] [--12h]: exports the case notes
// and bookmarks of a recording to a text file, as the player's "Export to
// text file" does.
//
// --flags N   the export options, decimal or 0x hexadecimal: 1 notes in
//             bookmarks, 2 private notes, 4 auto-bookmarks (markers),
//             8 time, 16 date, 32 position, 64 speaker, 4096 file notes
//             (the case notes; left out without it); other bits are
//             refused. Default 4129: file notes, position and notes, the
//             player's default.
// --12h       times on a 12-hour clock ("%r") instead of "%T".
//
// OUT.txt appears whole or not at all; an existing file is replaced. The
// recording itself is refused as OUT.txt.
// Exit status 0, 1 when the recording cannot be opened or the file cannot
// be written (a folder for either), 2 for wrong arguments. Main thread.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "Engine/KSFFileMac.h"
#include "KSFCore/exchange/TextExport.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "document/ProgramIdentity.h"

namespace {

constexpr const char* kUsage = "notes FILE OUT.txt [--flags N] [--12h]";
constexpr const char* kTagOpen = "QPLYNOTESOPN001";
constexpr std::uint32_t kDefaultFlags = 4129;

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered = CommandTable::Register(
    {"notes", kUsage, "export the case notes and bookmarks of a recording to a text file", &Run});

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay notes: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

void PrintError(std::ostream& err, const COneErrInfo& rec) {
  err << "qebplay notes: " << CommandTable::TerminalLines(rec.GetText()) << '\n';
  if (!rec.GetExt().empty()) err << "  " << CommandTable::TerminalLines(rec.GetExt()) << '\n';
}

constexpr const char* kFlagsAllowed =
    "a sum of 1 (notes), 2 (private notes), 4 (markers), 8 (time), 16 (date), 32 (position), "
    "64 (speaker) and 4096 (case notes), decimal or 0x hexadecimal";

// A sum of the export options: other bits would be ignored without a word.
bool ParseFlags(const std::string& text, std::uint32_t& flags) {
  constexpr unsigned long long kKnown = TextExport::kNotes | TextExport::kPrivateNotes |
                                        TextExport::kAutoBookmarks | TextExport::kTime |
                                        TextExport::kDate | TextExport::kPosition |
                                        TextExport::kSpeaker | TextExport::kFileNotes;
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || (v & ~kKnown) != 0) return false;
  flags = static_cast<std::uint32_t>(v);
  return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::uint32_t flags = kDefaultFlags;
  bool clock24 = true;
  std::vector<std::string> files;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsWord()) {
      files.push_back(r.Current());
    } else if (r.Is("--flags")) {
      std::string text;
      if (!r.Value(&text)) return Usage(err, MissingValue("--flags", kFlagsAllowed));
      if (!ParseFlags(text, flags)) return Usage(err, WrongValue("--flags", text, kFlagsAllowed));
    } else if (r.Is("--12h")) {
      clock24 = false;
    } else if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      return CommandTable::kExitOk;
    } else {
      return Usage(err, "unknown option " + r.Current());
    }
  }
  if (files.size() > 2) {
    return Usage(err,
                 "unexpected argument " + Shown(files[2]) + ": only FILE and OUT.txt are taken");
  }
  if (files.size() != 2) return Usage(err, "a recording and an output file are needed");
  const std::string& recording = files[0];
  const std::string& output = files[1];
  std::error_code ec;
  if (std::filesystem::equivalent(recording, output, ec)) {
    return Usage(err, "the output file is the recording itself");
  }

  for (const auto& [path, what] :
       {std::pair{&recording, "a recording"}, std::pair{&output, "a text file to write"}}) {
    if (const std::string folder = CommandTable::FolderInstead(*path, what); !folder.empty()) {
      err << "qebplay notes: " << folder << '\n';
      return CommandTable::kExitFailure;
    }
  }

  CReleaseModeDebug* log = &RMDMac::Instance();
  const AppIdentity& identity = ProgramIdentity::Current();
  COneErrInfo rec(log);
  ErPr_ERR_DESCR openErr;
  // The input outlives the recording file, which only borrows it.
  std::unique_ptr<DataSourceFile> input = DataSourceFile::OpenForReading(recording, &openErr);
  KSFFileMac file(log, identity);
  if (input == nullptr) {
    CopyField(openErr.objName, recording.c_str());
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
    PrintError(err, rec);
    return CommandTable::kExitFailure;
  }
  if (!file.AnalyzeSource(input.get(), &rec)) {
    PrintError(err, rec);
    return CommandTable::kExitFailure;
  }

  TextExport::Options options;
  options.flags = flags;
  options.includeCaseNotes = (flags & TextExport::kFileNotes) != 0;
  options.clock24 = clock24;
  if (!TextExport::Export(file, output, options, &rec)) {
    rec.SetText("Failed to export to text file: " + rec.GetText());
    PrintError(err, rec);
    return CommandTable::kExitFailure;
  }
  out << "exported " << recording << " to " << output << '\n';
  return CommandTable::kExitOk;
}

}  // namespace
