#pragma once
// The fixed-size error descriptor: which call failed, on what, where in the
// source and with which code. Functions that can fail take an optional
// pointer to one; without it they throw (by value; the catcher owns the copy).

#include <cstdint>
#include <string>

class CReleaseModeDebug;

// Error kinds.
inline constexpr std::uint32_t kErrKindSystem = 4;     // code is an errno value
inline constexpr std::uint32_t kErrKindProgram = 255;  // code is one of the below

// Program error codes (kind 255).
inline constexpr std::int32_t kErrInvalidFile = 0;
inline constexpr std::int32_t kErrUnsupportedVersion = 1;
inline constexpr std::int32_t kErrDamagedFile = 2;

// errno values set without a failing system call.
inline constexpr std::int32_t kErrShortRead = 5;      // EIO
inline constexpr std::int32_t kErrNotSupported = 22;  // EINVAL
inline constexpr std::int32_t kErrShortWrite = 28;    // ENOSPC

struct ErPr_ERR_DETAIL {
  std::uint32_t number;
  char text[260];
};

struct ErPr_ERR_DESCR {
  std::uint32_t kind;
  std::int32_t code;
  char sysText[256];
  char callName[128];
  char objName[256];
  char srcPath[256];
  const char* srcName;  // points into srcPath
  std::uint32_t srcLine;
  ErPr_ERR_DETAIL details[3];  // always zero and empty in this system
  char codeText[16];

  ErPr_ERR_DESCR();
  ErPr_ERR_DESCR(const ErPr_ERR_DESCR& other);
  ErPr_ERR_DESCR& operator=(const ErPr_ERR_DESCR& other);

  // Clears every field.
  void ClearDescr();
  // Clears, copies the texts (each cut to its field), sets codeText and, for
  // kind 4, fetches the system message of code into sysText.
  void FillDescr(std::uint32_t kind, std::int32_t code, const char* callName, const char* objName,
                 const char* srcPath, std::uint32_t srcLine);
  // Sets srcPath and re-targets srcName to the part after its last separator.
  void SetSrcPath(const char* path);
  // Replaces sysText (CR and LF become spaces, trailing spaces removed).
  void SetSysText(const char* text);

  // "%sErr. %i-%s, %s(%s), %s-%u, %s" of (prefix, kind, codeText, callName,
  // objName, srcName, srcLine, sysText).
  std::string DescrLogLine(const char* prefix) const;
  // Writes DescrLogLine to the logger (nothing when logger is null).
  void LogDescr(CReleaseModeDebug* logger, const char* prefix) const;

  // Fills a descriptor and throws it (by value): the common end of
  // every byte-source failure that had no record to fill.
  [[noreturn]] static void Throw(std::uint32_t kind, std::int32_t code, const char* callName,
                                 const char* objName, const char* srcPath, std::uint32_t srcLine);

  // Fills `out` when given (returns false), else throws: the reporting
  // convention of the byte sources in one place.
  static bool Report(ErPr_ERR_DESCR* out, std::uint32_t kind, std::int32_t code,
                     const char* callName, const char* objName, const char* srcPath,
                     std::uint32_t srcLine);
};

// Copies text into a fixed field of `size` bytes, cut to size - 1, NUL-terminated.
void CopyField(char* field, std::size_t size, const char* text);
template <std::size_t N>
inline void CopyField(char (&field)[N], const char* text) {
  CopyField(field, N, text);
}
