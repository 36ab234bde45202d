#pragma once
// One signature attached to a recording: a blob of signed data with the
// signer's name, user, machine and time. The player neither makes nor
// checks signatures; it keeps them as they are.

#include <cstdint>
#include <string>
#include <vector>

#include "WinCommon/FileTime.h"

struct SignatureRec {
  static constexpr std::uint32_t kDataPart = 1;
  static constexpr std::uint32_t kTailPart = 2;

  std::vector<std::uint8_t> data;  // CRDATA
  std::uint32_t part = 0;          // CRPART: kDataPart or kTailPart
  std::uint32_t certificate = 0;   // CRCERT: 1 for the records the older forms carry
  std::uint32_t process = 0;       // CRPROC
  FileTime time = 0;               // CRTIME
  std::string signText;            // CRSIGN
  std::string signerName;          // CRNAME
  std::string user;                // CRUSER
  std::string machine;             // CRMACH
  std::string stampText;           // CRSTSA

  friend bool operator==(const SignatureRec&, const SignatureRec&) = default;
};
