#pragma once
// The error object: a descriptor plus the user text, the chain of location
// tags ("point", outermost first, each followed by ':'), a technical
// extension, the local time of the error and the logger its reports go to.
//
// Reporting convention: a function that can fail takes a COneErrInfo* (may be
// null). The innermost failing site calls SetErr with its 15-character tag;
// every outer site that sees HasPoint() only prepends its tag with AddPoint.
// With a record the function returns false; without one it throws a copy of
// its local record (by value; the catcher owns it).
//
// A record belongs to one operation at a time and is not shared by threads.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "WinCommon/ErPr_ERR_DESCR.h"
#include "WinCommon/FileTime.h"

class CReleaseModeDebug;

class COneErrInfo : public ErPr_ERR_DESCR {
 public:
  static constexpr const char* kReportPrefix = "ERRORINFO>>";

  explicit COneErrInfo(CReleaseModeDebug* logger = nullptr);
  // Copies descriptor, point, text, ext, time and logged flag (the logger of
  // the target is kept on assignment, taken over on construction). A copy of
  // a record not yet logged logs itself, so each report reaches the log once.
  COneErrInfo(const COneErrInfo& other);
  COneErrInfo& operator=(const COneErrInfo& other);

  // Kind 4 when code != 0 (sysText from the system), else kind 255.
  void SetErr(const char* tag, std::int32_t code, const char* text, const char* ext);
  // After the site filled the descriptor part with FillDescr.
  void SetErrFromDescr(const char* tag, const char* text, const char* ext);
  void SetErrFromDescr(const ErPr_ERR_DESCR& descr, const char* tag, const char* text,
                       const char* ext);

  void AddPoint(const char* tag);
  void AddTextExt(const char* text);
  bool HasPoint() const { return !point_.empty(); }
  // Kind := 255, code := code; nothing else changes.
  void SetCode(std::int32_t code);

  const std::string& GetText() const { return text_; }
  // Replaces the user text (the outermost operation knows what to tell the user).
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& GetPoint() const { return point_; }
  const std::string& GetExt() const { return ext_; }
  FileTime GetTime() const { return time_; }
  bool IsLogged() const { return logged_; }
  CReleaseModeDebug* GetLogger() const { return logger_; }
  void SetLogger(CReleaseModeDebug* logger) { logger_ = logger; }

  // Clears descriptor, strings, time and flag; keeps the logger.
  void Reset();

  std::string GetReport() const;
  // Writes "<prefix> <report>" to the given logger, else to the record's own;
  // nothing with none or with the shared silent logger.
  void LogReport(CReleaseModeDebug* logger = nullptr, const char* prefix = kReportPrefix);

  // Builds a record with SetErr and throws it.
  [[noreturn]] static void Throw(CReleaseModeDebug* logger, const char* tag, std::int32_t code,
                                 const char* text, const char* ext);

  // Ends a failing operation by the convention: copies `local` into `out`
  // and returns false, or throws a copy of `local` when out is null.
  static bool Finish(COneErrInfo* out, const COneErrInfo& local);
  // Finish with a new record: tag, text and technical detail, and the code
  // when it is not 0.
  static bool Fail(COneErrInfo* out, const char* tag, const char* text, const std::string& ext,
                   std::int32_t code = 0);

  // Marks the failure of an internal step at a function's edge: SetErr(tag)
  // when nothing set a point yet, else AddPoint(tag).
  void SetOrAddPoint(const char* tag);

 private:
  void StampNow();

  std::string point_;
  std::string text_;
  std::string ext_;
  FileTime time_ = 0;
  int zoneMinutes_ = 0;  // local offset from UTC when time_ was taken
  CReleaseModeDebug* logger_ = nullptr;
  bool logged_ = false;
};

// Catch conversion: turns whatever a lower layer threw (call from inside a
// catch block, with std::current_exception()) into a descriptor, writing the
// log lines the convention asks for. srcPath/srcLine name the catching site.
// Returns false when the exception carried no descriptor (out unchanged).
bool ConvertCaught(const std::exception_ptr& caught, ErPr_ERR_DESCR& out, CReleaseModeDebug* logger,
                   const char* srcPath, std::uint32_t srcLine);
