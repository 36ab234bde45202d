// Feeds arbitrary bytes to the recording analysis as if they were a file on
// disk. Any input must end in an error record or in success: never a crash,
// a hang or unbounded memory.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "KSFCore/DataSourceFile.h"
#include "KSFCore/KSFFile.h"
#include "WinCommon/COneErrInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("recording", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ErPr_ERR_DESCR openErr;
  auto source = DataSourceFile::OpenForReading(path, &openErr);
  if (source) {
    KSFFile file;
    COneErrInfo err;
    file.AnalyzeSource(source.get(), &err);
  }
  close(fd);
  return 0;
}
