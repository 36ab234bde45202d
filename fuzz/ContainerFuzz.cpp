// Feeds arbitrary bytes to the recording analysis as if they were a file on
// disk. Any input must end in an error record or in success: never a crash,
// a hang or unbounded memory.

#include <cstdint>
#include <cstdio>
#include <string>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "MemoryFile.h"
#include "WinCommon/COneErrInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile input(data, size);
  if (!input.ok()) return 0;
  const std::string path = input.Path();
  ErPr_ERR_DESCR openErr;
  auto source = DataSourceFile::OpenForReading(path, &openErr);
  if (source) {
    KSFFile file;
    COneErrInfo err;
    file.AnalyzeSource(source.get(), &err);
  }
  return 0;
}
