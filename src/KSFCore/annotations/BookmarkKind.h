#pragma once
// The kind of a bookmark: the top four bits of its identifier (IDMARK); the
// low 28 bits are the sequence number. One list holds the user's notes and
// the markers the recorder wrote by itself, told apart by this kind.
//
// All functions are pure and may be called from any thread.

#include <cstdint>

enum class BookmarkKind : std::uint32_t {
  Note = 0,
  StartRecording = 1,
  Resume = 2,
  StopRecording = 3,
  Pause = 4,
  DocketNote = 5,
  BeginSeal = 6,
  EndSeal = 7,
  Muted = 8,
  Unmuted = 9,
  AttachedFile = 10,
  NoMotion = 11,
  Motion = 12,
  BeginRedaction = 13,
  EndRedaction = 14,
  Unnamed15 = 15,  // never written by the recorder; kept as read
};

namespace bookmark_kind {

inline constexpr std::uint32_t kSequenceMask = 0x0FFFFFFFu;
inline constexpr int kKindShift = 28;

// Sets over the kind number (bit k = kind k).
// Time markers: the recorder's wall clock at a known position.
inline constexpr std::uint32_t kTimeMarkers = 0x181E;  // 1, 2, 3, 4, 11, 12
// Begin markers: audio runs from here on.
inline constexpr std::uint32_t kBeginMarkers = 0x1006;  // 1, 2, 12
// End markers: audio stops here.
inline constexpr std::uint32_t kEndMarkers = 0x0818;  // 3, 4, 11

constexpr BookmarkKind KindOf(std::uint32_t id) {
  return static_cast<BookmarkKind>(id >> kKindShift);
}
constexpr std::uint32_t SequenceOf(std::uint32_t id) {
  return id & kSequenceMask;
}
constexpr std::uint32_t MakeId(BookmarkKind kind, std::uint32_t sequence) {
  return (static_cast<std::uint32_t>(kind) << kKindShift) | (sequence & kSequenceMask);
}

constexpr bool InSet(BookmarkKind kind, std::uint32_t set) {
  return ((set >> static_cast<std::uint32_t>(kind)) & 1u) != 0;
}
constexpr bool IsTimeMarker(BookmarkKind kind) {
  return InSet(kind, kTimeMarkers);
}
constexpr bool IsBeginMarker(BookmarkKind kind) {
  return InSet(kind, kBeginMarkers);
}
constexpr bool IsEndMarker(BookmarkKind kind) {
  return InSet(kind, kEndMarkers);
}
constexpr bool IsSealMarker(BookmarkKind kind) {
  return kind == BookmarkKind::BeginSeal || kind == BookmarkKind::EndSeal;
}
constexpr bool IsRedactionMarker(BookmarkKind kind) {
  return kind == BookmarkKind::BeginRedaction || kind == BookmarkKind::EndRedaction;
}

// The name shown in the list view and the export: none (nullptr) for a
// Note, the empty text for a DocketNote and for kind 15.
const char* DisplayName(BookmarkKind kind);

}  // namespace bookmark_kind
