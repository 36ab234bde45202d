#pragma once
// qebplay info FILE [--verbose] [--json]: analyses a recording as the player
// does when it opens one and prints its version, the position and size of
// the audio payload and the chunk directory; or, when the recording cannot
// be opened, what the player would tell the user.
//
// Text output: one item per line. With --json: one JSON object on standard
// output, success or failure:
//   {"version": {"major", "minor", "value"}, "dataOffset", "dataSize",
//    "chunks": [{"kind", "index", "offset", "size"}]}
//   {"error": {"message", "kind", "code", "point", "ext"}}
// Exit status 0, 1 when the file cannot be opened, 2 for wrong arguments.
// Main thread only.

#include <ostream>
#include <string>
#include <vector>

class InfoCommand {
 public:
  static constexpr const char* kUsage = "info FILE [--verbose] [--json]";

  static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};
