// Arbitrary bytes as the text of a self-described record, read into the
// settings record and into the search answer. Whatever was read must write a
// text that reads back whole, and writing and reading again must settle: the
// search answer at once, the settings after one more pass (7 significant
// digits do not always give the same 32-bit float back, but the float they
// give does). Loading the settings (with the defaults) must also settle.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/Sett.h"
#include "platform/MemoryUserDefaults.h"
#include "search/SrvAnswStru.h"

namespace {

// Reads text into a fresh record, checks that all of it was read, and
// returns the record's text.
template <class Record>
std::string Reread(const std::string& text, bool omitEmpty) {
  Record rec;
  if (rec.FromText(text) != static_cast<std::int64_t>(text.size())) std::abort();
  return rec.ToText(omitEmpty);
}

void CheckAnswer(std::string_view input) {
  SrvAnswStru answer;
  (void)answer.FromText(input);
  for (bool omitEmpty : {false, true}) {
    const std::string t1 = answer.ToText(omitEmpty);
    const std::string t2 = Reread<SrvAnswStru>(t1, omitEmpty);
    // Omitted empty texts read back absent: settled after that pass.
    if (!omitEmpty && t2 != t1) std::abort();
    if (Reread<SrvAnswStru>(t2, omitEmpty) != t2) std::abort();
  }
}

// The settings record read as a plain record (no defaults).
class SettRecord : public Sett {
 public:
  std::int64_t FromText(const std::string& text) { return Record().FromText(text); }
};

void CheckSettings(std::string_view input) {
  SettRecord sett;
  (void)sett.FromText(std::string(input));
  for (bool omitEmpty : {false, true}) {
    const std::string t1 = sett.ToText(omitEmpty);
    const std::string t2 = Reread<SettRecord>(t1, omitEmpty);
    const std::string t3 = Reread<SettRecord>(t2, omitEmpty);
    if (Reread<SettRecord>(t3, omitEmpty) != t3) std::abort();
  }

  MemoryUserDefaults store;
  store.Set(Sett::kDefaultsKey, std::string(input));
  Sett loaded;
  loaded.Load(store);
  if (!loaded.Save(store, nullptr)) std::abort();
  Sett again;
  again.Load(store);
  if (!again.Save(store, nullptr)) std::abort();
  Sett third;
  third.Load(store);
  if (!third.SameAs(again)) std::abort();
  (void)third.GetSpeechParams();
  for (std::size_t i = 0; i < 20; ++i) (void)third.GetHotKey(i);
  (void)third.GetRetainedPos("a.ksf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckAnswer(input);
  CheckSettings(input);
  return 0;
}
