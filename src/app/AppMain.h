#pragma once
// The program's entry point, qebplayer [FILE | URL ...]:
//  1. A second launch hands its arguments to the running instance and
//     ends (status 0; 1 when the instance did not take them).
//  2. The run's log and its start-up dump with the stored settings text.
//  3. The program's identity ("qebplayer").
//  4. The application object, the exit handler (logs "exit_handler"), the
//     application delegate, and the main loop.
//
// Threads: the main thread.

class AppMain {
 public:
  static int Run(int argc, char** argv);
};
