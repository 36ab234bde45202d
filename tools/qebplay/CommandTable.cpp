#include "CommandTable.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ArgumentReader.h"
#include "WinCommon/COneErrInfo.h"

std::vector<CommandTable::Entry>& CommandTable::Entries() {
  // A function-local table: registrations from other files run during
  // static initialisation, in no fixed order.
  static std::vector<Entry> entries;
  return entries;
}

bool CommandTable::Register(const Entry& entry) {
  Entries().push_back(entry);
  return true;
}

const CommandTable::Entry* CommandTable::Find(std::string_view name) {
  for (const Entry& e : Entries()) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

std::vector<CommandTable::Entry> CommandTable::All() {
  std::vector<Entry> all = Entries();
  std::sort(all.begin(), all.end(),
            [](const Entry& a, const Entry& b) { return std::string_view(a.name) < b.name; });
  return all;
}

void CommandTable::PrintFailure(std::ostream& err, const char* command, const COneErrInfo& rec) {
  err << "qebplay " << command << ": " << TerminalLines(rec.GetText()) << '\n';
  if (!rec.GetExt().empty()) err << "  " << TerminalLines(rec.GetExt()) << '\n';
}

std::string CommandTable::TerminalLines(const std::string& text) {
  std::string r;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    r += text[i];
  }
  return r;
}

std::string CommandTable::FolderInstead(const std::string& path, const char* what) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::string();
  return Shown(path, std::string::npos) + " is a folder, not " + what;
}
