#pragma once
// The texts of the VEX server's protocol, without any transfer: the
// request address, request bodies, the search text, the parameter line of
// the search page, the records the properties and link answers are read
// into, and the link formed from a link answer. VEXSearch drives the
// exchange with these.
//
// Every request is a POST of UTF-8 text to the request address:
// "Sess=" + session identifier + kFieldSeparator + request. The separator
// is shared with the server and cannot be escaped, so a value that holds
// it cannot be sent (SearchText refuses it).
//
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "search/AdsDecl.h"
#include "search/AdsRecordView.h"

struct VEXSearchParams;
class VEXSrvInfo;

class VEXProtocol {
 public:
  static constexpr const char* kFieldSeparator = "[9G2OXAXSSL]";
  static constexpr const char* kRequestPage = "QEB_VEX_Ply_Req.htm";
  static constexpr const char* kParamsMarker = "g_SrvParms = {";
  static constexpr const char* kFilesFolder = "VEX_Files/";
  // Case-field type of a date (searched as a date or a range of dates).
  static constexpr std::int32_t kDateFieldType = 3;

  // The folder of an address: its scheme and authority and the directory
  // of its path, ending in "/" ("https://h/vex/" for
  // "https://h/vex/Search.htm?a=b/c"); query and fragment are not part of
  // the path. An address without "://" gives everything up to and
  // including its last "/", or the address itself when it has none.
  static std::string Folder(const std::string& address);
  // Folder(page address) + kRequestPage; the page address itself when it
  // holds no "/".
  static std::string RequestAddress(const std::string& pageAddress);

  // "Sess=" + session + kFieldSeparator + request.
  static std::string Body(const std::string& session, const std::string& request);
  // The status request: "PAnsw=" + the previous status answer.
  static std::string StatusRequest(const std::string& previousAnswer);

  // The search text of the parameters for the server's case fields (at
  // most VEXSearchParams::kCaseFields are used), parts joined by the
  // separator:
  //   "Srch.T=" text;
  //   "Srch.D.Fr=" date, "Srch.D.To=" end (the date again when no range);
  //   per case field i (from 1): "Srch.i=" value, or for a date field
  //   "Srch.i.Fr=" / "Srch.i.To=" as for the recording date.
  // Empty values send nothing. False, with the offending value in
  // *offending, when a value holds the field separator.
  static bool SearchText(const VEXSearchParams& params, const VEXSrvInfo& info, std::string* text,
                         std::string* offending);

  // The JSON object of the search page's parameter line: from the "{" of
  // kParamsMarker to the end of that line (trailing blanks and CR left
  // out). False when the marker or the line's end is missing.
  static bool ParamLine(std::string_view page, std::string* json);

  // The properties answer (10 items): CritErr H, ReqFileOps H (the file the
  // answer is about), KSF D (the recording exists), KSX D, Edit D,
  // CanPlay D (the user may play it), CanEdit D, CanHist D.
  static const AdsDecl& FileOpsDecl();
  // The link answer (9 items): CritErr H, PlPlyFile H (the file the answer
  // is about), NoRights D, SrvErr D, GUID H, FullURL H, LoadTmLimit H.
  static const AdsDecl& LinkDecl();

  // JSON answer -> ADS text -> record. False when it cannot be read (the
  // record then keeps what was read before the error).
  static bool ReadAnswer(std::string_view json, AdsRecordRef record);

  // The recording's address from a link answer: FullURL when not empty,
  // else the request address's folder + kFilesFolder + (GUID + "/" when
  // GUID is not empty) + PlPlyFile, GUID and file name percent-encoded
  // where a path needs it (a blank, "#", "?", "%", bytes above 127).
  static std::string LinkOf(AdsConstRecordRef link, const std::string& requestAddress);

  // The server's case fields (at most kCaseFields): count, caption, type.
  static std::size_t CaseFieldCount(const VEXSrvInfo& info);
  static std::string CaseFieldName(const VEXSrvInfo& info, std::size_t index);
  static std::int32_t CaseFieldType(const VEXSrvInfo& info, std::size_t index);
};
