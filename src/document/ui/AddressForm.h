#pragma once
// The address window's rules without a toolkit: the address history (the
// `URL` list of the settings, newest first, at most kHistoryMax entries,
// no two equal byte for byte), the step of the opening procedure a log
// text starts, and whether a failed attempt was refused for want of a
// login (the server answered 401 or 407).
//
// Threads: any; no state.

#include <cstddef>
#include <string>
#include <vector>

class AddressForm {
 public:
  static constexpr std::size_t kHistoryMax = 20;
  // After the five download phases: the recording is being analysed, and
  // it is open.
  static constexpr int kPhaseAnalysing = 6;
  static constexpr int kPhaseOpened = 7;

  // Moves text to the front of the history (an equal entry is removed
  // first) and keeps at most kHistoryMax entries.
  static void AddToURLHistory(std::vector<std::string>* history, const std::string& text);

  // The phase a log text of the opening procedure starts, given the phase
  // shown so far; `current` when the text starts none.
  static int PhaseOfLog(const std::string& text, int current);
  // "Phase 2 of 5: reading the file header", ...; empty for 0.
  static std::string PhaseText(int phase);

  // An error line of the procedure that says the server wants a login
  // (the HTTP client's authentication code 3).
  static bool IsAuthFailure(int level, const std::string& text);
};
