/*
 * Builds the search answer's declarations once each, as function-local statics, and starts every
 * SrvAnswStru from Decl().
 */
#include "search/SrvAnswStru.h"

SrvAnswStru::SrvAnswStru() : CAutoDescrStru(Decl()) {}

const AdsDecl& SrvAnswStru::CurrFile() {
  static const AdsDecl decl = AdsDecl("CurrFile").Text("N").Int64("KSFT").Int64("KSXT");
  return decl;
}

const AdsDecl& SrvAnswStru::FileStru() {
  static const AdsDecl decl =
      AdsDecl("FileStru").Text("N").Text("T").Int("D").Array("Fs", kAdsText);
  return decl;
}

const AdsDecl& SrvAnswStru::Decl() {
  // Calling CurrFile() and FileStru() here builds those first; the one FileStru declaration serves
  // both arrays.
  static const AdsDecl decl = AdsDecl("SrvAnswStru")
                                  .Text("CritErr")
                                  .Record("CurrFile", CurrFile())
                                  .Array("EditFiles", FileStru())
                                  .Array("FoundFiles", FileStru())
                                  .Int("Overflow");
  return decl;
}
