// ksf-synth DESCRIPTION.json OUT.ksf
// ksf-synth qbk DESCRIPTION.json OUT.qbk
// ksf-synth demo OUT.ksf [--inputs DIR]
//
// Writes the recording that DESCRIPTION.json describes to OUT.ksf; with
// "qbk" the bookmark file it describes; with "demo" the demo hearing, whose
// speakers' WAV files (judge.wav, clerk.wav, prosecution.wav, defence.wav)
// are taken from DIR (without --inputs each speaker is a tone in their
// turn). A file appears whole or
// not at all: it is written to a temporary file in the same folder and
// renamed at the end. Errors: a message on standard error and exit status
// 1; wrong arguments: the usage text and exit status 2.
//
// Description keys (JSON; // and /* */ comments allowed; unknown keys are
// errors):
//   "magic"    text, at most 8 bytes, zero-padded          default "FLDRTVAS"
//   "version"  {"major": int, "minor": int}                  required
//   "chunks"   list of chunks other than "data", each:
//       "kind"         one to four letters (zero-padded)     required
//       "index"        unsigned                              default 0
//       "place"        "leading" (before "data") or "trailing" (after it), required
//       payload        one of "text": text, "hex": hex digits (blanks allowed),
//                      "size": byte count with "fill": byte value (default 0);
//                      none gives an empty payload
//       "written"      false: no bytes in the file (the entry still points
//                      where the chunk would have been)   default true
//       "listed"       false: no directory entry            default true
//       "entryOffset"  offset recorded in the directory instead of the real one
//       "entrySize"    size recorded in the directory instead of payload + 20
//                      (0: no entry)
//     Chunks keep the order of the list on each side of "data".
//   "data"     the "data" chunk: payload and knobs as for a chunk (no kind,
//              index or place)                              default empty payload
//   "tail"     {"a", "b", "checksum"}: the 12-byte tail written from 21.00
//   "damage"   knobs that make the file damaged:
//       "tail"             true/false: write the 12-byte tail or not,
//                          whatever the version
//       "headOffsetDelta"  added to the head offset the trailer records
//       "headSizeDelta"    added to the head size the trailer records
//       "entries"          extra directory entries: [{"kind", "index", "offset", "size"}]
//       "fileLength"       cut the finished file to this length or pad it with zeros
//   "format"   false (no format chunks) or {"channelMask", "channels": [{"name",
//              "description", "role", "input", "tone"}], "speex": {"band", "quality",
//              "framesPerPacket"}, "olderMeta", "properties"}
//                                                           default: the version's
//                                                           format chunks, 2 channels
//   "audio"    {"duration", "indexStep"}: synthesise the "data" payload
//   "records"  [{"time", "kind", "name", "text"/"hex"}]: markers, attachments,
//              conference start/stop
//   "video"    [{"codec", "width", "height", "fps", "keyInterval", "name",
//              "quality", "conference", "encryptedKeyFrames", "value"}]
//   "sessions" [{"start", "stop", "begin", "end", "controlSum", "audioInputs",
//              "videoInputs"}]
//   "signatures" [{"part", "certificate", "text"/"hex", "signer", "user",
//              "machine", "time", "process", "signText", "stamp"}]
//   "bookmarks" [{"kind", "id", "at", "clock", "clockUtc", "note", "private",
//              "speaker", "color", "flags", "docketType", "playMode",
//              "distortion", "cad", "name", "text"/"hex"}]
//   "caseNotes" {"text", "fields": [{"name", "value"}]}
//   "notesConfig" {"docket": {...}, "fixed": {...}}; "caseTexts" {"TJUDGE": ...}
//   "participants" [{"id", "type", "name", "firstName", "displayName", "role",
//              "channels", "video", "active", "fragments", "streamEntries", "bc"}]
//   "conferenceLogs" [{"kind", "enciphered", "opaqueBody", "value", "title",
//              "bias", "entries", "events", "hex"}]
// tools/ksf-synth/README.md gives the details.

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"

namespace {

constexpr const char* kUsage =
    "usage: ksf-synth DESCRIPTION.json OUT.ksf\n"
    "       ksf-synth qbk DESCRIPTION.json OUT.qbk\n"
    "       ksf-synth demo OUT.ksf [--inputs DIR]\n"
    "Writes the recording (or, with qbk, the bookmark file) described by\n"
    "DESCRIPTION.json, or the demo hearing with the speakers' WAV files of DIR.\n"
    "The description keys are listed in tools/ksf-synth/README.md.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Writing the output over the description would lose the description.
bool OutputIsInput(const char* description, const char* output) {
  std::error_code ec;
  if (!std::filesystem::equivalent(description, output, ec)) return false;
  std::fprintf(stderr, "ksf-synth: the output %s is the description itself\n", output);
  return true;
}

// Runs one way of writing; false with error set on failure.
int Report(bool ok, const std::string& error) {
  if (ok) return 0;
  std::fprintf(stderr, "ksf-synth: %s\n", error.c_str());
  return 1;
}

int Write(int argc, char** argv) {
  const std::string first = argv[1];
  std::string error;
  if (first == "qbk") {
    if (argc != 4) return Usage();
    if (OutputIsInput(argv[2], argv[3])) return 1;
    std::vector<std::uint8_t> bytes;
    return Report(SynthDescription::BookmarkFileFromPath(argv[2], bytes, &error) &&
                      RecordingWriter::WriteBytes(argv[3], bytes, &error),
                  error);
  }
  if (first == "demo") {
    std::string inputs;
    if (argc == 5 && std::strcmp(argv[3], "--inputs") == 0) {
      inputs = argv[4];
    } else if (argc != 3) {
      return Usage();
    }
    RecordingWriter writer;
    return Report(
        SynthDescription::ApplyDemo(writer, inputs, &error) && writer.WriteFile(argv[2], &error),
        error);
  }
  if (argc != 3) return Usage();
  if (OutputIsInput(argv[1], argv[2])) return 1;
  RecordingWriter writer;
  return Report(
      SynthDescription::ApplyFile(argv[1], writer, &error) && writer.WriteFile(argv[2], &error),
      error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) return Usage();
  try {
    return Write(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("ksf-synth: out of memory\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ksf-synth: %s\n", e.what());
    return 1;
  }
}
