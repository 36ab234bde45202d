#pragma once
// A private X server (Xvfb) for tests of global hot keys, and xdotool to
// type on it. Started when made; Available is false (the test skips) when
// Xvfb is not installed or does not start. Stopped when destroyed.

#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Available() const { return pid_ > 0 && !display_.empty(); }
  // ":12"
  const std::string& Display() const { return display_; }
  // Runs xdotool with the arguments on this display; false when it fails.
  bool Xdotool(const std::string& arguments) const;
  static bool HasXdotool();

 private:
  pid_t pid_ = -1;
  std::string display_;
};
