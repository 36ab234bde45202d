// The address and search windows' rules that need no toolkit: the address
// history, the phases read from the opening's log, a refused login, and
// the search form's dates and stripping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/ui/AddressForm.h"
#include "document/ui/SearchForm.h"

namespace {

// Adding an address already present moves it to the front instead of adding it twice.
TEST(AddressForm, HistoryIsNewestFirstWithoutDuplicatesAndAtMostTwenty) {
  std::vector<std::string> h;
  AddressForm::AddToURLHistory(&h, "http://a/1.ksf");
  AddressForm::AddToURLHistory(&h, "http://a/2.ksf");
  AddressForm::AddToURLHistory(&h, "http://a/1.ksf");
  EXPECT_EQ(h, (std::vector<std::string>{"http://a/1.ksf", "http://a/2.ksf"}));
  // Byte comparison: another letter case is another address.
  AddressForm::AddToURLHistory(&h, "HTTP://a/1.ksf");
  EXPECT_EQ(h.size(), 3u);

  h.clear();
  // Twenty-one addresses, u1 to u21, go in. The first one, u1, falls off the end.
  for (int i = 1; i <= 21; ++i) AddressForm::AddToURLHistory(&h, "u" + std::to_string(i));
  ASSERT_EQ(h.size(), AddressForm::kHistoryMax);
  EXPECT_EQ(h.front(), "u21");
  EXPECT_EQ(h.back(), "u2");  // the oldest went
  // Re-adding an entry of a full history keeps twenty and the others.
  AddressForm::AddToURLHistory(&h, "u10");
  ASSERT_EQ(h.size(), AddressForm::kHistoryMax);
  EXPECT_EQ(h.front(), "u10");
  EXPECT_EQ(h.back(), "u2");
}

// Each case feeds its lines through PhaseOfLog one by one, starting at phase 0 and passing each
// result back in.
TEST(AddressForm, PhasesFollowTheProcedureLog) {
  struct Case {
    std::vector<std::string> log;
    int phase;
  };
  const Case cases[] = {
      {{"Opening [http://h/x.ksf]...\r\n"}, 1},
      {{"Opening [x]...\r\n", "GET /x.ksf HTTP/1.1\r\n", "URL successfully opened.\r\n"}, 1},
      {{"Opening [x]...\r\n", "Reading file info...\r\n"}, 2},
      {{"Opening [x]...\r\n", "Reading file info...\r\n", "Analyzing file info...\r\n"}, 3},
      // The second "Reading file info..." fetches the trailing area.
      {{"Opening [x]...\r\n", "Reading file info...\r\n", "Analyzing file info...\r\n",
        "Reading file info...\r\n"},
       4},
      {{"Opening [x]...\r\n", "Reading file info...\r\n", "Analyzing file info...\r\n",
        "Reading file header...\r\n"},
       5},
      {{"Reading file header...\r\n", "Analyzing KSF file...\r\n"}, AddressForm::kPhaseAnalysing},
      {{"Analyzing KSF file...\r\n", "KSF file successfully opened.\r\n"},
       AddressForm::kPhaseOpened},
  };
  // The HTTP request and "URL successfully opened." lines leave the phase at 1.
  for (const Case& c : cases) {
    int phase = 0;
    for (const std::string& line : c.log) phase = AddressForm::PhaseOfLog(line, phase);
    EXPECT_EQ(phase, c.phase) << c.log.back();
    EXPECT_FALSE(AddressForm::PhaseText(phase).empty());
  }
  // Only phase 0 has no text. Every phase reached in the cases above has some.
  EXPECT_TRUE(AddressForm::PhaseText(0).empty());
}

// Only code 3 counts: code 30 shows the match is not a prefix. A zero first argument means no
// failure even with code 3 in the text.
TEST(AddressForm, OnlyTheAuthenticationCodeAsksForALogin) {
  EXPECT_TRUE(AddressForm::IsAuthFailure(1, "Error (code=3): Authentication required\r\n"));
  EXPECT_FALSE(AddressForm::IsAuthFailure(1, "Error (code=30): Something\r\n"));
  EXPECT_FALSE(AddressForm::IsAuthFailure(1, "Error (code=6): Not Found\r\n"));
  EXPECT_FALSE(AddressForm::IsAuthFailure(0, "Error (code=3): in a header line\r\n"));
}

// 2024 and 2000 are leap years while 2023 and 1900 are not, so the century rule applies. The form
// is a four-digit year, a two-digit month and a two-digit day joined by dots, with nothing around
// them.
TEST(SearchForm, DatesAreRealDaysInTheServersForm) {
  for (const char* good : {"2024.02.29", "2023.12.31", "2000.02.29", "1999.01.01"}) {
    EXPECT_TRUE(SearchForm::IsDate(good)) << good;
  }
  for (const char* bad : {"2023.02.29", "1900.02.29", "2024.13.01", "2024.04.31", "2024-01-01",
                          "24.01.01", "abcd.ef.gh", "2024.1.01", "", " 2024.01.01"}) {
    EXPECT_FALSE(SearchForm::IsDate(bad)) << bad;
  }
  // Spaces, tabs, CR and LF go from both ends. Inner spaces stay.
  EXPECT_EQ(SearchForm::Strip(" \t\r\nSmith v. Jones \n"), "Smith v. Jones");
  EXPECT_EQ(SearchForm::Strip(" \t\r\n"), "");
  EXPECT_EQ(SearchForm::Strip("a b"), "a b");
}

}  // namespace
