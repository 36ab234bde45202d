#pragma once
// The search page's parameter block as the server describes it (read from
// the JSON it embeds, through JsonToAds and FromText):
//   sSessGUID  H  session identifier
//   sCaseFlds  record { CaseFlds: array of VEXCaseFStru { N H caption,
//                                                        T D field type } }
//   sOfficer   H
//   bAuthMode  D  non-zero: the server asks for credentials
//   bIsQAV     D  non-zero: a QAV server, else QEB
//
// Threads: one thread at a time.

#include "search/AdsDecl.h"
#include "search/CAutoDescrStru.h"

class VEXSrvInfo : public CAutoDescrStru {
 public:
  VEXSrvInfo();

  static const AdsDecl& Decl();
  // One case field of the server: caption and type.
  static const AdsDecl& VEXCaseFStru();
};
