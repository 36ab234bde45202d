#pragma once
// The docket formatter of the notes model backed by the recording's docket
// template. Holds a reference: the DockNota must outlive this object (both
// belong to the recording file object). Main thread, as the model.

#include <string>
#include <string_view>

#include "KSFCore/annotations/DockNota.h"
#include "KSFCore/annotations/DocketTextFormatter.h"

class DockNotaTextFormatter : public DocketTextFormatter {
 public:
  explicit DockNotaTextFormatter(const DockNota& nota) : nota_(nota) {}

  std::string StoredText(std::string_view edited, std::int32_t dockType) const override;
  std::string DisplayedText(std::string_view stored, std::int32_t dockType) const override;

 private:
  const DockNota& nota_;
};
