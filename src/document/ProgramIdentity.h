#pragma once
// The identity of the running program, written into every annotation record
// and edit-history entry it saves: its name, version 3.4, build 6360, the
// user's login name and the machine's identifier. Every program that saves
// (the window, qebplay) calls Fill once at start, before it opens a
// recording; until then Current holds the same values under the name
// "qebplay".
//
// Threads: Fill on the main thread before other threads start; Current
// from any thread afterwards.

#include <string>

#include "KSFCore/annotations/AppIdentity.h"

class ProgramIdentity {
 public:
  static constexpr int kVersionMajor = 3;
  static constexpr int kVersionMinor = 4;
  static constexpr int kBuild = 6360;

  // The identity of programName as run by this user on this machine.
  static AppIdentity Make(const std::string& programName);
  // Makes it the process's identity.
  static void Fill(const std::string& programName);
  static const AppIdentity& Current();
};
