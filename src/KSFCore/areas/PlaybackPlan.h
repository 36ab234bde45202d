#pragma once
// What playback must do where: the seal areas, the redaction areas with the
// play mode of each, and the participant activity areas of one open
// recording, with the lookups the frame reader, the decoder, the video
// presentation and the bookmark commands make.
//
// Data offsets are bytes from the start of the data payload. An area is
// hit by an offset d when begin <= d < end; an open area (no end marker)
// reaches to the end of the data, which SetDataSize gives (until then it
// reaches beyond every offset). Spans are clamped to the data size.
//
// A snapshot: the recording file fills it after the notes model and the
// participant list are built (and again when either is rebuilt); the
// lookups are const and take no lock, so the owner must not refill it
// while another thread reads it.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "KSFCore/annotations/NoteRow.h"
#include "KSFCore/areas/ParticipantArea.h"
#include "KSFCore/areas/PlayTags.h"
#include "KSFCore/areas/SealArea.h"
#include "KSFCore/formats/VideoStreamDesc.h"

class NotesModel;
class ParticipantList;

class PlaybackPlan {
 public:
  // A stretch of the data payload: [begin, end).
  struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };
  // The play mode at a place, and whether the place lies in a redaction
  // area (outside every one the mode is Play).
  struct ModeAt {
    PlayMode mode = PlayMode::Play;
    bool inArea = false;
    friend bool operator==(const ModeAt&, const ModeAt&) = default;
  };

  // The size of the data payload; open areas end there.
  void SetDataSize(std::uint64_t size) { dataSize_ = size; }
  // Takes the seal and redaction areas of the model; each redaction area
  // gets the play mode of its begin marker (looked up by id among the rows:
  // the row's mode for a BeginRedaction, Play otherwise).
  void SetAreas(const NotesModel& notes);
  void SetAreas(const std::vector<SealArea>& sealAreas,
                const std::vector<RedactionArea>& redactionAreas, const std::vector<NoteRow>& rows);
  // Takes a copy of every participant's activity areas, in participant
  // order. An area whose begin phase carries no stream information takes
  // its participant's (the format then in force on the stream).
  void SetParticipants(const ParticipantList& participants);
  void Clear();

  // The mode of the first redaction area holding the data offset.
  ModeAt PlayModeAt(std::uint64_t dataOffset) const;
  // The same by time (video): t = whole seconds of `seconds`
  // (trunc(trunc(s * 10 + 0.49) / 10 + 0.49)), the first area with
  // begin time <= t * 1000 < end time.
  ModeAt PlayModeAtTime(double seconds) const;
  // The same at the exact millisecond, trunc(seconds * 1000): what the
  // video presentation asks, since the whole second above would put the
  // "Sealed" notice up to half a second before an area and leave an area
  // that does not span a whole second without it.
  ModeAt PlayModeAtExactTime(double seconds) const;
  // Whether the exact millisecond lies in a seal area (begin time <= ms <
  // end time): pictures of that time are never shown.
  bool InSealAreaAtTime(double seconds) const;
  // Pictures are shown in Play and Distort areas and outside every area;
  // Skip and Black areas show the "Sealed" frame instead.
  static bool ShowsPicture(PlayMode mode) {
    return mode == PlayMode::Play || mode == PlayMode::Distort;
  }

  // The first seal area holding the data offset: reading resumes at its end.
  std::optional<Span> SealAreaAt(std::uint64_t dataOffset) const;
  // The first redaction area holding the data offset, when its mode is
  // Skip: reading resumes at its end. None for any other mode.
  std::optional<Span> SkipAreaAt(std::uint64_t dataOffset) const;

  // Bookmark commands: adding or moving a bookmark to `seconds` is refused
  // when t * 1000 (t whole seconds as above) lies in a seal area with both
  // ends included.
  bool PlacementRefused(double seconds) const;

  // The channels of the participants active at the data offset: the or of
  // the channel masks of all participant areas holding it.
  std::uint32_t ParticipantMaskAt(std::uint64_t dataOffset) const;
  // Whether a participant is active on video stream `stream` at `seconds`:
  // some activity area with begin time <= trunc(seconds * 1000) < end time
  // has a video mask equal to the stream's single bit. Only meaningful for
  // remote-conference streams (stream information with VPTC set); the
  // caller shows "PTC IS NOT ACTIVE" when this is false.
  bool StreamActiveAt(std::uint32_t stream, double seconds) const;
  // The format in force on participant stream `stream` at the data offset:
  // that of the first activity area holding the offset whose video mask is
  // the stream's single bit; null when none (or it carries no information).
  // The pointer is valid until the plan is refilled.
  const VideoStreamDesc* StreamFormatAt(std::uint32_t stream, std::uint64_t dataOffset) const;

  const std::vector<SealArea>& sealAreas() const { return seal_; }
  const std::vector<RedactionArea>& redactionAreas() const { return redaction_; }
  const std::vector<ParticipantArea>& participantAreas() const { return participant_; }

 private:
  Span Clamp(const SealArea& area) const;
  ModeAt ModeOf(std::size_t redactionIndex) const;

  std::uint64_t dataSize_ = std::numeric_limits<std::uint64_t>::max();
  std::vector<SealArea> seal_;
  std::vector<RedactionArea> redaction_;
  std::vector<PlayMode> redactionModes_;  // one per redaction area
  std::vector<ParticipantArea> participant_;
};
