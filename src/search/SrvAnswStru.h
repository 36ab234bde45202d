#pragma once
// The server's answer to a search (read from its JSON through JsonToAds and
// FromText):
//   CritErr     H  error text; not empty: the request failed
//   CurrFile    record { N H, KSFT E, KSXT E } (read, not used)
//   EditFiles   array of FileStru
//   FoundFiles  array of FileStru
//   Overflow    D  non-zero: the server cut the result list
// FileStru: N H the recording's name on the server, T H its date as listed,
// D D its duration in seconds, Fs array of H: its case-field values in the
// order of the server's case fields.
//
// Threads: one thread at a time.

#include "search/AdsDecl.h"
#include "search/CAutoDescrStru.h"

class SrvAnswStru : public CAutoDescrStru {
 public:
  SrvAnswStru();

  static const AdsDecl& Decl();
  static const AdsDecl& CurrFile();
  static const AdsDecl& FileStru();
};
