// Arbitrary bytes as the settings file the application and the tools share
// (a hand-edited or damaged one): read as the store reads it, then the
// settings record loaded from it. A text the store accepts must write a
// text that reads back to the same values, and writing again must give the
// same text; any other text leaves the store empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "MemoryFile.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "document/Sett.h"
#include "platform/FileUserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> values;
  std::string why;
  if (FileUserDefaults::Parse(text, &values, &why)) {
    const std::string written = FileUserDefaults::Format(values);
    std::map<std::string, std::string> again;
    if (!FileUserDefaults::Parse(written, &again, &why) || again != values) std::abort();
    if (FileUserDefaults::Format(again) != written) std::abort();
  }

  const MemoryFile input(data, size);
  if (!input.ok()) return 0;
  FileUserDefaults store(input.Path(), &CReleaseModeDebug::Silent());
  if (store.LoadState() == FileUserDefaults::State::kDamaged) {
    if (store.Get(Sett::kDefaultsKey)) std::abort();
    return 0;
  }
  Sett settings;
  settings.Load(store);
  (void)settings.GetSpeechParams();
  return 0;
}
