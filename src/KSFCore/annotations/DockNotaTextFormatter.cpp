/*
 * Forwards both conversions unchanged to the referenced docket template, so the display and
 * storage forms come only from DockNota's stored and displayed docket text builders.
 */
#include "KSFCore/annotations/DockNotaTextFormatter.h"

std::string DockNotaTextFormatter::StoredText(std::string_view edited,
                                              std::int32_t dockType) const {
  return nota_.StoredDocketText(edited, dockType);
}

std::string DockNotaTextFormatter::DisplayedText(std::string_view stored,
                                                 std::int32_t dockType) const {
  return nota_.DisplayedDocketText(stored, dockType);
}
