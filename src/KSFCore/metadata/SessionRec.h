#pragma once
// One recording session: from start to stop, with the inputs it recorded
// from, an optional mirror destination and an optional split into numbered
// parts. The positions and the control sum are the recorder's own.

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/metadata/InputRec.h"
#include "WinCommon/FileTime.h"

struct SessionRec {
  FileTime start = 0;                 // STARTREC
  FileTime stop = 0;                  // STOPREC
  std::int64_t beginPos = 0;          // POSXBGN
  std::int64_t endPos = 0;            // POSXEND
  std::uint32_t controlSum = 0;       // CTRLSUM
  std::vector<InputRec> audioInputs;  // LISTCHA / RECCHA
  std::vector<InputRec> videoInputs;  // LISTCHV / RECCHV
  std::int32_t splitNumber = 0;       // RECSPLIT / SNUMB
  std::string splitFolder;            // RECSPLIT / SFOLD
  std::int32_t mirrorMode = 0;        // RECMIRR / MMODE
  std::int32_t mirrorDestType = 0;    // RECMIRR / MDSTTYPE
  std::string mirrorFile;             // RECMIRR / MFILE
  std::string mirrorSubfolder;        // RECMIRR / MSUBFOLD

  friend bool operator==(const SessionRec&, const SessionRec&) = default;
};
