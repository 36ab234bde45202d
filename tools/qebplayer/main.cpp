// qebplayer: the desktop player.
//
//   qebplayer [FILE | URL ...]
//
// Opens the recordings in the window, or hands them to the window of the
// player already running for this user. The application is src/app.

#include "app/AppMain.h"

int main(int argc, char** argv) {
  return AppMain::Run(argc, argv);
}
