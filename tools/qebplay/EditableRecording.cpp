#include "EditableRecording.h"

#include "CommandTable.h"

#include <cstdint>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"

namespace {

constexpr const char* kTagOpen = "QPLYEDITOPEN001";

}  // namespace

EditableRecording::EditableRecording(std::string command) : command_(std::move(command)) {}

bool EditableRecording::Open(const std::string& path, std::ostream& err) {
  path_ = path;
  CReleaseModeDebug* log = &RMDMac::Instance();
  AppIdentity identity;
  identity.name = "qebplay";
  COneErrInfo rec(log);
  ErPr_ERR_DESCR openErr;
  input_ = DataSourceFile::OpenForReading(path, &openErr);
  file_ = std::make_unique<KSFFileMac>(log, identity);
  bool ok = false;
  if (input_ == nullptr) {
    CopyField(openErr.objName, path.c_str());
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
  } else {
    ok = file_->AnalyzeSource(input_.get(), &rec);
  }
  if (!ok) {
    err << "qebplay " << command_ << ": " << CommandTable::TerminalLines(rec.GetText()) << '\n';
    if (!rec.GetExt().empty()) err << "  " << CommandTable::TerminalLines(rec.GetExt()) << '\n';
    return false;
  }
  if (file_->IsReadOnly()) {
    err << "qebplay " << command_ << ": " << path
        << " cannot be written (read-only file or folder); nothing was changed\n";
    return false;
  }
  return true;
}

bool EditableRecording::Save(std::ostream& err) {
  bool wrote = false;
  if (!file_->SaveChanges(&wrote, true) || !wrote) {
    err << "qebplay " << command_ << ": " << path_
        << " could not be saved; the recording is unchanged (the log has the details)\n";
    return false;
  }
  return true;
}

std::int64_t EditableRecording::PositionAt(const KSFFile& file, double seconds) {
  const AudioFormatInfo::WaveFields& f = file.Fields();
  auto p = static_cast<std::int64_t>(seconds * f.avgBytesPerSec + 0.499999);
  if (f.blockAlign != 0) p -= p % f.blockAlign;
  return p;
}

bool EditableRecording::StorableText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}
