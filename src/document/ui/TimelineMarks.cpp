#include "document/ui/TimelineMarks.h"

#include <algorithm>

#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/areas/PlaybackPlan.h"
#include "KSFCore/container/KSFFile.h"
#include "document/ui/NoteTexts.h"

namespace {

TimelineGeometry::Stretch StretchOf(const SealArea& area, double duration) {
  const double from = area.beginTime / 1000.0;
  const double to = area.endTime == SealArea::kOpenTime ? duration : area.endTime / 1000.0;
  return {std::min(from, duration), std::min(std::max(from, to), duration)};
}

}  // namespace

TimelineMarks TimelineMarks::From(const KSFFile& file) {
  TimelineMarks m;
  const NotesModel& notes = file.Notes();
  const double duration = file.Duration();
  for (std::size_t i = 0; i < notes.VisibleCount(); ++i) {
    const NoteRow* row = notes.VisibleRow(i);
    if (row == nullptr || row->positionUnknown) continue;
    switch (row->Kind()) {
      // Drawn as the areas they bound.
      case BookmarkKind::BeginSeal:
      case BookmarkKind::EndSeal:
      case BookmarkKind::BeginRedaction:
      case BookmarkKind::EndRedaction:
        continue;
      default:
        break;
    }
    Tick t;
    t.id = row->id;
    t.seconds = std::clamp(notes.SecondsOf(*row), 0.0, duration);
    t.color = row->color;
    t.text = NoteTexts::NoteColumn(notes, *row);
    m.tickSeconds_.push_back(t.seconds);
    m.ticks_.push_back(std::move(t));
  }
  m.plan_ = file.PlanSnapshot();
  const PlaybackPlan& plan = *m.plan_;
  for (const SealArea& a : plan.sealAreas()) m.seals_.push_back(StretchOf(a, duration));
  for (const RedactionArea& a : plan.redactionAreas()) {
    Redaction r;
    r.stretch = StretchOf(a, duration);
    r.mode = a.beginOffset >= 0 ? plan.PlayModeAt(static_cast<std::uint64_t>(a.beginOffset)).mode
                                : PlayMode::Skip;
    m.redactions_.push_back(r);
  }
  return m;
}

bool TimelineMarks::SeekRefused(double seconds) const {
  return plan_ != nullptr && plan_->PlacementRefused(seconds);
}
