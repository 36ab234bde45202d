#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/DataSourceFile.h"
#include "KSFCore/io/SaveJournal.h"
#include "KSFCore/metadata/SessionList.h"
#include "WinCommon/COneErrInfo.h"
#include "WritableFile.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Opened {
  std::unique_ptr<DataSourceFile> input;
  std::unique_ptr<WritableFile> file;
  COneErrInfo err;
  bool ok = false;
};

std::unique_ptr<Opened> Open(const std::string& path) {
  auto o = std::make_unique<Opened>();
  o->input = DataSourceFile::OpenForReading(path, nullptr);
  o->file = std::make_unique<WritableFile>();
  o->ok = o->file->AnalyzeSource(o->input.get(), &o->err);
  return o;
}

// A recording of the version with case notes, sessions-free, and an audio
// payload whose bytes must never change.
// `more` adds further chunks.
std::string WriteRecording(const TempDir& dir, int major, int minor, const char* notes,
                           const std::function<void(RecordingWriter&)>& more = {}) {
  RecordingWriter w;
  w.SetVersion(major, minor);
  synth::AddFormatChunks(w, synth::DefaultFormat());
  std::vector<std::uint8_t> payload(38 * 2 * 50);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  w.SetDataPayload(payload);
  if (major * 100 + minor >= 300) {
    FrameIndex index;
    index.audioLength = 38 * 50;
    index.entries = {{0, 0}, {500, 38 * 2 * 25}};
    index.tailA = 0xA1A1A1A1;
    index.tailB = 0xB2B2B2B2;
    const auto tabl = index.WriteChunk(major * 100 + minor, 2);
    w.AddTrailing("tabl", {tabl.begin() + 12, tabl.end() - 8});
  }
  CaseNotes caseNotes;
  caseNotes.noteText = notes;
  std::vector<std::uint8_t> info;
  caseNotes.WriteChunk(major * 100 + minor, info, nullptr);
  if (!info.empty()) w.AddTrailing("info", {info.begin() + 12, info.end() - 8});
  w.AddTrailing("zzzz", {'k', 'e', 'e', 'p'});  // a kind of another program
  if (more) more(w);
  w.SetTail(0xA1A1A1A1, 0xB2B2B2B2, 0);
  const std::string path = dir.File("rec.ksf");
  std::string why;
  EXPECT_TRUE(w.WriteFile(path, &why)) << why;
  return path;
}

// Changes the notes and saves with force; returns the save's result.
bool SaveNotes(const std::string& path, const char* notes) {
  auto o = Open(path);
  if (!o->ok) return false;
  o->file->Container().Notes().SetNoteText(notes);
  o->file->SetCaseInfoChanged();
  bool wrote = false;
  return o->file->SaveChanges(&wrote, true) && wrote;
}

// Saves the notes in a child process that dies at the named step of the
// save; true when it died there.
bool DieDuringSave(const std::string& path, const char* step, const char* notes) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    SaveJournal::SetFaultHook([step](const char* op) {
      if (std::string(op) == step) _exit(0);
    });
    SaveNotes(path, notes);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string NotesOf(const std::string& path) {
  auto o = Open(path);
  EXPECT_TRUE(o->ok) << o->err.GetReport();
  return o->ok ? o->file->Container().Notes().noteText : "<unreadable>";
}

class SaveRoundTrip : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(SaveRoundTrip, AnnotationsChangeAudioStaysAndTheTailAddsUp) {
  TempDir dir;
  const auto [major, minor] = GetParam();
  const int v = major * 100 + minor;
  const std::string path = WriteRecording(dir, major, minor, "before");
  const std::vector<std::uint8_t> original = FileBytes(path);
  std::uint64_t start = 0;
  {
    auto o = Open(path);
    ASSERT_TRUE(o->ok) << o->err.GetReport();
    start = o->file->Container().TailStart();
  }
  ASSERT_TRUE(SaveNotes(path, "after, and longer than before"));
  const std::vector<std::uint8_t> saved = FileBytes(path);
  // Everything up to the end of the data chunk is untouched.
  ASSERT_GE(saved.size(), start);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(start),
                         saved.begin()));
  EXPECT_FALSE(SaveJournal::Exists(path));

  auto o = Open(path);
  ASSERT_TRUE(o->ok) << o->err.GetReport();
  const KSFContainer& c = o->file->Container();
  EXPECT_EQ(c.Notes().noteText, "after, and longer than before");
  EXPECT_NE(c.FindDirEntry("zzzz", 0).second, 0u) << "a chunk of another program was lost";
  EXPECT_EQ(c.Index().entries.size(), 2u);
  if (v >= 2100) {
    EXPECT_EQ(c.TailA(), 0xA1A1A1A1u);
    EXPECT_EQ(c.Checksum(), KSFContainer::TailChecksum(saved.data() + start,
                                                        saved.size() - start - 4));
  } else if (v > 601) {
    EXPECT_EQ(*c.Index().tailA, 0xA1A1A1A1u);
    // The sum is taken with the field still 0.
    std::vector<std::uint8_t> zeroed(saved.begin() + static_cast<std::ptrdiff_t>(start), saved.end());
    const auto [tablOffset, tablSize] = c.FindDirEntry("tabl", 0);
    const std::size_t field = tablOffset - start + 12 + 9 + 12 * 2 + 24 + 4;
    const std::uint32_t stored = ByteReader(zeroed.data() + field, 4).U32();
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(field),
              zeroed.begin() + static_cast<std::ptrdiff_t>(field) + 4, 0);
    EXPECT_EQ(stored, KSFContainer::TailChecksum(zeroed.data(), zeroed.size()));
    EXPECT_EQ(*c.Index().checksum, stored);
  } else {
    EXPECT_FALSE(c.Index().tailA.has_value()) << "no special entries at or below 6.01";
  }

  // Emptied notes leave no "info" chunk; without an edit history (which
  // grows with every change) the shorter tail also cuts the file.
  ASSERT_TRUE(SaveNotes(path, ""));
  auto again = Open(path);
  ASSERT_TRUE(again->ok);
  EXPECT_EQ(again->file->Container().FindDirEntry("info", 0).second, 0u);
  if (v < 1300) {
    EXPECT_LT(FileBytes(path).size(), saved.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SaveRoundTrip,
                         testing::Values(std::pair{6, 0}, std::pair{15, 0}, std::pair{20, 99},
                                         std::pair{21, 0}, std::pair{27, 0}));

TEST(Save, NothingChangedNothingWritten) {
  TempDir dir;
  const std::string path = WriteRecording(dir, 21, 0, "same");
  {
    // The first opening starts the edit history, which needs one save.
    auto first = Open(path);
    ASSERT_TRUE(first->ok);
    EXPECT_TRUE(first->file->NeedsSave());
    bool wrote = false;
    ASSERT_TRUE(first->file->SaveChanges(&wrote, false));
    EXPECT_TRUE(wrote);
  }
  const auto before = FileBytes(path);
  auto o = Open(path);
  ASSERT_TRUE(o->ok);
  bool wrote = true;
  EXPECT_TRUE(o->file->SaveChanges(&wrote, false));
  EXPECT_FALSE(wrote);
  EXPECT_EQ(FileBytes(path), before);
}

// A document saves the same opening again and again while the tail grows
// and shrinks; the file's length at each save is the one the last save left.
TEST(Save, RepeatedSavesOfOneOpeningFollowTheFileLength) {
  for (const auto& [major, minor] : {std::pair{15, 0}, std::pair{21, 0}}) {
    TempDir dir;
    const std::string path = WriteRecording(dir, major, minor, "first");
    auto o = Open(path);
    ASSERT_TRUE(o->ok) << o->err.GetReport();
    std::string last;
    for (const char* text : {"a much longer text than the first notes were, to grow the tail",
                             "short", "longer again, so that the tail grows once more"}) {
      o->file->Container().Notes().SetNoteText(text);
      o->file->SetCaseInfoChanged();
      bool wrote = false;
      ASSERT_TRUE(o->file->SaveChanges(&wrote, false)) << major << ": " << text;
      EXPECT_TRUE(wrote);
      EXPECT_EQ(NotesOf(path), text) << major;
      auto again = Open(path);
      ASSERT_TRUE(again->ok);
      EXPECT_NE(again->file->Container().FindDirEntry("zzzz", 0).second, 0u)
          << major << ": " << text;
      last = text;
    }
    // A failing save of the same opening puts back what the last one wrote.
    o->file->Container().Notes().SetNoteText("never written");
    o->file->SetCaseInfoChanged();
    SaveJournal::SetFaultHook([](const char* op) {
      if (std::string(op) == "flush") throw std::runtime_error(op);
    });
    bool wrote = true;
    EXPECT_FALSE(o->file->SaveChanges(&wrote, false));
    SaveJournal::SetFaultHook({});
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(o->file->NeedsSave());
    EXPECT_EQ(NotesOf(path), last) << major;
  }
}

// Below 6.00 the stream descriptors lie among the rewritten chunks: every
// stream, whatever its number, comes back from a save as it was.
TEST(Save, VideoStreamsBelowSixSurvive) {
  for (const auto& [major, minor] : {std::pair{2, 50}, std::pair{5, 0}}) {
    const int v = major * 100 + minor;
    TempDir dir;
    VideoStreamDesc desc;
    desc.width = 320;
    desc.height = 240;
    desc.fourCC = 0x44495658;
    desc.bitsPerPixel = 24;
    desc.codecName = "codec";
    if (v >= VideoStreamDesc::kHeaderVersion) {
      desc.formatBlock.assign(VideoStreamDesc::kBitmapHeaderBytes, 1);
      desc.frameRate = 25;
    }
    const std::string path = WriteRecording(dir, major, minor, "old", [&](RecordingWriter& w) {
      w.AddTrailing("vdeo", desc.BuildVdeoPayload(v), 0);
      VideoStreamDesc second = desc;
      second.width = 640;
      w.AddTrailing("vdeo", second.BuildVdeoPayload(v), 3);
    });
    std::vector<KSFContainer::VideoStream> before;
    {
      auto o = Open(path);
      ASSERT_TRUE(o->ok) << o->err.GetReport();
      before = o->file->Container().Streams();
      ASSERT_EQ(before.size(), 2u);
    }
    ASSERT_TRUE(SaveNotes(path, "new, and longer than the old notes"));
    auto o = Open(path);
    ASSERT_TRUE(o->ok) << v << ": " << o->err.GetReport();
    const auto& after = o->file->Container().Streams();
    ASSERT_EQ(after.size(), before.size()) << v;
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].number, before[i].number) << v;
      EXPECT_TRUE(after[i].desc == before[i].desc) << v << " stream " << i;
    }
  }
}

// Chunks a save does not rebuild keep their bytes and their entries: before
// 11.00 no sessions are written, so a sessions chunk the recorder placed
// before the audio stays listed; an entry of an index the analysis never
// reads ("mark" 1) is carried over instead of pointing into the new tail.
TEST(Save, ChunksItDoesNotRebuildKeepTheirBytesAndEntries) {
  TempDir dir;
  SessionList sessions;
  sessions.subfolder = "court 4";
  sessions.sessions.emplace_back();
  std::vector<std::uint8_t> rinf;
  ASSERT_TRUE(sessions.Write(1000, rinf, nullptr));
  const std::vector<std::uint8_t> stray = {'o', 'l', 'd', ' ', 'm', 'a', 'r', 'k'};
  const std::string path = WriteRecording(dir, 10, 0, "before", [&](RecordingWriter& w) {
    w.AddLeading("rinf", {rinf.begin() + 12, rinf.end() - 8});
    w.AddTrailing("mark", stray, 1);
  });
  ASSERT_TRUE(SaveNotes(path, "after, and longer than before"));

  const std::vector<std::uint8_t> bytes = FileBytes(path);
  auto o = Open(path);
  ASSERT_TRUE(o->ok) << o->err.GetReport();
  const KSFContainer& c = o->file->Container();
  EXPECT_EQ(c.Notes().noteText, "after, and longer than before");
  EXPECT_EQ(c.Sessions().subfolder, "court 4");
  EXPECT_EQ(c.Sessions().sessions.size(), 1u);
  const auto [offset, size] = c.FindDirEntry("mark", 1);
  ASSERT_EQ(size, stray.size() + 20);
  ASSERT_LE(offset + size, bytes.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 12),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + 12) +
                                          static_cast<std::ptrdiff_t>(stray.size())),
            stray);
}

// A save fails and so does putting the old part back (a full disk): the
// journal stays, and the next save of the same opening starts from the
// recording it describes instead of copying the half-written one.
TEST(Save, JournalOfAFailedSaveIsActedOnBeforeTheNextSave) {
  for (const char* second : {"journal write", ""}) {
    TempDir dir;
    const std::string path = WriteRecording(dir, 21, 0, "old");
    auto o = Open(path);
    ASSERT_TRUE(o->ok);
    o->file->Container().Notes().SetNoteText("first try, which the disk refuses half-way");
    o->file->SetCaseInfoChanged();
    SaveJournal::SetFaultHook([](const char* op) {
      if (std::string(op) == "write" || std::string(op) == "restore") throw std::runtime_error(op);
    });
    bool wrote = false;
    EXPECT_FALSE(o->file->SaveChanges(&wrote, false));
    ASSERT_TRUE(SaveJournal::Exists(path));

    o->file->Container().Notes().SetNoteText("second try");
    SaveJournal::SetFaultHook([second](const char* op) {
      if (std::string(op) == second) throw std::runtime_error(op);
    });
    const bool saved = o->file->SaveChanges(&wrote, false);
    SaveJournal::SetFaultHook({});
    EXPECT_EQ(saved, *second == 0) << second;
    auto again = Open(path);
    ASSERT_TRUE(again->ok) << second << ": " << again->err.GetReport();
    EXPECT_EQ(again->file->Container().Notes().noteText, saved ? "second try" : "old") << second;
    EXPECT_NE(again->file->Container().FindDirEntry("zzzz", 0).second, 0u) << second;
  }
}

// A journal beside a file that is no longer the recording it was made for
// (the file was replaced, e.g. from a backup of another recording) is never
// applied to it.
TEST(Save, JournalOfAnotherRecordingIsNotApplied) {
  TempDir dir;
  const std::string path = WriteRecording(dir, 21, 0, "old");
  ASSERT_TRUE(DieDuringSave(path, "write", "new"));
  ASSERT_TRUE(SaveJournal::Exists(path));
  // Another recording, with a longer audio payload, now at the same path.
  WriteRecording(dir, 21, 0, "other", [](RecordingWriter& w) {
    w.SetDataPayload(std::vector<std::uint8_t>(38 * 2 * 80, 0x5A));
  });
  const auto other = FileBytes(path);
  EXPECT_EQ(NotesOf(path), "other");
  EXPECT_EQ(FileBytes(path), other);
  EXPECT_FALSE(SaveJournal::Exists(path));
}

// Every write, flush, truncation and sync of a save fails once in turn: the
// save reports failure and the recording still opens with the old notes.
TEST(Save, FailureAtEveryStepLeavesTheOldAnnotations) {
  for (const char* step : {"journal write", "journal sync", "truncate", "write", "flush", "sync"}) {
    TempDir dir;
    const std::string path = WriteRecording(dir, 21, 0, "old");
    SaveJournal::SetFaultHook([step](const char* op) {
      if (std::string(op) == step) throw std::runtime_error(op);
    });
    EXPECT_FALSE(SaveNotes(path, "new")) << step;
    SaveJournal::SetFaultHook({});
    EXPECT_EQ(NotesOf(path), "old") << step;
    EXPECT_FALSE(SaveJournal::Exists(path)) << step;
  }
}

// The process dies at every step of a save: the next opening finds the
// recording whole, with the annotations of before or after that save.
TEST(Save, CrashAtEveryStepLeavesOldOrNew) {
  for (const char* step :
       {"journal write", "journal sync", "truncate", "write", "flush", "sync", "journal remove"}) {
    TempDir dir;
    const std::string path = WriteRecording(dir, 21, 0, "old");
    ASSERT_TRUE(DieDuringSave(path, step, "new, and much longer than the old notes were")) << step;
    const std::string notes = NotesOf(path);
    EXPECT_TRUE(notes == "old" || notes == "new, and much longer than the old notes were")
        << step << ": " << notes;
    EXPECT_FALSE(SaveJournal::Exists(path)) << step;
  }
}

// Saves killed at random moments, many times over.
TEST(Save, KilledAtRandomMomentsAlwaysOpens) {
  TempDir dir;
  const std::string path = WriteRecording(dir, 21, 0, "start");
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) SaveNotes(path, i % 2 ? "odd" : "even, a longer text than odd");
    }
    usleep(std::uniform_int_distribution<useconds_t>(2000, 40000)(random));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string notes = NotesOf(path);
    EXPECT_TRUE(notes == "start" || notes == "odd" || notes == "even, a longer text than odd")
        << notes;
  }
}

TEST(Save, ReadOnlyRecordingNeedingRepairIsRefusedClearly) {
  TempDir dir;
  const std::string path = WriteRecording(dir, 21, 0, "old");
  ASSERT_TRUE(DieDuringSave(path, "write", "new"));
  ASSERT_TRUE(SaveJournal::Exists(path));
  // A plain recording file object opens no write source: it cannot repair.
  auto input = DataSourceFile::OpenForReading(path, nullptr);
  KSFFile readOnly;
  COneErrInfo err;
  EXPECT_FALSE(readOnly.AnalyzeSource(input.get(), &err));
  EXPECT_EQ(err.GetText(), SaveJournal::kTextCannotRecover);
  EXPECT_TRUE(SaveJournal::Exists(path));
  // Once it can be written, the recording comes back with its old notes.
  EXPECT_EQ(NotesOf(path), "old");
}

}  // namespace
