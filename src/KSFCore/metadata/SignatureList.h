#pragma once
// The signatures of a recording (the "sign" chunk), kept and written back on
// every save in the form of the file's version:
//   below 21.00      binary: u32 form version (1), u32 d, d bytes of the data
//                    part, u32 t, t bytes of the tail part;
//   21.00 to 21.99   tree: SIGN (attr VERS) with the byte items DATA, TaIL;
//   from 22.00       tree: SIGN (attr VERS) with LISTCR of NODECR: CRDATA,
//                    attrs CRPART, CRCERT, CRPROC, CRTIME (FileTime), texts
//                    CRSIGN, CRNAME, CRUSER, CRMACH, CRSTSA.
// The two older forms carry only the records whose certificate flag is 1;
// reading them gives (data part, part 1, certificate 1) and (tail part,
// part 2, certificate 1). Trees are written with the utf-8 declaration.
//
// Owned by the recording's container; used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/metadata/SignatureRec.h"

class COneErrInfo;

class SignatureList {
 public:
  static constexpr const char* kKind = "sign";
  // From this version the chunk is a tree with two blobs ...
  static constexpr int kTreeVersion = KSFVersion::kTrees;
  // ... and from this one a tree with the full list.
  static constexpr int kListVersion = KSFVersion::kSignatureList;

  std::vector<SignatureRec> records;  // in stored order

  bool Empty() const { return records.empty(); }
  void Clear() { records.clear(); }

  // Reads a whole "sign" chunk (envelope included) of a file of version
  // `version` (major * 100 + minor). A missing item, an empty blob, a chunk
  // below 20 bytes (binary form) or 21 bytes (trees), a part outside the
  // payload or an unparsable tree fails: the list is unchanged and the error
  // is set with kind 255, code 2 (damaged file) and the detail in its ext;
  // with err null it is thrown as a COneErrInfo.
  bool Read(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);

  // Builds the "sign" chunk for a file of `version`. `chunk` is left empty
  // when there is nothing to store (no records, or for the older forms no
  // record with certificate flag 1): the directory entry is then removed.
  // The older forms take the certificate-1 records in list order (the
  // binary form all of them, the two-blob tree the first of each part).
  // Fails, without producing a chunk, when the chunk could not be read back
  // (an older form without both parts, an empty blob) or memory runs out;
  // failures are reported as for Read.
  bool Write(int version, std::vector<std::uint8_t>& chunk, COneErrInfo* err) const;
};
