#pragma once
// One row of the notes model: the in-memory form of one bookmark that the
// list view, the text export and the saving path work on.
//
// A plain value; owned by the NotesModel.

#include <cstdint>
#include <string>

#include "KSFCore/annotations/Bookmark.h"
#include "KSFCore/annotations/CadParams.h"
#include "KSFCore/annotations/HeapValue.h"
#include "KSFCore/areas/DistortionParams.h"
#include "KSFCore/areas/PlayTags.h"
#include "WinCommon/FileTime.h"

struct NoteRow {
  std::string publNote;
  std::string privNote;
  std::string speaker;
  std::int64_t position = 0;  // bytes of the decoded stream
  std::uint32_t id = 0;       // IDMARK
  bool changed = false;       // a field of this row was edited
  FileTime crTimeUtc = 0;
  FileTime crTimeLoc = 0;
  FileTime audTime = 0;
  std::int32_t color = -1;
  std::uint32_t flags = 0;  // FLAGMARK
  std::int64_t attachSize = 0;
  std::string attachName;
  std::int32_t dockType = 0;
  bool positionUnknown = false;
  std::int64_t dataOffset = 0;  // FPOSMARK
  std::int32_t attachFlag = 0;
  std::int32_t playMode = PlayTags::kDefaultMode;
  HeapValue<DistortionParams> playParams;  // of a BeginRedaction
  // Carried so that saving keeps the CAD tag of a Note (FLAGMARK bit 0).
  CadParams cad;

  friend bool operator==(const NoteRow&, const NoteRow&) = default;

  BookmarkKind Kind() const { return bookmark_kind::KindOf(id); }
  std::uint32_t Sequence() const { return bookmark_kind::SequenceOf(id); }
};
