#pragma once
// The demo hearing a first run offers: the synthesiser's two-minute demo
// (four speakers' turns, bookmarks, a sealed stretch, redactions, a room
// camera), made once into the user's data folder
// ($XDG_DATA_HOME/Falderon/QEBPlayer/demo.ksf, ~/.local/share/... when
// unset) and reused from there.
//
// Threads: any; Make writes the file whole or not at all (the writer's
// temporary name beside it, then a rename).

#include <string>

class DemoHearing {
 public:
  static constexpr const char* kSubFolder = "Falderon/QEBPlayer";
  static constexpr const char* kFileName = "demo.ksf";

  // Where the demo lives; empty when no home folder is known.
  static std::string Path();
  // The demo at path, made when it is not there yet. False with *why.
  static bool Ensure(const std::string& path, std::string* why);
};
