/*
 * Prefix-matches the opening procedure's log lines to find the phase and a login refusal, gives
 * each phase its caption, and keeps the address history; no call keeps state, so the window passes
 * in the history vector and the phase it last showed.
 */
#include "document/ui/AddressForm.h"

#include <algorithm>

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

void AddressForm::AddToURLHistory(std::vector<std::string>* history, const std::string& text) {
  history->erase(std::remove(history->begin(), history->end(), text), history->end());
  // Trimming to one below the limit before the insert keeps the result at kHistoryMax at most:
  // with 20 other entries, 19 stay and the new one makes 20.
  if (history->size() > kHistoryMax - 1) history->resize(kHistoryMax - 1);
  history->insert(history->begin(), text);
}

int AddressForm::PhaseOfLog(const std::string& text, int current) {
  if (StartsWith(text, "Opening [")) return 1;
  // The procedure says "Reading file info..." before the header (phase 2)
  // and again before a trailing area the probe did not hold (phase 4).
  if (StartsWith(text, "Reading file info...")) return current <= 1 ? 2 : 4;
  if (StartsWith(text, "Analyzing file info...")) return 3;
  if (StartsWith(text, "Reading file header...")) return 5;
  if (StartsWith(text, "Analyzing KSF file...")) return kPhaseAnalysing;
  if (StartsWith(text, "KSF file successfully opened.")) return kPhaseOpened;
  return current;
}

std::string AddressForm::PhaseText(int phase) {
  switch (phase) {
    case 1:
      return "Phase 1 of 5: opening the address";
    case 2:
      return "Phase 2 of 5: reading the file header";
    case 3:
      return "Phase 3 of 5: reading the end of the file";
    case 4:
      return "Phase 4 of 5: reading the trailing area";
    case 5:
      return "Phase 5 of 5: reading the head";
    case kPhaseAnalysing:
      return "Analyzing the recording";
    case kPhaseOpened:
      return "Opened";
    default:
      return {};
  }
}

bool AddressForm::IsAuthFailure(int level, const std::string& text) {
  // Only level 1 lines count, so the same text logged at another level is not a login refusal.
  return level == 1 && StartsWith(text, "Error (code=3)");
}
