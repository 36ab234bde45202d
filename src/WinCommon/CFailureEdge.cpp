#include "WinCommon/CFailureEdge.h"

#include <new>
#include <string>
#include <string_view>

#include "WinCommon/CInternalFailure.h"
#include "WinCommon/ErPr_RARE_ERR_EXC.h"

namespace {

// The source path of a unit as the records name it: from the source tree's
// "src/" on, without the extension ("KSFCore/container/KSFContainer").
std::string UnitPath(std::string_view file) {
  if (const std::size_t src = file.rfind("src/"); src != std::string_view::npos) {
    file.remove_prefix(src + 4);
  }
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos && file.find('/', dot) == std::string_view::npos) {
    file.remove_suffix(file.size() - dot);
  }
  return std::string(file);
}

}  // namespace

CFailureEdge::CFailureEdge(const char* tag, CReleaseModeDebug* logger, const char* file,
                           std::uint32_t line)
    : tag_(tag), logger_(logger), file_(file), line_(line) {}

void CFailureEdge::Own(COneErrInfo& rec) const {
  rec.SetErr(tag_, 0, text_, nullptr);
  if (code_ != 0) rec.SetCode(code_);
}

void CFailureEdge::Convert(const std::exception_ptr& caught, COneErrInfo& rec) const {
  try {
    std::rethrow_exception(caught);
  } catch (const CInternalFailure& f) {
    if (const COneErrInfo* inner = f.Inner()) {
      rec = *inner;
      rec.AddTextExt(f.Detail().c_str());
      rec.AddPoint(f.Tag());
    } else {
      rec.SetErr(f.Tag(), 0, text_, f.Detail().c_str());
    }
    if (code_ != 0) rec.SetCode(code_);
  } catch (const COneErrInfo& thrown) {
    rec = thrown;
    rec.AddPoint(tag_);
  } catch (const std::bad_alloc&) {
    rec.SetErr(tag_, kErrOutOfMemory, nullptr, "out of memory");
  } catch (...) {
    ErPr_ERR_DESCR descr;
    const std::string unit = UnitPath(file_);
    if (ConvertCaught(caught, descr, logger_, unit.c_str(), line_)) {
      rec.SetErrFromDescr(descr, tag_, nullptr, nullptr);
    } else {
      rec.SetErr(tag_, 0, nullptr, nullptr);
    }
  }
}
