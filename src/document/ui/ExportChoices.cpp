/*
 * Converts between the stored export flags and the save panel's check boxes by walking kBoxes in
 * order, and derives the proposed file name and the export options.
 */
#include "document/ui/ExportChoices.h"

ExportChoices::Checks ExportChoices::ChecksOf(std::uint32_t flags) {
  Checks checks{};
  for (std::size_t i = 0; i < kBoxes.size(); ++i) checks[i] = (flags & kBoxes[i].flag) != 0;
  return checks;
}

std::uint32_t ExportChoices::FlagsOf(const Checks& checks) {
  std::uint32_t flags = 0;
  for (std::size_t i = 0; i < kBoxes.size(); ++i) {
    if (checks[i]) flags |= kBoxes[i].flag;
  }
  return flags;
}

std::string ExportChoices::ProposedName(const std::string& recording) {
  std::string name = recording;
  // An address's query or fragment is not part of the name.
  if (const std::size_t q = name.find_first_of("?#");
      q != std::string::npos && name.find("://") != std::string::npos) {
    name.resize(q);
  }
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  // dot > 0 keeps a name that only starts with a dot, so ".ksf" becomes ".ksf.txt".
  if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  if (name.empty()) name = "notes";
  return name + ".txt";
}

TextExport::Options ExportChoices::OptionsOf(std::uint32_t flags, bool clock24) {
  TextExport::Options options;
  options.flags = flags;
  options.includeCaseNotes = (flags & TextExport::kFileNotes) != 0;
  options.clock24 = clock24;
  return options;
}
