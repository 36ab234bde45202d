#pragma once
// The edge of a function that can fail: runs the function's body and turns
// whatever the body throws into the function's error record, by the
// reporting convention (the innermost site sets code and text with its
// tag; outer sites prepend theirs):
//   CInternalFailure   SetErr(its tag, 0, the edge's text, its detail), or,
//                      when it carries a lower record, that record with the
//                      detail added to its ext and the tag prepended; then
//                      the edge's code, when it has one;
//   COneErrInfo        (thrown by a lower layer that had no record to fill)
//                      copied, the edge's tag prepended;
//   std::bad_alloc     SetErr(the edge's tag, ENOMEM, no text, "out of memory");
//   anything else      the catch conversion (ConvertCaught, with its "!!! "
//                      log line) at this edge's source, then
//                      SetErrFromDescr with the edge's tag.
// A body is either `void()` (it fails only by throwing) or
// `bool(COneErrInfo& rec)` (false after it filled rec itself, as the
// functions it calls do).
//
// An edge is a small value made where the function starts; one thread.

#include <cstdint>
#include <exception>
#include <type_traits>

#include "WinCommon/COneErrInfo.h"

class CReleaseModeDebug;

class CFailureEdge {
 public:
  // tag: the function's own location tag. logger: the one the function's
  // record reports to. file and line: where the edge is made (the caller's,
  // by default). The builtins stand in for std::source_location, which
  // clang 14 with GCC 12's library (the fuzz build) does not provide.
  explicit CFailureEdge(const char* tag, CReleaseModeDebug* logger = nullptr,
                        const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE());

  // The code (e.g. kErrDamagedFile for a reader of a file) and user text
  // given to failures of the body's own sites.
  CFailureEdge& Code(std::int32_t code) {
    code_ = code;
    return *this;
  }
  CFailureEdge& Text(const char* text) {
    text_ = text;
    return *this;
  }

  // Runs the body and ends the function by the convention: true on
  // success; else the record goes to *err and the result is false, or,
  // with err null, the record is thrown.
  template <class Body>
  bool Run(COneErrInfo* err, Body&& body) const {
    COneErrInfo rec(logger_);
    return Catch(rec, body) || COneErrInfo::Finish(err, rec);
  }

  // Runs the body with rec as its record; false with rec filled when it
  // failed, for a function that completes the record before it ends.
  template <class Body>
  bool Catch(COneErrInfo& rec, Body&& body) const {
    try {
      if constexpr (std::is_invocable_v<Body&, COneErrInfo&>) {
        if (body(rec)) return true;
        // A body that failed without saying where still fails here.
        if (!rec.HasPoint()) Own(rec);
        return false;
      } else {
        static_assert(std::is_void_v<std::invoke_result_t<Body&>>,
                      "a body without a record fails only by throwing");
        body();
        return true;
      }
    } catch (...) {
      Convert(std::current_exception(), rec);
      return false;
    }
  }

 private:
  void Convert(const std::exception_ptr& caught, COneErrInfo& rec) const;
  // A failure of the body's own: the edge's tag, text and code.
  void Own(COneErrInfo& rec) const;

  const char* tag_;
  CReleaseModeDebug* logger_;
  const char* file_;
  std::uint32_t line_;
  std::int32_t code_ = 0;
  const char* text_ = nullptr;
};
