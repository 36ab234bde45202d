/*
 * Locates the demo recording under the user's data folder and makes it on demand. Path picks the
 * base folder; Ensure reuses an existing file, or else creates the folders and writes a new one.
 */
#include "app/DemoHearing.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef QEB_HAVE_SYNTH
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#endif
#include "platform/UserFolders.h"

std::string DemoHearing::Path() {
  // Relative values are ignored, as the base-directory rules say.
  const char* env = std::getenv("XDG_DATA_HOME");
  // An unset, empty or relative XDG_DATA_HOME leaves base empty, and the home folder is used
  // instead.
  std::string base = env != nullptr && env[0] == '/' ? std::string(env) : std::string();
  if (base.empty()) {
    const std::string home = UserFolders::Home();
    if (home.empty()) return {};
    base = home + "/.local/share";
  }
  return base + "/" + kSubFolder + "/" + kFileName;
}

bool DemoHearing::Ensure(const std::string& path, std::string* why) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return true;
  // create_directories clears ec on success, so the check below sees only its own failure and not
  // one left by is_regular_file.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) {
    *why = "cannot make the folder for " + path + ": " + ec.message();
    return false;
  }
#ifdef QEB_HAVE_SYNTH
  // Without speech inputs each speaker is a tone in their turn.
  RecordingWriter writer;
  // Both steps must succeed; a failed description skips the write.
  return SynthDescription::ApplyDemo(writer, {}, why) && writer.WriteFile(path, why);
#else
  *why = "this build has no recording synthesiser to make the demo with";
  return false;
#endif
}
