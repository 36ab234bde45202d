/*
 * Maps each bookmark kind to the fixed label shown for it. A plain Note gets null, so callers can
 * tell it apart from the empty label of a DocketNote or kind 15.
 */
#include "KSFCore/annotations/BookmarkKind.h"

namespace bookmark_kind {

const char* DisplayName(BookmarkKind kind) {
  switch (kind) {
    case BookmarkKind::Note:
      return nullptr;
    case BookmarkKind::StartRecording:
      return "Start Recording";
    case BookmarkKind::Resume:
      return "Resume";
    case BookmarkKind::StopRecording:
      return "Stop Recording";
    case BookmarkKind::Pause:
      return "Pause";
    case BookmarkKind::DocketNote:
      return "";
    case BookmarkKind::BeginSeal:
      return "Begin Seal Recording";
    case BookmarkKind::EndSeal:
      return "End Seal Recording";
    case BookmarkKind::Muted:
      return "Recording is muted";
    case BookmarkKind::Unmuted:
      return "Recording is un-muted";
    case BookmarkKind::AttachedFile:
      return "Attached File";
    case BookmarkKind::NoMotion:
      return "Motion is not detected";
    case BookmarkKind::Motion:
      return "Motion is detected";
    case BookmarkKind::BeginRedaction:
      return "Begin Redaction";
    case BookmarkKind::EndRedaction:
      return "End Redaction";
    case BookmarkKind::Unnamed15:
      return "";
  }
  // Reached only for a value outside the listed kinds, which KindOf cannot produce: a 32-bit id
  // shifted by 28 leaves 0 to 15.
  return "";
}

}  // namespace bookmark_kind
