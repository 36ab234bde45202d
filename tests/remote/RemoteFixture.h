#pragma once
// What the tests of opening recordings from an address share: synthesised
// recordings (tones, any version, optional long notes that make the
// trailing area large), the engine's side of the opening as the document
// gives it, and running an opening to its end on the test thread's loop.
// Header-only; one thread at a time.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFFileMac.h"
#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/io/DataSource.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/LoopDispatcher.h"
#include "remote/RemoteDecoderFactory.h"
#include "remote/URLOpener.h"

namespace remotetest {

struct RecordingSpec {
  int major = 27;
  int minor = 0;
  double seconds = 4;
  int channels = 1;
  // Notes with texts of noteBytes each, spread over the recording.
  int notes = 0;
  std::size_t noteBytes = 0;
};

// Writes a recording of tones (channel i at 300 + 150 i Hz).
inline std::string WriteRecording(const std::string& path, const RecordingSpec& spec) {
  RecordingWriter writer;
  writer.SetVersion(spec.major, spec.minor);
  RecordingSynth synth;
  for (int c = 0; c < spec.channels; ++c) {
    synth.channels.push_back({{"Mic " + std::to_string(c + 1), {}, {}}, {}});
    synth.tones.push_back({300.0 + 150.0 * c, 0.0, spec.seconds});
  }
  synth.audio = true;
  synth.duration = spec.seconds;
  for (int i = 0; i < spec.notes; ++i) {
    RecordingSynth::BookmarkSpec note;
    note.record.idMark =
        (static_cast<std::uint32_t>(BookmarkKind::Note) << 28) | static_cast<std::uint32_t>(i + 1);
    note.record.publNote = std::string(spec.noteBytes, static_cast<char>('a' + i % 26));
    note.time = spec.seconds * (i + 1) / (spec.notes + 1);
    synth.bookmarks.push_back(note);
  }
  std::string error;
  EXPECT_TRUE(synth.Apply(writer, &error)) << error;
  EXPECT_TRUE(writer.WriteFile(path, &error)) << error;
  return path;
}

// The engine's side of the opening, as the document has it.
class EngineFactory : public RemoteDecoderFactory {
 public:
  bool AnalyzeTail(const std::uint8_t* tail, std::size_t length, std::uint64_t fileLength,
                   int version, std::int64_t* dataOffset, std::int64_t* dataLength,
                   ErPr_ERR_DESCR* err) override {
    KSFFileMac file;
    if (!file.InitAnalyzeBuffer(tail, length, fileLength, version, err)) return false;
    *dataOffset = static_cast<std::int64_t>(file.Container().DataStart());
    *dataLength = static_cast<std::int64_t>(file.Container().DataSize());
    return true;
  }
  std::unique_ptr<AudioDecoder> CreateDecoder(std::unique_ptr<DataSource>& source,
                                              COneErrInfo* err) override {
    return DecoderFactory::CreateDecoderForSource(source, err);
  }
};

// One opening run to its end: the log texts with their levels, and the
// outcome.
struct Opening {
  std::vector<std::pair<int, std::string>> log;
  bool finished = false;
  bool opened = false;
  std::unique_ptr<URLOpener> opener;

  std::string Text(int level) const {
    std::string all;
    for (const auto& [l, t] : log) {
      if (l == level) all += t;
    }
    return all;
  }
  bool Has(const std::string& text) const {
    for (const auto& e : log) {
      if (e.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

inline std::unique_ptr<Opening> Open(LoopDispatcher& loop, RemoteDecoderFactory& factory,
                                     const std::string& url, URLOpener::Options options = {},
                                     int timeoutMs = 60000) {
  auto o = std::make_unique<Opening>();
  o->opener = std::make_unique<URLOpener>(loop, factory);
  Opening* raw = o.get();
  o->opener->SetLogSink(
      [raw](int level, const std::string& text) { raw->log.emplace_back(level, text); });
  o->opener->SetFinished([raw](bool ok) {
    raw->finished = true;
    raw->opened = ok;
  });
  o->opener->SetOptions(std::move(options));
  NetError err;
  if (!o->opener->Open(url, &err)) {
    o->log.emplace_back(URLOpener::kLevelError, err.description);
    o->finished = true;
    return o;
  }
  loop.RunUntil([raw] { return raw->finished; }, timeoutMs);
  return o;
}

}  // namespace remotetest
