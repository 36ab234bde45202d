// Bookmark edits on recordings with many bookmarks, against the same edits
// with 100: opening, adding, moving and deleting a bookmark and saving, each
// through the path `qebplay bookmark` takes (EditableRecording: the recording
// opened as the player opens it, the edit made on its notes model, sorted,
// the playback plan refreshed, a forced save).
//
//   bench_bookmarks [FOLDER] [COUNT ...]   (default counts: 100 1000 10000)
//
// Each recording lasts an hour (one channel) and holds COUNT bookmarks,
// stored in random order: 34 recorder markers (start, pauses and resumes,
// stop, three seal and three redaction areas), every twentieth of the rest
// a docket note, the others notes with texts. The recordings are made in
// FOLDER once and reused; each round edits a fresh copy. Times are the best
// of several rounds (the machine is shared); the ratios are against the
// first count. Exit status 1 when an operation at 10,000 bookmarks or more
// takes 100 ms or longer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkKind.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "document/EditableRecording.h"
#include "document/ProgramIdentity.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kDuration = 3600.0;
constexpr int kRounds = 5;
constexpr double kLimitMs = 100.0;
constexpr std::size_t kLimitCount = 10000;

RecordingSynth::BookmarkSpec Marker(BookmarkKind kind, double at) {
  RecordingSynth::BookmarkSpec spec;
  spec.record.idMark = bookmark_kind::MakeId(kind, 0);
  spec.time = at;
  return spec;
}

std::vector<RecordingSynth::BookmarkSpec> Bookmarks(std::size_t count, std::mt19937& random) {
  std::vector<RecordingSynth::BookmarkSpec> specs;
  specs.push_back(Marker(BookmarkKind::StartRecording, 0.0));
  for (int i = 1; i <= 10; ++i) {
    specs.push_back(Marker(BookmarkKind::Pause, i * 300.0));
    specs.push_back(Marker(BookmarkKind::Resume, i * 300.0 + 5.0));
  }
  specs.push_back(Marker(BookmarkKind::StopRecording, kDuration - 1.0));
  for (int i = 0; i < 3; ++i) {
    specs.push_back(Marker(BookmarkKind::BeginSeal, 400.0 + i * 1000.0));
    specs.push_back(Marker(BookmarkKind::EndSeal, 430.0 + i * 1000.0));
    specs.push_back(Marker(BookmarkKind::BeginRedaction, 700.0 + i * 1000.0));
    specs.push_back(Marker(BookmarkKind::EndRedaction, 720.0 + i * 1000.0));
  }
  std::uniform_real_distribution<double> when(0.0, kDuration - 2.0);
  for (std::size_t i = specs.size(); i < count; ++i) {
    const bool docket = i % 20 == 0;
    RecordingSynth::BookmarkSpec spec =
        Marker(docket ? BookmarkKind::DocketNote : BookmarkKind::Note, when(random));
    spec.record.publNote = "Bookmark " + std::to_string(i) + ": the witness answers";
    if (!docket) {
      spec.record.speaker = "Speaker " + std::to_string(i % 7);
      spec.record.privNote = i % 3 == 0 ? "check the transcript" : "";
    }
    specs.push_back(std::move(spec));
  }
  // Stored out of order: the sequence numbers follow the stored order.
  std::shuffle(specs.begin(), specs.end(), random);
  return specs;
}

bool MakeRecording(const std::string& path, std::size_t count) {
  std::mt19937 random(static_cast<std::uint32_t>(count));
  RecordingWriter writer;
  writer.SetVersion(26, 0);
  RecordingSynth synth;
  synth.channelMask = 0x1;
  synth.audio = true;
  synth.duration = kDuration;
  synth.bookmarks = Bookmarks(count, random);
  std::string error;
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Best times of one count, milliseconds.
struct Times {
  double open = 1e9, add = 1e9, move = 1e9, remove = 1e9, save = 1e9, command = 1e9;
};

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool Fail(const char* what, const COneErrInfo& err) {
  std::fprintf(stderr, "%s: %s\n", what, err.GetReport().c_str());
  return false;
}

// One round on a fresh copy: open, add and save, move and save, delete and save.
bool Round(const std::string& original, const std::string& work, std::mt19937& random,
           Times& best) {
  fs::copy_file(original, work, fs::copy_options::overwrite_existing);
  COneErrInfo err;
  EditableRecording recording;
  auto t0 = Clock::now();
  if (!recording.Open(work, &err)) return Fail("open", err);
  auto t1 = Clock::now();
  const double open = Ms(t0, t1);
  KSFFileMac& file = recording.File();
  NotesModel& notes = file.Notes();

  // Adding at a place no seal area holds, with a note, as `bookmark add` does.
  std::uniform_real_distribution<double> when(1.0, file.Duration() - 2.0);
  double at = when(random);
  while (file.Plan().PlacementRefused(at)) at = when(random);
  t0 = Clock::now();
  const std::uint32_t added = notes.AddNote(EditableRecording::PositionAt(file, at));
  notes.SetPublicNote(added, "added by the benchmark");
  notes.Sort();
  file.RefreshPlan();
  t1 = Clock::now();
  const double add = Ms(t0, t1);
  if (added == 0) return false;
  if (!recording.Save(&err)) return Fail("save", err);
  auto t2 = Clock::now();
  const double save = Ms(t1, t2);
  best.command = std::min(best.command, open + add + save);

  // Moving and deleting notes that were in the recording.
  std::vector<std::uint32_t> ids;
  for (const NoteRow& row : notes.rows()) {
    if (row.Kind() == BookmarkKind::Note && row.id != added) ids.push_back(row.id);
  }
  if (ids.size() < 2) return false;
  std::shuffle(ids.begin(), ids.end(), random);
  at = when(random);
  while (file.Plan().PlacementRefused(at)) at = when(random);
  t0 = Clock::now();
  const bool moved = notes.Move(ids[0], EditableRecording::PositionAt(file, at), 0);
  if (moved) notes.Sort();
  file.RefreshPlan();
  t1 = Clock::now();
  if (!moved) return false;
  const double move = Ms(t0, t1);
  if (!recording.Save(&err)) return Fail("save", err);
  best.save = std::min({best.save, save, Ms(t1, Clock::now())});

  t0 = Clock::now();
  notes.Delete({ids[1]});
  file.RefreshPlan();
  t1 = Clock::now();
  const double remove = Ms(t0, t1);
  if (!recording.Save(&err)) return Fail("save", err);
  best.save = std::min(best.save, Ms(t1, Clock::now()));

  best.open = std::min(best.open, open);
  best.add = std::min(best.add, add);
  best.move = std::min(best.move, move);
  best.remove = std::min(best.remove, remove);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  std::vector<std::size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::strtoul(argv[i], nullptr, 10));
  if (counts.empty()) counts = {100, 1000, 10000};

  // The programs' own set-up: the run's log and the program's identity.
  RMDMac::Instance().OpenLogFile(folder.c_str());
  ProgramIdentity::Fill("bench_bookmarks");

  std::vector<Times> results;
  for (const std::size_t count : counts) {
    const std::string original = folder + "/bench-bookmarks-" + std::to_string(count) + ".ksf";
    if (!fs::exists(original)) {
      std::printf("making %s ...\n", original.c_str());
      if (!MakeRecording(original, count)) return 1;
    }
    Times best;
    std::mt19937 random(7);
    const std::string work = folder + "/bench-bookmarks-work.ksf";
    for (int round = 0; round < kRounds; ++round) {
      if (!Round(original, work, random, best)) return 1;
    }
    fs::remove(work);
    results.push_back(best);
  }

  std::printf("bookmark edits through EditableRecording, 1-hour recording, version 26.00;\n");
  std::printf("best of %d rounds, ms (x: against %zu bookmarks)\n", kRounds, counts[0]);
  std::printf("%-30s", "operation");
  for (const std::size_t count : counts) std::printf(" %10zu %8s", count, "x");
  std::printf("\n");
  const struct {
    const char* name;
    double Times::*field;
  } rows[] = {{"open", &Times::open},
              {"add (add, note, sort, plan)", &Times::add},
              {"move (move, sort, plan)", &Times::move},
              {"delete (delete, plan)", &Times::remove},
              {"save", &Times::save},
              {"bookmark add: open+add+save", &Times::command}};
  bool withinLimit = true;
  for (const auto& row : rows) {
    std::printf("%-30s", row.name);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const double ms = results[i].*row.field;
      std::printf(" %10.2f %8.2f", ms, ms / (results[0].*row.field));
      if (counts[i] >= kLimitCount && row.field != &Times::command && ms >= kLimitMs) {
        withinLimit = false;
      }
    }
    std::printf("\n");
  }
  std::printf("every operation at %zu bookmarks or more under %.0f ms: %s\n", kLimitCount, kLimitMs,
              withinLimit ? "yes" : "NO");
  return withinLimit ? 0 : 1;
}
