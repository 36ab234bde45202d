// Bookmark edits on recordings with many bookmarks, against the same edits
// with 100: opening, adding, moving and deleting a bookmark and saving, each
// through the path `qebplay bookmark` takes (EditableRecording: the recording
// opened as the player opens it, the edit made on its notes model, sorted,
// the playback plan refreshed, a forced save).
//
//   bench_bookmarks [FOLDER] [COUNT ...]   (default counts: 100 1000 10000)
//
// Each recording (version 26.00) lasts an hour (one channel) and holds
// COUNT bookmarks, stored in random order: 34 recorder markers (start,
// pauses and resumes, stop, three seal and three redaction areas), every
// twentieth of the rest a docket note, the others notes with texts. It is
// opened once as made (the opening then starts the edit history), and
// otherwise as saved once since (the common case: the history is there).
// The recordings are made in FOLDER once and reused; each round works on a
// fresh copy.
//
// Times are the best of several rounds, wall clock and (in parentheses)
// the processor time of the thread, which a shared machine's load affects
// far less; the ratios are of the wall times against the first count.
// Exit status 1 when an operation at 10,000 bookmarks or more takes 100 ms
// or longer (wall clock).

#include <time.h>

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
constexpr int kRounds = 7;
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

bool Fail(const char* what, const COneErrInfo& err) {
  std::fprintf(stderr, "%s: %s\n", what, err.GetReport().c_str());
  return false;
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

// The recording as saved once by the player: it then has its edit history.
bool SaveOnce(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  EditableRecording recording;
  COneErrInfo err;
  if (!recording.Open(to, &err)) return Fail("open", err);
  if (!recording.Save(&err)) return Fail("save", err);
  return true;
}

double ThreadMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The best wall and processor times of one operation.
struct Best {
  double wall = 1e9;
  double cpu = 1e9;
  void Take(double w, double c) {
    wall = std::min(wall, w);
    cpu = std::min(cpu, c);
  }
};

class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(ThreadMs()) {}
  void StopInto(Best& best) const {
    best.Take(std::chrono::duration<double, std::milli>(Clock::now() - wall_).count(),
              ThreadMs() - cpu_);
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

enum Row { kOpenFirst, kOpen, kAdd, kMove, kDelete, kSave, kCommand, kRows };
const char* const kRowNames[kRows] = {
    "open, no edit history yet", "open", "add (add, note, sort, plan)", "move (move, sort, plan)",
    "delete (delete, plan)",     "save", "bookmark add: open+add+save"};

// One round on fresh copies: the first opening; then open, add and save,
// move and save, delete and save.
bool Round(const std::string& original, const std::string& saved, const std::string& work,
           std::mt19937& random, std::vector<Best>& best) {
  COneErrInfo err;
  fs::copy_file(original, work, fs::copy_options::overwrite_existing);
  {
    EditableRecording first;
    const Stopwatch watch;
    if (!first.Open(work, &err)) return Fail("open", err);
    watch.StopInto(best[kOpenFirst]);
  }

  fs::copy_file(saved, work, fs::copy_options::overwrite_existing);
  EditableRecording recording;
  const Stopwatch command;
  Stopwatch watch;
  if (!recording.Open(work, &err)) return Fail("open", err);
  watch.StopInto(best[kOpen]);
  KSFFileMac& file = recording.File();
  NotesModel& notes = file.Notes();

  // Adding at a place no seal area holds, with a note, as `bookmark add` does.
  std::uniform_real_distribution<double> when(1.0, file.Duration() - 2.0);
  double at = when(random);
  while (file.Plan().PlacementRefused(at)) at = when(random);
  watch = Stopwatch();
  const std::uint32_t added = notes.AddNote(EditableRecording::PositionAt(file, at));
  notes.SetPublicNote(added, "added by the benchmark");
  notes.Sort();
  file.RefreshPlan();
  watch.StopInto(best[kAdd]);
  if (added == 0) return false;
  watch = Stopwatch();
  if (!recording.Save(&err)) return Fail("save", err);
  watch.StopInto(best[kSave]);
  command.StopInto(best[kCommand]);

  // Moving and deleting notes that were in the recording.
  std::vector<std::uint32_t> ids;
  for (const NoteRow& row : notes.rows()) {
    if (row.Kind() == BookmarkKind::Note && row.id != added) ids.push_back(row.id);
  }
  if (ids.size() < 2) return false;
  std::shuffle(ids.begin(), ids.end(), random);
  at = when(random);
  while (file.Plan().PlacementRefused(at)) at = when(random);
  watch = Stopwatch();
  const bool moved = notes.Move(ids[0], EditableRecording::PositionAt(file, at), 0);
  if (moved) notes.Sort();
  file.RefreshPlan();
  watch.StopInto(best[kMove]);
  if (!moved) return false;
  watch = Stopwatch();
  if (!recording.Save(&err)) return Fail("save", err);
  watch.StopInto(best[kSave]);

  watch = Stopwatch();
  notes.Delete({ids[1]});
  file.RefreshPlan();
  watch.StopInto(best[kDelete]);
  watch = Stopwatch();
  if (!recording.Save(&err)) return Fail("save", err);
  watch.StopInto(best[kSave]);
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

  std::vector<std::vector<Best>> results;
  for (const std::size_t count : counts) {
    const std::string base = folder + "/bench-bookmarks-" + std::to_string(count);
    const std::string original = base + ".ksf";
    const std::string saved = base + "-saved.ksf";
    if (!fs::exists(original)) {
      std::printf("making %s ...\n", original.c_str());
      if (!MakeRecording(original, count)) return 1;
    }
    if (!SaveOnce(original, saved)) return 1;
    std::vector<Best> best(kRows);
    std::mt19937 random(7);
    const std::string work = folder + "/bench-bookmarks-work.ksf";
    for (int round = 0; round < kRounds; ++round) {
      if (!Round(original, saved, work, random, best)) return 1;
    }
    fs::remove(work);
    fs::remove(saved);
    results.push_back(best);
  }

  std::printf("bookmark edits through EditableRecording, 1-hour recordings of version 26.00;\n");
  std::printf("best of %d rounds: wall ms (thread processor ms), x: wall against %zu bookmarks\n",
              kRounds, counts[0]);
  std::printf("%-30s", "operation");
  for (const std::size_t count : counts) std::printf(" %19zu %7s", count, "x");
  std::printf("\n");
  bool withinLimit = true;
  for (int row = 0; row < kRows; ++row) {
    std::printf("%-30s", kRowNames[row]);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const Best& b = results[i][static_cast<std::size_t>(row)];
      std::printf(" %9.2f (%7.2f) %7.1f", b.wall, b.cpu,
                  b.wall / results[0][static_cast<std::size_t>(row)].wall);
      if (counts[i] >= kLimitCount && row != kCommand && b.wall >= kLimitMs) withinLimit = false;
    }
    std::printf("\n");
  }
  std::printf("every operation at %zu bookmarks or more under %.0f ms: %s\n", kLimitCount, kLimitMs,
              withinLimit ? "yes" : "NO");
  return withinLimit ? 0 : 1;
}
