#pragma once
// qebplay info FILE [--verbose] [--json]: analyses a recording as the player
// does when it opens one and prints its version, the position and size of
// the audio payload, the chunk directory, the audio format, duration,
// channels, video streams, the size of the frame index, sessions,
// signatures, the case notes, the bookmarks, the seal and redaction areas
// and the remote-conference participants; or, when the recording cannot be
// opened, what the player would tell the user.
//
// Text output: one item per line; each video stream with the decoder it
// gets ("decoder mpeg4", or "decoder none (" and why ")"); the visible
// bookmarks as the player's list shows them ("bookmark: ID | audio time |
// note | position"). With
// --json: one JSON object on standard output, success or failure:
//   {"version": {"major", "minor", "value"}, "dataOffset", "dataSize",
//    "chunks": [{"kind", "index", "offset", "size"}],
//    "duration" (seconds), "format": {"name", "record"},
//    "channels": [{"index", "bit", "name", "description", "role"}],
//    "videoStreams": [{"index", "name", "fourcc", "width", "height", "fps", "ptc"}],
//    "indexEntries", "sessions": [{"start", "stop", "audioInputs", "videoInputs"}],
//    "signatures": [{"part", "certificate", "bytes", "signer"}],
//    "bookmarks": [{"id", "kind", "seconds", "positionUnknown", "visible",
//                   "audioTime", "note", "privateNote", "speaker", "color"}],
//    "caseNotes", "sealAreas": [{"begin", "end", "beginOffset", "endOffset"}],
//    "redactionAreas": [{... , "playMode"}],
//    "participants": [{"id", "name", "displayName", "channelMask", "streamMask",
//                      "active": [[begin, end], ...]}]}
//   {"error": {"message", "kind", "code", "point", "ext"}}
// "record" is the format record as the log describes it ("F=..."); stamps
// are UTC, "2024-03-01T09:30:00Z", or "0" when none was recorded.
// Bookmarks: every row of the notes model in its order; "kind" as in
// ksf-synth's descriptions ("note", "startRecording", ...); "seconds" of the
// position; "audioTime" the local wall-clock time "%Y.%m.%d %T" or null;
// "note" the public note as shown (a docket note through the template);
// "color" "RRGGBB" or null. Areas and activity spans in seconds, an open
// end as null; offsets are data offsets.
// FILE may be an address (http:, https:, ksfhttp:, ksfhttps:): the recording
// is opened as the player opens it from a server, fetching only what lies
// outside its audio data, and described the same way; --user NAME logs in
// with the password asked for on the terminal (or read from standard input
// with --password-stdin); --verbose adds the opening's steps.
// Exit status 0, 1 when the file cannot be opened, 2 for wrong arguments.
// Main thread only.

#include <ostream>
#include <string>
#include <vector>

class InfoCommand {
 public:
  static constexpr const char* kUsage =
      "info FILE [--verbose] [--json] [--user NAME [--password-stdin]]";

  static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};
