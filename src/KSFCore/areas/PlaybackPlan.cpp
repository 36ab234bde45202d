/*
 * Holds copies of the seal, redaction and participant areas and answers where-is-playback lookups
 * against them. SetAreas builds redactionModes_ in step with redaction_, so index i of both
 * belongs to the same area. Offset lookups test begin <= d < end, reading the open end -1 as the
 * largest unsigned value. Clamp cuts spans to dataSize_, which stays at the maximum until
 * SetDataSize or after Clear. Time lookups use either the whole-second millisecond or the exact
 * truncated millisecond, and each scan returns the first match in stored order.
 */
#include "KSFCore/areas/PlaybackPlan.h"

#include <algorithm>
#include <cmath>

#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/conference/ParticipantList.h"

namespace {

// Open areas end at -1, which as an unsigned offset lies beyond every other.
std::uint64_t Unsigned(std::int64_t offset) {
  return static_cast<std::uint64_t>(offset);
}

bool Holds(const SealArea& a, std::uint64_t d) {
  // A negative begin counts as 0. With begin 100, end 200 holds offsets 100 to 199; with end -1 it
  // holds 100 and every larger offset.
  const std::uint64_t begin = a.beginOffset < 0 ? 0 : Unsigned(a.beginOffset);
  return begin <= d && d < Unsigned(a.endOffset);
}

// The millisecond of the whole second of `seconds` (tenths first, as the
// list shows it), kept far from the 64-bit limits.
std::int64_t WholeSecondMs(double seconds) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  // Clamping to plus or minus 2^40 seconds before multiplying by 1000 keeps the product inside
  // int64.
  return std::clamp(TimeStamps::WholeSeconds(seconds), -kLimit, kLimit) * 1000;
}

std::uint32_t StreamBit(std::uint32_t stream) {
  // Streams 32 and above have no bit, so every stream lookup for them finds nothing.
  return stream < 32 ? 1u << stream : 0u;
}

}  // namespace

void PlaybackPlan::SetAreas(const NotesModel& notes) {
  SetAreas(notes.sealAreas(), notes.redactionAreas(), notes.rows());
}

void PlaybackPlan::SetAreas(const std::vector<SealArea>& sealAreas,
                            const std::vector<RedactionArea>& redactionAreas,
                            const std::vector<NoteRow>& rows) {
  seal_ = sealAreas;
  redaction_ = redactionAreas;
  redactionModes_.clear();
  for (const RedactionArea& a : redaction_) {
    // The first row with the begin id decides; a missing row or a row of another kind gives Play.
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const NoteRow& r) { return r.id == a.beginId; });
    const bool begin = row != rows.end() && row->Kind() == BookmarkKind::BeginRedaction;
    redactionModes_.push_back(begin ? static_cast<PlayMode>(row->playMode) : PlayMode::Play);
  }
}

void PlaybackPlan::SetParticipants(const ParticipantList& participants) {
  participant_.clear();
  for (const Participant& p : participants.Participants()) {
    // Areas are taken by value, so the stream fallback changes only the plan's copy.
    for (ParticipantArea a : p.Areas()) {
      if (!a.stream) a.stream = p.Record().stream;
      participant_.push_back(std::move(a));
    }
  }
}

void PlaybackPlan::Clear() {
  // Open areas reach beyond every offset again until SetDataSize is called.
  dataSize_ = std::numeric_limits<std::uint64_t>::max();
  seal_.clear();
  redaction_.clear();
  redactionModes_.clear();
  participant_.clear();
}

PlaybackPlan::Span PlaybackPlan::Clamp(const SealArea& area) const {
  // With data size 1000, an area from 200 to -1 gives [200, 1000), and an area beginning at 1200
  // gives the empty span [1000, 1000).
  const std::uint64_t begin = area.beginOffset < 0 ? 0 : Unsigned(area.beginOffset);
  return {std::min(begin, dataSize_), std::min(Unsigned(area.endOffset), dataSize_)};
}

PlaybackPlan::ModeAt PlaybackPlan::ModeOf(std::size_t i) const {
  // Only called with the index of an area that matched, hence inArea is true.
  return {redactionModes_[i], true};
}

PlaybackPlan::ModeAt PlaybackPlan::PlayModeAt(std::uint64_t dataOffset) const {
  for (std::size_t i = 0; i < redaction_.size(); ++i) {
    if (Holds(redaction_[i], dataOffset)) return ModeOf(i);
  }
  return {};
}

PlaybackPlan::ModeAt PlaybackPlan::PlayModeAtTime(double seconds) const {
  const std::int64_t ms = WholeSecondMs(seconds);
  for (std::size_t i = 0; i < redaction_.size(); ++i) {
    const RedactionArea& a = redaction_[i];
    // The u32 times widen to int64 for the comparison, so a negative millisecond matches no area.
    if (a.beginTime <= ms && ms < a.endTime) return ModeOf(i);
  }
  return {};
}

namespace {

// The millisecond of `seconds`, truncated; -1 for what no area can hold.
std::int64_t ExactMs(double seconds) {
  // Negative, NaN and too large values give -1; the negated test makes NaN fail too.
  if (!(seconds >= 0 && seconds * 1000 < 9.2e18)) return -1;
  // 1.2345 s gives 1234 ms, because the product falls just below 1234.5 and is truncated.
  return static_cast<std::int64_t>(std::trunc(seconds * 1000));
}

}  // namespace

PlaybackPlan::ModeAt PlaybackPlan::PlayModeAtExactTime(double seconds) const {
  const std::int64_t ms = ExactMs(seconds);
  if (ms < 0) return {};
  for (std::size_t i = 0; i < redaction_.size(); ++i) {
    const RedactionArea& a = redaction_[i];
    if (a.beginTime <= ms && ms < a.endTime) return ModeOf(i);
  }
  return {};
}

bool PlaybackPlan::InSealAreaAtTime(double seconds) const {
  const std::int64_t ms = ExactMs(seconds);
  return ms >= 0 && std::any_of(seal_.begin(), seal_.end(), [&](const SealArea& a) {
           return a.beginTime <= ms && ms < a.endTime;
         });
}

std::optional<PlaybackPlan::Span> PlaybackPlan::SealAreaAt(std::uint64_t dataOffset) const {
  for (const SealArea& a : seal_) {
    if (Holds(a, dataOffset)) return Clamp(a);
  }
  return std::nullopt;
}

std::optional<PlaybackPlan::Span> PlaybackPlan::SkipAreaAt(std::uint64_t dataOffset) const {
  for (std::size_t i = 0; i < redaction_.size(); ++i) {
    if (!Holds(redaction_[i], dataOffset)) continue;
    // Only the first holding area counts: when it is not Skip, a later Skip area holding the same
    // offset is not looked at.
    if (redactionModes_[i] != PlayMode::Skip) return std::nullopt;
    return Clamp(redaction_[i]);
  }
  return std::nullopt;
}

bool PlaybackPlan::PlacementRefused(double seconds) const {
  const std::int64_t ms = WholeSecondMs(seconds);
  return std::any_of(seal_.begin(), seal_.end(),
                     [&](const SealArea& a) { return a.beginTime <= ms && ms <= a.endTime; });
}

std::uint32_t PlaybackPlan::ParticipantMaskAt(std::uint64_t dataOffset) const {
  std::uint32_t mask = 0;
  for (const ParticipantArea& a : participant_) {
    // Areas of several participants may overlap; their masks are or-ed together.
    if (a.ContainsOffset(dataOffset)) mask |= a.audioMask;
  }
  return mask;
}

bool PlaybackPlan::StreamActiveAt(std::uint32_t stream, double seconds) const {
  const std::uint32_t bit = StreamBit(stream);
  // The negated test turns NaN into false. Negative seconds pass here but give a negative ms,
  // which ContainsMs rejects.
  if (bit == 0 || !(seconds * 1000 < 9.2e18)) return false;
  const auto ms = static_cast<std::int64_t>(std::trunc(seconds * 1000));
  return std::any_of(participant_.begin(), participant_.end(), [&](const ParticipantArea& a) {
    // The video mask must equal the single bit, so an area whose mask has more than one bit never
    // counts.
    return a.videoMask == bit && a.ContainsMs(ms);
  });
}

const VideoStreamDesc* PlaybackPlan::StreamFormatAt(std::uint32_t stream,
                                                    std::uint64_t dataOffset) const {
  const std::uint32_t bit = StreamBit(stream);
  if (bit == 0) return nullptr;
  for (const ParticipantArea& a : participant_) {
    if (a.videoMask == bit && a.ContainsOffset(dataOffset)) {
      // The first matching area decides even when it has no stream information; later areas are
      // not tried.
      return a.stream ? &*a.stream : nullptr;
    }
  }
  return nullptr;
}
