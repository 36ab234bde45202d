/*
 * Builds and reads the texts exchanged with the search server. SearchText turns search parameters
 * into name=value parts joined by the separator, and Body prefixes them with the session. Folder,
 * RequestAddress and LinkOf derive addresses from the page or request address. Answers arrive as
 * JSON and pass through JsonToAds into a declared record in ReadAnswer. The case-field helpers
 * read the server's case-field list from a VEXSrvInfo, and SearchText uses its count and types to
 * number and shape the case-field parts.
 */
#include "search/VEXProtocol.h"

#include <algorithm>

#include "WinCommon/CSTLHelper.h"
#include "search/JsonToAds.h"
#include "search/VEXSearchParams.h"
#include "search/VEXSrvInfo.h"

namespace {

bool HoldsSeparator(const std::string& value) {
  return value.find(VEXProtocol::kFieldSeparator) != std::string::npos;
}

// Adds "name=value" to the parts; false when the value holds the separator.
bool Add(std::string* text, const std::string& part, const std::string& value,
         std::string* offending) {
  // A value containing the separator would split into extra parts, so it is refused and handed
  // back in offending.
  if (HoldsSeparator(value)) {
    *offending = value;
    return false;
  }
  // The separator goes only between parts, not before the first.
  if (!text->empty()) *text += VEXProtocol::kFieldSeparator;
  *text += part;
  *text += value;
  return true;
}

// The date parts of a single date or a range: "Fr" with the first value
// (when not empty), then "To" with the range's end, or the first value
// again when it is no range (when that is not empty).
bool AddDates(std::string* text, const std::string& prefix, const std::string& first,
              const std::string& second, bool range, std::string* offending) {
  // Nothing is added when there is no first date and no range end.
  if (first.empty() && !(range && !second.empty())) return true;
  if (!first.empty() && !Add(text, prefix + ".Fr=", first, offending)) return false;
  // "x" without a range gives Fr=x and To=x. A range with only an end "y" gives To=y alone. A
  // range from "x" to "y" gives both.
  const std::string& to = range ? second : first;
  if (!to.empty() && !Add(text, prefix + ".To=", to, offending)) return false;
  return true;
}

// A file name or folder of the server as a part of an address's path:
// bytes other than letters, digits, "/" and "-._~!$&'()*+,;=:@" are
// percent-encoded, so that a name with a blank, "#", "?" or "%" still
// names that file.
std::string PathPart(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Letters, digits and the listed punctuation stay; "a b#" becomes "a%20b%23".
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos;
    if (keep) {
      r += c;
    } else {
      r += '%';
      r += kHex[b >> 4];
      r += kHex[b & 15];
    }
  }
  return r;
}

AdsConstArrayRef CaseFlds(const VEXSrvInfo& info) {
  return info.Record().Struct("sCaseFlds").Array("CaseFlds");
}

}  // namespace

std::string VEXProtocol::Folder(const std::string& address) {
  // Without a scheme the folder is everything up to the last slash, or the whole text when there
  // is none.
  const std::size_t scheme = address.find("://");
  if (scheme == std::string::npos) {
    const std::size_t slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(0, slash + 1);
  }
  const std::size_t authorityStart = scheme + 3;
  const std::size_t pathStart =
      std::min(address.find_first_of("/?#", authorityStart), address.size());
  const std::size_t pathEnd = std::min(address.find_first_of("?#", pathStart), address.size());
  const std::string_view path(address.data() + pathStart, pathEnd - pathStart);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return address.substr(0, pathStart) + "/";
  return address.substr(0, pathStart + slash + 1);
}

std::string VEXProtocol::RequestAddress(const std::string& pageAddress) {
  // A page address without any slash is used as it is.
  if (pageAddress.find('/') == std::string::npos) return pageAddress;
  return Folder(pageAddress) + kRequestPage;
}

std::string VEXProtocol::Body(const std::string& session, const std::string& request) {
  return "Sess=" + session + kFieldSeparator + request;
}

std::string VEXProtocol::StatusRequest(const std::string& previousAnswer) {
  return "PAnsw=" + previousAnswer;
}

bool VEXProtocol::SearchText(const VEXSearchParams& params, const VEXSrvInfo& info,
                             std::string* text, std::string* offending) {
  text->clear();
  offending->clear();
  if (!params.sTxt.empty() && !Add(text, "Srch.T=", params.sTxt, offending)) return false;
  if (!AddDates(text, "Srch.D", params.sRec1, params.sRec2, params.bRecRange, offending)) {
    return false;
  }
  // CaseFieldCount caps the count at VEXSearchParams::kCaseFields.
  const std::size_t n = CaseFieldCount(info);
  for (std::size_t i = 0; i < n; ++i) {
    // Case fields are numbered from 1: "Srch.1=" for a plain field, "Srch.1.Fr=" and "Srch.1.To="
    // for a date field.
    const std::string prefix = FormatStr("Srch.%d", static_cast<int>(i + 1));
    if (CaseFieldType(info, i) != kDateFieldType) {
      if (!params.asField1[i].empty() && !Add(text, prefix + "=", params.asField1[i], offending)) {
        return false;
      }
    } else if (!AddDates(text, prefix, params.asField1[i], params.asField2[i], params.abRange[i],
                         offending)) {
      return false;
    }
  }
  return true;
}

bool VEXProtocol::ParamLine(std::string_view page, std::string* json) {
  const std::size_t marker = page.find(kParamsMarker);
  if (marker == std::string_view::npos) return false;
  // open is the position of the marker's last character, which becomes the first character of the
  // returned text.
  const std::size_t open = marker + std::string_view(kParamsMarker).size() - 1;
  // The text must end at a line break; without one after the marker the result is false.
  const std::size_t end = page.find_first_of("\r\n", open);
  if (end == std::string_view::npos) return false;
  std::size_t last = end;
  while (last > open && (page[last - 1] == ' ' || page[last - 1] == '\t')) --last;
  json->assign(page.substr(open, last - open));
  return true;
}

const AdsDecl& VEXProtocol::FileOpsDecl() {
  static const AdsDecl decl = AdsDecl("FileOps")
                                  .Text("CritErr")
                                  .Text("ReqFileOps")
                                  .Int("KSF")
                                  .Int("KSX")
                                  .Int("Edit")
                                  .Int("CanPlay")
                                  .Int("CanEdit")
                                  .Int("CanHist");
  return decl;
}

const AdsDecl& VEXProtocol::LinkDecl() {
  static const AdsDecl decl = AdsDecl("FileLink")
                                  .Text("CritErr")
                                  .Text("PlPlyFile")
                                  .Int("NoRights")
                                  .Int("SrvErr")
                                  .Text("GUID")
                                  .Text("FullURL")
                                  .Text("LoadTmLimit");
  return decl;
}

bool VEXProtocol::ReadAnswer(std::string_view json, AdsRecordRef record) {
  const std::string ads = JsonToAds(json);
  // JSON that does not parse gives the empty text, which FromText refuses with a negative result.
  return record.FromText(ads) >= 0;
}

std::string VEXProtocol::LinkOf(AdsConstRecordRef link, const std::string& requestAddress) {
  const std::string& full = link.Field("FullURL").Text();
  // A full address from the server wins over one built here.
  if (!full.empty()) return full;
  // Otherwise the link is the request's folder, then kFilesFolder, then the percent-encoded GUID
  // and "/" when one is given, then the percent-encoded file name.
  std::string url = Folder(requestAddress) + kFilesFolder;
  const std::string& guid = link.Field("GUID").Text();
  if (!guid.empty()) url += PathPart(guid) + "/";
  return url + PathPart(link.Field("PlPlyFile").Text());
}

std::size_t VEXProtocol::CaseFieldCount(const VEXSrvInfo& info) {
  return std::min(CaseFlds(info).Count(), VEXSearchParams::kCaseFields);
}

std::string VEXProtocol::CaseFieldName(const VEXSrvInfo& info, std::size_t index) {
  return CaseFlds(info).RecordAt(index).Field("N").Text();
}

std::int32_t VEXProtocol::CaseFieldType(const VEXSrvInfo& info, std::size_t index) {
  return CaseFlds(info).RecordAt(index).Field("T").Int();
}
