/*
 * Opens a recording for an annotation edit and writes it back: Open reads the path through
 * DataSourceFile, analyses it with a KSFFileMac and refuses a read-only recording, and Save forces
 * the changes out. Open must run first, since it creates the file object that File() and Save use
 * and keeps the path that Save's message names.
 */
#include "document/EditableRecording.h"

#include <cstdint>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/RMDMac.h"
#include "document/ProgramIdentity.h"

namespace {

constexpr const char* kTagOpen = "QPLYEDITOPEN001";
constexpr const char* kTagReadOnly = "QPLYEDITRDON001";
constexpr const char* kTagSave = "QPLYEDITSAVE001";

}  // namespace

EditableRecording::EditableRecording() = default;
EditableRecording::~EditableRecording() = default;

bool EditableRecording::Open(const std::string& path, COneErrInfo* err) {
  path_ = path;
  CReleaseModeDebug* log = &RMDMac::Instance();
  COneErrInfo rec(log);
  ErPr_ERR_DESCR openErr;
  input_ = DataSourceFile::OpenForReading(path, &openErr);
  file_ = std::make_unique<KSFFileMac>(log, ProgramIdentity::Current());
  if (input_ == nullptr) {
    CopyField(openErr.objName, path.c_str());
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
    return COneErrInfo::Finish(err, rec);
  }
  if (!file_->AnalyzeSource(input_.get(), &rec)) return COneErrInfo::Finish(err, rec);
  if (file_->IsReadOnly()) {
    rec.SetErr(kTagReadOnly, 0, FormatStr(kTextReadOnly, path.c_str()).c_str(), nullptr);
    return COneErrInfo::Finish(err, rec);
  }
  return true;
}

bool EditableRecording::Save(COneErrInfo* err) {
  bool wrote = false;
  COneErrInfo rec(&RMDMac::Instance());
  // Success needs both a true return and wrote set; a save that returns true without writing falls
  // through and is reported as a failure below.
  if (file_->SaveChanges(&wrote, true, &rec) && wrote) return true;
  if (file_->LastSaveProblem() == KSFFile::SaveProblem::kBusy ||
      file_->LastSaveProblem() == KSFFile::SaveProblem::kConflict) {
    // Another program's save: the reason is for the user; this edit ends
    // here, so nothing of it is kept.
    rec.SetText(rec.GetText() + " " + kTextNothingSaved);
    rec.AddPoint(kTagSave);
  } else {
    // Any other failure drops what the save put in the record and gives the generic message with
    // the path kept by Open.
    rec.Reset();
    rec.SetErr(kTagSave, 0, FormatStr(kTextNotSaved, path_.c_str()).c_str(), nullptr);
  }
  return COneErrInfo::Finish(err, rec);
}

std::int64_t EditableRecording::PositionAt(const KSFFile& file, double seconds) {
  const AudioFormatInfo::WaveFields& f = file.Fields();
  // Adding 0.499999 rounds to the nearest byte but takes an exact half down: 2.5 truncates to 2
  // and 2.6 to 3. With block alignment 4, 1001.7 gives 1002, aligned down to 1000.
  auto p = static_cast<std::int64_t>(seconds * f.avgBytesPerSec + 0.499999);
  // A zero alignment skips this step, which would otherwise divide by zero.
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
    // Lead bytes 0x80 to 0xC1 and 0xF5 up start no valid sequence: they are continuation bytes,
    // overlong two-byte forms, or values beyond U+10FFFF.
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
    // Overlong three- and four-byte forms, surrogates and values above U+10FFFF are refused; for
    // example, E0 80 80 decodes to 0, which is below 0x800.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}
