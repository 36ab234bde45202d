#pragma once
// The user's folders as the desktop names them: home, the configuration
// base ($XDG_CONFIG_HOME) and the documents folder (xdg-user-dirs).
// Empty texts when no home folder is known. Environment values that are not
// absolute paths are ignored, as the base-directory rules say.
//
// Threads: any (reads the environment and files only).

#include <string>

class UserFolders {
 public:
  // $HOME, else the password database's entry.
  static std::string Home();
  // $XDG_CONFIG_HOME, else Home() + "/.config".
  static std::string ConfigHome();
  // XDG_DOCUMENTS_DIR of ConfigHome()/user-dirs.dirs, else Home() +
  // "/Documents" (whether or not it exists).
  static std::string Documents();
  // The folder exists (following links).
  static bool IsFolder(const std::string& path);
};
