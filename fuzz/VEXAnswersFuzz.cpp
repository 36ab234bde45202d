// Arbitrary bytes as what the VEX server sends: a search page (its
// parameter line found and read into the server parameters) and the
// answers to the properties and link requests (read into their records,
// the link formed from them). The parameter line never holds a line end;
// a link formed without the server's FullURL is the request folder's
// address followed by a path without blanks or control bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/CAutoDescrStru.h"
#include "search/VEXProtocol.h"
#include "search/VEXSearchParams.h"
#include "search/VEXSrvInfo.h"

namespace {

constexpr const char* kRequest = "http://h/vex/QEB_VEX_Ply_Req.htm";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string json;
  if (VEXProtocol::ParamLine(text, &json)) {
    if (json.empty() || json[0] != '{') std::abort();
    if (json.find_first_of("\r\n") != std::string::npos) std::abort();
    VEXSrvInfo info;
    if (VEXProtocol::ReadAnswer(json, info.Record())) {
      // Every case field the server declares can be searched.
      VEXSearchParams params;
      for (std::size_t i = 0; i < VEXSearchParams::kCaseFields; ++i) {
        params.asField1[i] = "x";
        params.asField2[i] = "y";
        params.abRange[i] = (i & 1) != 0;
      }
      std::string search, offending;
      if (!VEXProtocol::SearchText(params, info, &search, &offending)) std::abort();
      if (VEXProtocol::CaseFieldCount(info) > VEXSearchParams::kCaseFields) std::abort();
    }
  }

  CAutoDescrStru props(VEXProtocol::FileOpsDecl());
  (void)VEXProtocol::ReadAnswer(text, props.Record());
  CAutoDescrStru link(VEXProtocol::LinkDecl());
  if (VEXProtocol::ReadAnswer(text, link.Record()) && link.Field("FullURL").Text().empty()) {
    const std::string url = VEXProtocol::LinkOf(link.Record(), kRequest);
    const std::string folder = "http://h/vex/VEX_Files/";
    if (url.compare(0, folder.size(), folder) != 0) std::abort();
    for (std::size_t i = folder.size(); i < url.size(); ++i) {
      const auto b = static_cast<unsigned char>(url[i]);
      if (b <= 0x20 || b >= 0x7F || url[i] == '#' || url[i] == '?') std::abort();
    }
  }
  return 0;
}
