#pragma once
// What a second launch of the program tells the running one over the
// instance socket: the folder it was started in and its arguments (files
// or addresses to open). Text lines ended by LF:
//   QEBPLAYER-OPEN 1
//   cwd <folder>
//   arg <argument>        (any number)
//   end
// with "%", CR and LF in the values written as %25, %0D and %0A. The
// running instance answers "ok" (a line) once it has taken the request.
//
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class InstanceMessage {
 public:
  static constexpr const char* kHeader = "QEBPLAYER-OPEN 1";
  static constexpr const char* kAnswer = "ok\n";
  // A request longer than this is refused.
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  struct Request {
    std::string workingFolder;
    std::vector<std::string> arguments;
  };
  enum class Parse { kIncomplete, kDone, kInvalid };

  static std::string Encode(const Request& request);
  // Reads what has arrived so far: kDone fills *request, kIncomplete
  // waits for more, kInvalid (not this format, or too long) ends the
  // connection.
  static Parse Decode(std::string_view bytes, Request* request);
};
