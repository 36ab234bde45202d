#include "WinCommon/ErPr_ERR_DESCR.h"

#include <cstdio>
#include <cstring>

#include "WinCommon/CReleaseModeDebug.h"

namespace {

const char* AfterLastSeparator(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  // A path that ends in a separator keeps its whole text as the name.
  return *name == '\0' ? path : name;
}

}  // namespace

void CopyField(char* field, std::size_t size, const char* text) {
  if (size == 0) return;
  if (text == nullptr) text = "";
  const std::size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

ErPr_ERR_DESCR::ErPr_ERR_DESCR() { ClearDescr(); }

ErPr_ERR_DESCR::ErPr_ERR_DESCR(const ErPr_ERR_DESCR& other) { *this = other; }

ErPr_ERR_DESCR& ErPr_ERR_DESCR::operator=(const ErPr_ERR_DESCR& other) {
  if (this == &other) return *this;
  kind = other.kind;
  code = other.code;
  std::memcpy(sysText, other.sysText, sizeof sysText);
  std::memcpy(callName, other.callName, sizeof callName);
  std::memcpy(objName, other.objName, sizeof objName);
  std::memcpy(srcPath, other.srcPath, sizeof srcPath);
  srcName = srcPath + (other.srcName - other.srcPath);
  srcLine = other.srcLine;
  std::memcpy(details, other.details, sizeof details);
  std::memcpy(codeText, other.codeText, sizeof codeText);
  return *this;
}

void ErPr_ERR_DESCR::ClearDescr() {
  kind = 0;
  code = 0;
  std::memset(sysText, 0, sizeof sysText);
  std::memset(callName, 0, sizeof callName);
  std::memset(objName, 0, sizeof objName);
  std::memset(srcPath, 0, sizeof srcPath);
  srcName = srcPath;
  srcLine = 0;
  std::memset(details, 0, sizeof details);
  std::memset(codeText, 0, sizeof codeText);
}

void ErPr_ERR_DESCR::SetSrcPath(const char* path) {
  CopyField(srcPath, path);
  srcName = AfterLastSeparator(srcPath);
}

void ErPr_ERR_DESCR::SetSysText(const char* text) {
  CopyField(sysText, text);
  for (char& c : sysText) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  for (std::size_t n = std::strlen(sysText); n > 0 && sysText[n - 1] == ' '; --n) {
    sysText[n - 1] = '\0';
  }
}

void ErPr_ERR_DESCR::FillDescr(std::uint32_t kindValue, std::int32_t codeValue,
                               const char* call, const char* obj, const char* path,
                               std::uint32_t line) {
  ClearDescr();
  kind = kindValue;
  code = codeValue;
  CopyField(callName, call);
  CopyField(objName, obj);
  SetSrcPath(path);
  srcLine = line;
  std::snprintf(codeText, sizeof codeText, "%i", code);
  if (kind == kErrKindSystem) {
    char buf[256];
    // The GNU strerror_r returns the text, which need not be in buf.
    SetSysText(strerror_r(code, buf, sizeof buf));
  }
}

std::string ErPr_ERR_DESCR::DescrLogLine(const char* prefix) const {
  char line[1400];
  std::snprintf(line, sizeof line, "%sErr. %u-%s, %s(%s), %s-%u, %s", prefix ? prefix : "", kind,
                codeText, callName, objName, srcName, srcLine, sysText);
  return line;
}

void ErPr_ERR_DESCR::LogDescr(CReleaseModeDebug* logger, const char* prefix) const {
  if (logger != nullptr) logger->Output(0, DescrLogLine(prefix).c_str());
}

void ErPr_ERR_DESCR::Throw(std::uint32_t kindValue, std::int32_t codeValue, const char* call,
                           const char* obj, const char* path, std::uint32_t line) {
  // The descriptor holds no heap memory, so building it cannot fail; the
  // exception object itself comes from the runtime's emergency pool if need be.
  ErPr_ERR_DESCR descr;
  descr.FillDescr(kindValue, codeValue, call, obj, path, line);
  throw descr;
}

bool ErPr_ERR_DESCR::Report(ErPr_ERR_DESCR* out, std::uint32_t kindValue, std::int32_t codeValue,
                            const char* call, const char* obj, const char* path,
                            std::uint32_t line) {
  if (out == nullptr) Throw(kindValue, codeValue, call, obj, path, line);
  out->FillDescr(kindValue, codeValue, call, obj, path, line);
  return false;
}
