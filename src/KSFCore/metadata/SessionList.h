#pragma once
// The sessions and recordings list of a recording (the "rinf" chunk): the
// recorder's log of the sessions recorded into the file. The player keeps
// it unchanged and writes it back on every save, so Read followed by Write
// gives back the recorder's chunk item for item.
//
// Tree form (root "Root"):
//   ISUBFOLD (text); LISTSESS (list) of RECSESS:
//     STARTREC, STOPREC (FileTime); POSXBGN, POSXEND (int64); CTRLSUM (attr);
//     RECMIRR (attrs MMODE, MDSTTYPE; texts MFILE, MSUBFOLD), optional;
//     RECSPLIT (attr SNUMB; text SFOLD), optional;
//     LISTCHA of RECCHA, LISTCHV of RECCHV: attrs NUMBCH, TYPEDV, LINEDV,
//     SYNCH; texts NAMEDV, EXTDATA; STOPVID (FileTime).
//
// Owned by the recording's container; used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/metadata/SessionRec.h"

class COneErrInfo;

class SessionList {
 public:
  static constexpr const char* kKind = "rinf";
  // Below this version the tree declares windows-1252.
  static constexpr int kUtf8Version = KSFVersion::kUtf8;

  std::string subfolder;             // ISUBFOLD
  std::vector<SessionRec> sessions;  // LISTSESS, in stored order

  bool Empty() const { return sessions.empty() && subfolder.empty(); }
  void Clear() {
    subfolder.clear();
    sessions.clear();
  }

  // Reads a whole "rinf" chunk (envelope included) of a file of version
  // `version` (major * 100 + minor). On failure the list is unchanged and
  // the error is set with kind 255, code 2 (damaged file) and the missing
  // item in its ext (kind 4, ENOMEM, when memory runs out); with err null
  // it is thrown as a COneErrInfo.
  bool Read(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);

  // Builds the "rinf" chunk for a file of `version`. `chunk` is left empty
  // when there is nothing to store (no sessions and no subfolder): the
  // directory entry is then to be removed. Optional items are written only
  // when they hold something (positions and control sum non-zero, mirror
  // with a file, split with a folder, EXTDATA non-empty, STOPVID non-zero
  // and for video inputs only). Failure (out of memory) as for Read.
  bool Write(int version, std::vector<std::uint8_t>& chunk, COneErrInfo* err) const;
};
