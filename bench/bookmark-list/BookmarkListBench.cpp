// The main window's bookmark list with many bookmarks, against the same
// with 100: a recording opened in the window (the document, the player and
// the list's model, the first row selected and drawn), the list alone
// reloaded, a bookmark added at the position (the Add command: the note
// added, the list sorted and reloaded, the new row selected, scrolled to
// and drawn), a row moved (Reposition), a word found in the last note
// (the find window's walk from the first row), the list scrolled to its
// end and drawn, and the save that writes these edits (timed apart: the
// periodic save runs at most every 10 s, on the 0.1 s timer).
//
//   bench_bookmark_list [FOLDER] [COUNT ...]   (default counts: 100 1000 10000)
//
// Each recording (version 26.00, 20 minutes, one channel) holds COUNT
// bookmarks stored in random order: recorder markers (start, pauses and
// resumes, stop, two seal areas), every twentieth of the rest a docket
// note, the others notes with texts. Made in FOLDER once and reused; each
// round opens a fresh copy. The figures are for the recording as saved
// once by the player (with its edit history, the common case); "open as
// made" opens the synthesised file, whose edit history the opening starts. Runs on Qt's offscreen
// platform unless a display is named.
//
// Times are the best of several rounds (wall clock, milliseconds) and
// their ratio against the first count. Exit status 1 when opening or
// adding at 10,000 bookmarks or more takes 200 ms or longer.

#include <QApplication>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/annotations/NotesModel.h"
#include "WinCommon/COneErrInfo.h"
#include "app/BookmarkListView.h"
#include "app/BookmarkTableModel.h"
#include "app/QAVDocumentController.h"
#include "app/QMTWindowController.h"
#include "app/QtDispatcher.h"
#include "document/Document.h"
#include "document/EditableRecording.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/NullOutput.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kDuration = 1200.0;
constexpr int kRounds = 5;
constexpr double kLimitMs = 200.0;
constexpr std::size_t kLimitCount = 10000;

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

RecordingSynth::BookmarkSpec Marker(BookmarkKind kind, double at) {
  RecordingSynth::BookmarkSpec spec;
  spec.record.idMark = bookmark_kind::MakeId(kind, 0);
  spec.time = at;
  return spec;
}

bool MakeRecording(const std::string& path, std::size_t count) {
  std::mt19937 random(static_cast<std::uint32_t>(count));
  std::vector<RecordingSynth::BookmarkSpec> specs;
  specs.push_back(Marker(BookmarkKind::StartRecording, 0.0));
  for (int i = 1; i <= 4; ++i) {
    specs.push_back(Marker(BookmarkKind::Pause, i * 240.0));
    specs.push_back(Marker(BookmarkKind::Resume, i * 240.0 + 5.0));
  }
  specs.push_back(Marker(BookmarkKind::StopRecording, kDuration - 1.0));
  for (int i = 0; i < 2; ++i) {
    specs.push_back(Marker(BookmarkKind::BeginSeal, 100.0 + i * 500.0));
    specs.push_back(Marker(BookmarkKind::EndSeal, 120.0 + i * 500.0));
  }
  std::uniform_real_distribution<double> when(0.0, kDuration - 2.0);
  for (std::size_t i = specs.size(); i < count; ++i) {
    const bool docket = i % 20 == 0;
    RecordingSynth::BookmarkSpec spec =
        Marker(docket ? BookmarkKind::DocketNote : BookmarkKind::Note, when(random));
    spec.record.publNote = docket ? "Judge: Smith " + std::to_string(i) + "\r\n"
                                  : "Bookmark " + std::to_string(i) + ": the witness answers";
    if (!docket) spec.record.speaker = "Speaker " + std::to_string(i % 7);
    specs.push_back(std::move(spec));
  }
  std::shuffle(specs.begin(), specs.end(), random);
  RecordingWriter writer;
  writer.SetVersion(26, 0);
  RecordingSynth synth;
  synth.channelMask = 0x1;
  synth.audio = true;
  synth.duration = kDuration;
  synth.bookmarks = std::move(specs);
  std::string error;
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

struct Figures {
  double openMade = 1e9, open = 1e9, reload = 1e9, add = 1e9, move = 1e9, find = 1e9, scroll = 1e9,
         save = 1e9;
};

// The recording as saved once by the player (it then has its edit history,
// the common case); the one as made starts its history when opened.
bool SaveOnce(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  EditableRecording recording;
  COneErrInfo err;
  if (!recording.Open(to, &err) || !recording.Save(&err)) {
    std::fprintf(stderr, "cannot save %s once: %s\n", to.c_str(), err.GetText().c_str());
    return false;
  }
  return true;
}

// The shell document and its window on the null output, as the
// application has them.
class Shell {
 public:
  Shell() {
    settings_.ApplyDefaults();
    settings_.SetInt("UseAGC", 0);
    settings_.SetInt("UseNoise", 0);
    settings_.SetInt("RetainFilePos", 0);
    controller_ = std::make_unique<QAVDocumentController>(
        settings_, dispatcher_,
        [](std::string*) -> std::unique_ptr<AudioOutput> { return std::make_unique<NullOutput>(); },
        nullptr);
    window_ = std::make_unique<QMTWindowController>(*controller_, nullptr);
    controller_->SetWindow(window_.get());
    controller_->SetErrorPresenter([](const QString& text, const QString&) {
      std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    });
    window_->resize(1000, 700);
    window_->show();
    QApplication::processEvents();
  }
  ~Shell() {
    window_.reset();
    controller_.reset();
  }
  QAVDocumentController& Controller() { return *controller_; }
  QMTWindowController& Window() { return *window_; }

 private:
  Sett settings_;
  QtDispatcher dispatcher_;
  std::unique_ptr<QAVDocumentController> controller_;
  std::unique_ptr<QMTWindowController> window_;
};

// Until the window has drawn what changed.
void Draw(QWidget& w) {
  w.repaint();
  QApplication::processEvents();
}

bool Round(const std::string& recording, const std::string& copy, Figures& f) {
  fs::copy_file(recording, copy, fs::copy_options::overwrite_existing);
  Shell shell;
  BookmarkListView& list = *shell.Window().Bookmarks();
  list.SetAlert([](const QString& title, const QString& text, const QStringList&) {
    std::fprintf(stderr, "alert: %s / %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    return 0;
  });

  auto t = Clock::now();
  COneErrInfo err;
  if (!shell.Controller().OpenDocumentWithContentsOfURL(copy, &err)) {
    std::fprintf(stderr, "open: %s\n", err.GetText().c_str());
    return false;
  }
  Draw(shell.Window());
  f.open = std::min(f.open, Ms(t));
  if (!list.SelectedRow()) return false;

  t = Clock::now();
  list.FileChanged();
  Draw(shell.Window());
  f.reload = std::min(f.reload, Ms(t));

  // A save now holds the periodic save off for 10 s: the edits below are
  // timed without it, the save after them on its own.
  {
    Document::AnnotationEdit edit = shell.Controller().Shell().EditAnnotations();
    edit.Notes().SetColor(list.Model()->RowAt(0)->id, 0x00FF00);
  }
  if (!shell.Controller().Shell().PerformFileSave(true)) return false;

  // Add at 11:11.1 (no seal area there).
  shell.Controller().ShellTransport().SeekTo(671.1);
  t = Clock::now();
  const std::uint32_t id = list.OnBMAdd();
  Draw(shell.Window());
  f.add = std::min(f.add, Ms(t));
  const std::optional<int> row = list.SelectedRow();
  const NotesModel& notes = *list.Model()->Notes();
  if (id == 0 || !row || list.Model()->RowAt(*row)->id != id) return false;
  // In order: its neighbours are not after / before it.
  if (*row > 0 && notes.Compare(*list.Model()->RowAt(*row - 1), *list.Model()->RowAt(*row)) ==
                      NotesModel::kAfter) {
    return false;
  }

  shell.Controller().ShellTransport().SeekTo(1050.0);
  t = Clock::now();
  list.OnBMRepos();
  Draw(shell.Window());
  f.move = std::min(f.move, Ms(t));

  // The find window's walk from the first row to the last note, whose
  // text no other row holds.
  int target = list.Model()->rowCount();
  while (target-- > 0 && list.Model()->RowAt(target)->Kind() != BookmarkKind::Note) {
  }
  if (target < 0) return false;
  const std::string text =
      list.FindSource().Text(static_cast<std::size_t>(target), FindWalk::kPublicNote);
  list.SelectRow(0);
  FindWalk walk;
  t = Clock::now();
  const std::optional<FindWalk::Match> match =
      walk.Search(list.FindSource(), 0, FindWalk::Terms(text, true), true);
  if (!match || match->row != static_cast<std::size_t>(target)) return false;
  list.MakeSelectionForFinder(*match);
  Draw(shell.Window());
  f.find = std::min(f.find, Ms(t));

  t = Clock::now();
  list.Table()->scrollToBottom();
  Draw(shell.Window());
  f.scroll = std::min(f.scroll, Ms(t));

  t = Clock::now();
  if (!shell.Controller().Shell().PerformFileSave(true)) return false;
  f.save = std::min(f.save, Ms(t));
  return true;
}

}  // namespace

// Opens a copy of recording in a new window; the time in ms, -1 on failure.
double OpenOnly(const std::string& recording, const std::string& copy) {
  fs::copy_file(recording, copy, fs::copy_options::overwrite_existing);
  Shell shell;
  const auto t = Clock::now();
  COneErrInfo err;
  if (!shell.Controller().OpenDocumentWithContentsOfURL(copy, &err)) return -1;
  Draw(shell.Window());
  return Ms(t);
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  std::string folder = fs::temp_directory_path() / "qeb-bench-bookmark-list";
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
      counts.push_back(std::strtoul(arg.c_str(), nullptr, 10));
    } else {
      folder = arg;
    }
  }
  if (counts.empty()) counts = {100, 1000, 10000};
  fs::create_directories(folder);

  std::vector<Figures> all;
  for (std::size_t count : counts) {
    const std::string recording = folder + "/list-" + std::to_string(count) + ".ksf";
    const std::string saved = folder + "/list-" + std::to_string(count) + "-saved.ksf";
    if (!fs::exists(recording) && !MakeRecording(recording, count)) return 2;
    if (!fs::exists(saved) && !SaveOnce(recording, saved)) return 2;
    Figures f;
    for (int r = 0; r < kRounds; ++r) {
      const double made = OpenOnly(recording, folder + "/work.ksf");
      if (made < 0) return 2;
      f.openMade = std::min(f.openMade, made);
      if (!Round(saved, folder + "/work.ksf", f)) {
        std::fprintf(stderr, "round failed at %zu bookmarks\n", count);
        return 2;
      }
    }
    all.push_back(f);
  }

  std::printf("%-9s %21s %21s %21s %21s %21s %21s %21s %21s\n", "bookmarks", "open as made ms",
              "open in window ms", "list reload ms", "add + in order ms", "reposition ms",
              "find last note ms", "scroll to end ms", "save after edits ms");
  bool slow = false;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const Figures& f = all[i];
    const Figures& a = all.front();
    auto cell = [](double v, double anchor) {
      char s[32];
      std::snprintf(s, sizeof s, "%8.2f (x%6.2f)", v, anchor > 0 ? v / anchor : 0.0);
      return std::string(s);
    };
    std::printf("%-9zu %21s %21s %21s %21s %21s %21s %21s %21s\n", counts[i],
                cell(f.openMade, a.openMade).c_str(), cell(f.open, a.open).c_str(),
                cell(f.reload, a.reload).c_str(), cell(f.add, a.add).c_str(),
                cell(f.move, a.move).c_str(), cell(f.find, a.find).c_str(),
                cell(f.scroll, a.scroll).c_str(), cell(f.save, a.save).c_str());
    if (counts[i] >= kLimitCount && (f.open >= kLimitMs || f.add >= kLimitMs)) slow = true;
  }
  if (slow) std::printf("SLOW: opening or adding took %.0f ms or more\n", kLimitMs);
  return slow ? 1 : 0;
}
