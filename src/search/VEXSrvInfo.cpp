/*
 * Builds, once and lazily, the field layout handed to CAutoDescrStru for the server's search
 * parameter block, with the case-field array nested inside a record.
 */
#include "search/VEXSrvInfo.h"

VEXSrvInfo::VEXSrvInfo() : CAutoDescrStru(Decl()) {}

const AdsDecl& VEXSrvInfo::VEXCaseFStru() {
  static const AdsDecl decl = AdsDecl("VEXCaseFStru").Text("N").Int("T");
  return decl;
}

const AdsDecl& VEXSrvInfo::Decl() {
  static const AdsDecl decl =
      AdsDecl("VEXSrvInfo")
          .Text("sSessGUID")
          .Record("sCaseFlds", AdsDecl("sCaseFlds").Array("CaseFlds", VEXCaseFStru()))
          .Text("sOfficer")
          .Int("bAuthMode")
          .Int("bIsQAV");
  return decl;
}
