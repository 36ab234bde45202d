#include "search/VEXSearchParams.h"

#include <algorithm>

// True when nothing would be searched: an end value counts only when its range flag is set, and
// case fields past the server's count are ignored.
bool VEXSearchParams::IsEmpty(std::size_t caseFields) const {
  if (!sRec1.empty() || (bRecRange && !sRec2.empty()) || !sTxt.empty()) return false;
  const std::size_t n = std::min(caseFields, kCaseFields);
  for (std::size_t i = 0; i < n; ++i) {
    if (!asField1[i].empty() || (abRange[i] && !asField2[i].empty())) return false;
  }
  return true;
}
