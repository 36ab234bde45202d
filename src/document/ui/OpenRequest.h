#pragma once
// What a recording to open is, as it arrives from outside the window: a
// command-line argument, a second launch of the program, a file manager,
// an address scheme handler or the desktop's media controls (OpenUri).
//
// - "ksfhttp:" and "ksfhttps:" addresses lose their first three letters
//   ("http:...", "https:..."), as the address schemes have always been
//   handed over; "http:" and "https:" addresses stay as they are.
// - "file:" URIs become their local path (percent escapes decoded; only
//   an empty or "localhost" host is local).
// - Anything else is a path; a relative one is taken from the folder the
//   request came from, since the running instance's folder differs.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

class OpenRequest {
 public:
  enum class Kind {
    kFile,     // text is an absolute local path
    kAddress,  // text is an http: or https: address
    kInvalid,  // text says why
  };
  struct Target {
    Kind kind = Kind::kInvalid;
    std::string text;
  };

  static Target Classify(std::string_view argument, std::string_view workingFolder);
  // The address an address event carries: "ksfhttp:" and "ksfhttps:" lose
  // their first three characters; any other text is passed on unchanged.
  static std::string AddressFromEvent(std::string_view text);
  // Percent escapes decoded; false for a malformed escape or a NUL byte.
  static bool PercentDecode(std::string_view text, std::string* out);
};
