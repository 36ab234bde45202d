#pragma once
// An internal failure of a parser or writer. The failing site throws it; it
// unwinds to the edge of the public function, where CFailureEdge turns it
// into the function's error record. It carries the site's 15-character
// location tag and the technical detail for the record's ext. A site that
// failed because a lower reader failed carries that reader's record as
// well: the edge then adds the detail to that record and prepends the tag,
// so the lower reader keeps the code and text it set.
//
// Thrown and caught on one thread.

#include <optional>
#include <string>

#include "WinCommon/COneErrInfo.h"

class CInternalFailure {
 public:
  CInternalFailure(const char* tag, std::string detail);
  CInternalFailure(const char* tag, std::string detail, const COneErrInfo& inner);

  const char* Tag() const { return tag_; }
  const std::string& Detail() const { return detail_; }
  // The lower reader's record, or null.
  const COneErrInfo* Inner() const { return inner_ ? &*inner_ : nullptr; }

 private:
  const char* tag_;
  std::string detail_;
  std::optional<COneErrInfo> inner_;
};
