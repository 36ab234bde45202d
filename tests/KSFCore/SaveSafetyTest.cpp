// One writer per recording: a save holds the recording's lock, waits a
// bounded time for another program's save, and merges what another program
// saved since it read the file instead of overwriting it.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KSFCore/annotations/EditHistory.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "KSFCore/io/SaveJournal.h"
#include "WinCommon/CFileLock.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WritableFile.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

constexpr std::uint32_t kShortWaitMs = 200;

std::uint32_t NoteId(std::uint32_t sequence) {
  return bookmark_kind::MakeId(BookmarkKind::Note, sequence);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A version 24.00 recording (with an edit history from its first save) with
// case notes and three notes at 1, 2 and 3 s.
std::string WriteRecording(const TempDir& dir) {
  RecordingWriter w;
  w.SetVersion(24, 0);
  const AudioFormatInfo format = synth::DefaultFormat();
  synth::AddFormatChunks(w, format);
  w.SetDataPayload(std::vector<std::uint8_t>(38 * 2 * 250, 0x11));
  FrameIndex index;
  index.audioLength = 38 * 250;
  index.entries = {{0, 0}};
  const auto tabl = index.WriteChunk(2400, 2);
  w.AddTrailing("tabl", {tabl.begin() + 12, tabl.end() - 8});
  CaseNotes notes;
  notes.noteText = "case";
  std::vector<std::uint8_t> info;
  notes.WriteChunk(2400, info, nullptr);
  w.AddTrailing("info", {info.begin() + 12, info.end() - 8});
  BookmarkList marks;
  marks.format = BookmarkFormat::FromWave(format.Fields());
  for (std::uint32_t s = 1; s <= 3; ++s) {
    Bookmark b;
    b.idMark = NoteId(s);
    b.posMark = marks.format.avgBytesPerSec * s;
    b.publNote = "note " + std::to_string(s);
    b.crTimeLoc = 133000000000000000ull + s * 10000000ull;
    marks.records.push_back(b);
  }
  std::vector<std::uint8_t> mark;
  EXPECT_TRUE(marks.Write(2400, mark, nullptr, nullptr));
  w.AddTrailing("mark", {mark.begin() + 12, mark.end() - 8});
  w.SetTail(1, 2, 0);
  const std::string path = dir.File("rec.ksf");
  std::string why;
  EXPECT_TRUE(w.WriteFile(path, &why)) << why;
  return path;
}

// A program that has the recording open.
struct Program {
  std::unique_ptr<DataSourceFile> input;
  std::unique_ptr<WritableFile> file;
  COneErrInfo err;
  bool ok = false;

  KSFFile& operator*() { return *file; }
  KSFFile* operator->() { return file.get(); }
  // Saves (with force, as the edit commands do); *err gets the reason.
  bool Save(COneErrInfo* why = nullptr) {
    bool wrote = false;
    return file->SaveChanges(&wrote, true, why) && wrote;
  }
};

std::unique_ptr<Program> Open(const std::string& path, const std::string& name = "test",
                              std::uint32_t waitMs = KSFFile::kSaveLockWaitMs) {
  auto p = std::make_unique<Program>();
  p->input = DataSourceFile::OpenForReading(path, nullptr);
  AppIdentity identity;
  identity.name = name;
  identity.version = 304;
  p->file = std::make_unique<WritableFile>(nullptr, identity);
  p->file->SetSaveLockWait(waitMs);
  p->ok = p->file->AnalyzeSource(p->input.get(), &p->err);
  EXPECT_TRUE(p->ok) << p->err.GetReport();
  return p;
}

std::string NoteOf(KSFFile& file, std::uint32_t id) {
  const NoteRow* row = file.Notes().Find(id);
  return row != nullptr ? row->publNote : "<none>";
}

// The edit history's records as stored, deciphered.
std::vector<EditHistory::RecordText> HistoryOf(const std::string& path) {
  auto p = Open(path);
  const auto [offset, size] = p->file->Container().FindDirEntry("bist", 0);
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  std::vector<EditHistory::RecordText> records;
  EXPECT_NE(size, 0u);
  EXPECT_LE(offset + size, bytes.size());
  if (size != 0 && offset + size <= bytes.size()) {
    EXPECT_TRUE(EditHistory::DecipherRecords(bytes.data() + offset, size, records, nullptr));
  }
  return records;
}

// Two programs edit different bookmarks and both add one (with the same
// next number): the second save merges, every edit is kept, the added
// bookmark of the second program gets the next number, and the edit
// history holds the first program's record before the second's.
TEST(SaveSafety, EditsOfDifferentBookmarksAreMerged) {
  TempDir dir;
  const std::string path = WriteRecording(dir);
  auto a = Open(path, "Program A");
  auto b = Open(path, "Program B");
  ASSERT_TRUE(a->ok && b->ok);

  ASSERT_TRUE((*a)->Notes().SetPublicNote(NoteId(1), "changed by A"));
  const std::uint32_t addedByA = (*a)->Notes().AddNote(16000 * 5);
  (*a)->Notes().Sort();
  ASSERT_TRUE(a->Save());

  ASSERT_TRUE((*b)->Notes().SetPublicNote(NoteId(2), "changed by B"));
  const std::uint32_t addedByB = (*b)->Notes().AddNote(16000 * 7);
  (*b)->Notes().Delete({NoteId(3)});
  ASSERT_EQ(addedByA, addedByB) << "both take the next number";
  COneErrInfo why;
  ASSERT_TRUE(b->Save(&why)) << why.GetReport();
  EXPECT_TRUE((*b)->LastSaveMerged());
  const std::uint32_t renumbered = (*b)->SavedId(addedByB);
  EXPECT_EQ(renumbered, NoteId(5));
  // The second program's model shows the merged list.
  EXPECT_EQ(NoteOf(**b, NoteId(1)), "changed by A");
  EXPECT_EQ(NoteOf(**b, NoteId(2)), "changed by B");
  EXPECT_NE((*b)->Notes().Find(addedByA), nullptr);
  EXPECT_EQ((*b)->Notes().Position(renumbered), 16000 * 7);
  EXPECT_FALSE((*b)->NeedsSave());

  auto c = Open(path);
  ASSERT_TRUE(c->ok);
  EXPECT_EQ(NoteOf(**c, NoteId(1)), "changed by A");
  EXPECT_EQ(NoteOf(**c, NoteId(2)), "changed by B");
  EXPECT_EQ((*c)->Notes().Find(NoteId(3)), nullptr);
  EXPECT_EQ((*c)->Notes().Position(addedByA), 16000 * 5);
  EXPECT_EQ((*c)->Notes().Position(renumbered), 16000 * 7);
  EXPECT_EQ((*c)->Notes().rows().size(), 4u);
  // The history replays to exactly what the file holds: no catch-up needed.
  EXPECT_FALSE((*c)->NeedsSave());

  const auto history = HistoryOf(path);
  ASSERT_EQ(history.size(), 3u) << "record 0, then A's, then B's";
  EXPECT_NE(history[1].text.find("Program A"), std::string::npos);
  EXPECT_NE(history[2].text.find("Program B"), std::string::npos);
  EXPECT_EQ(history[1].editNumber + 1, history[2].editNumber);

  // B saves again without another program in between: no merge, its
  // session's record is rewritten, not added.
  ASSERT_TRUE((*b)->Notes().SetSpeaker(renumbered, "Clerk"));
  ASSERT_TRUE(b->Save());
  EXPECT_FALSE((*b)->LastSaveMerged());
  EXPECT_EQ(HistoryOf(path).size(), 3u);
}

// The case notes of one program and the bookmarks of the other merge.
TEST(SaveSafety, CaseNotesAndBookmarksOfTwoProgramsMerge) {
  TempDir dir;
  const std::string path = WriteRecording(dir);
  auto a = Open(path);
  auto b = Open(path);
  (*a)->Container().Notes().SetNoteText("notes by A");
  (*a)->SetCaseInfoChanged();
  ASSERT_TRUE(a->Save());
  ASSERT_TRUE((*b)->Notes().SetColor(NoteId(2), 0x0000FF));
  ASSERT_TRUE(b->Save());
  EXPECT_EQ((*b)->Container().Notes().noteText, "notes by A");
  auto c = Open(path);
  EXPECT_EQ((*c)->Container().Notes().noteText, "notes by A");
  EXPECT_EQ((*c)->Notes().Color(NoteId(2)), 0x0000FF);
}

struct ConflictCase {
  const char* name;
  std::function<void(KSFFile&)> first;
  std::function<void(KSFFile&)> second;
  std::string text;  // with the file name rec.ksf
};

// Both programs edit the same bookmark (or the case notes): the second save
// fails with a text naming the conflict, writes nothing and keeps its edits.
TEST(SaveSafety, EditsOfTheSameBookmarkConflict) {
  const auto setNote = [](std::uint32_t id, const char* text) {
    return [=](KSFFile& f) { ASSERT_TRUE(f.Notes().SetPublicNote(id, text)); };
  };
  const auto setCaseNotes = [](const char* text) {
    return [=](KSFFile& f) {
      f.Container().Notes().SetNoteText(text);
      f.SetCaseInfoChanged();
    };
  };
  const ConflictCase cases[] = {
      {"SameNote", setNote(NoteId(2), "A"), setNote(NoteId(2), "B"),
       FormatStr(KSFFile::kTextSaveConflict, NoteId(2), "rec.ksf")},
      {"DeletedAndChanged", [](KSFFile& f) { f.Notes().Delete({NoteId(3)}); },
       setNote(NoteId(3), "B"), FormatStr(KSFFile::kTextSaveConflict, NoteId(3), "rec.ksf")},
      {"CaseNotes", setCaseNotes("A"), setCaseNotes("B"),
       FormatStr(KSFFile::kTextSaveConflictNotes, "rec.ksf")},
  };
  for (const ConflictCase& c : cases) {
    TempDir dir;
    const std::string path = WriteRecording(dir);
    auto a = Open(path);
    auto b = Open(path);
    c.first(**a);
    ASSERT_TRUE(a->Save()) << c.name;
    const std::vector<std::uint8_t> saved = FileBytes(path);
    c.second(**b);
    COneErrInfo why;
    EXPECT_FALSE(b->Save(&why)) << c.name;
    EXPECT_EQ((*b)->LastSaveProblem(), KSFFile::SaveProblem::kConflict) << c.name;
    EXPECT_EQ(why.GetText(), c.text) << c.name;
    EXPECT_EQ(FileBytes(path), saved) << c.name << ": nothing is written";
    EXPECT_TRUE((*b)->NeedsSave()) << c.name << ": the edits are kept for a later save";
    // Still in conflict at the next try: the user has to reload.
    EXPECT_FALSE(b->Save()) << c.name;
    EXPECT_EQ((*b)->LastSaveProblem(), KSFFile::SaveProblem::kConflict) << c.name;
  }
}

// Another program holds the recording's lock: a save waits, then fails with
// its message and keeps the edits; once the lock is free the save goes
// through. An opening waits for it the same way.
TEST(SaveSafety, ASecondSaverWaitsThenFailsAndKeepsItsEdits) {
  TempDir dir;
  const std::string path = WriteRecording(dir);
  auto b = Open(path, "B", kShortWaitMs);
  ASSERT_TRUE((*b)->Notes().SetPublicNote(NoteId(1), "kept"));
  const std::vector<std::uint8_t> before = FileBytes(path);
  {
    CFileLock other;
    ASSERT_TRUE(other.Acquire(path, CFileLock::Mode::kExclusive, 0, nullptr));
    ASSERT_TRUE(other.Held());
    COneErrInfo why;
    EXPECT_FALSE(b->Save(&why));
    EXPECT_EQ((*b)->LastSaveProblem(), KSFFile::SaveProblem::kBusy);
    EXPECT_EQ(why.GetText(), FormatStr(KSFFile::kTextSaveBusy, "rec.ksf"));
    EXPECT_TRUE(CFileLock::IsBusy(why));
    EXPECT_TRUE((*b)->NeedsSave());
    EXPECT_EQ(FileBytes(path), before);

    auto late = std::make_unique<Program>();
    late->input = DataSourceFile::OpenForReading(path, nullptr);
    late->file = std::make_unique<WritableFile>();
    late->file->SetSaveLockWait(kShortWaitMs);
    COneErrInfo openErr;
    EXPECT_FALSE(late->file->AnalyzeSource(late->input.get(), &openErr));
    EXPECT_EQ(openErr.GetText(), FormatStr(KSFFile::kTextOpenBusy, "rec.ksf"));
  }
  ASSERT_TRUE(b->Save());
  auto c = Open(path);
  EXPECT_EQ(NoteOf(**c, NoteId(1)), "kept");
}

// A lock released while the save waits lets it through.
TEST(SaveSafety, ASaverGetsTheLockWhenTheOtherSaveEnds) {
  TempDir dir;
  const std::string path = WriteRecording(dir);
  auto b = Open(path);
  ASSERT_TRUE((*b)->Notes().SetPublicNote(NoteId(1), "after the wait"));
  auto other = std::make_unique<CFileLock>();
  ASSERT_TRUE(other->Acquire(path, CFileLock::Mode::kExclusive, 0, nullptr));
  std::thread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Release();
  });
  COneErrInfo why;
  const bool saved = b->Save(&why);
  release.join();
  EXPECT_TRUE(saved) << why.GetReport();
}

// Whichever way a save ends, it leaves the lock free.
TEST(SaveSafety, TheLockIsReleasedOnEveryExitPath) {
  struct Path {
    const char* name;
    std::function<void(const std::string& path, Program& b)> before;  // sets the stage
    bool saves;
  };
  const Path paths[] = {
      {"Saved", [](const std::string&, Program&) {}, true},
      {"FailedWrite",
       [](const std::string&, Program&) {
         SaveJournal::SetFaultHook([](const char* op) {
           if (std::string(op) == "write") throw std::runtime_error(op);
         });
       },
       false},
      {"FailedAndNotPutBack",
       [](const std::string&, Program&) {
         SaveJournal::SetFaultHook([](const char* op) {
           if (std::string(op) == "write" || std::string(op) == "restore") {
             throw std::runtime_error(op);
           }
         });
       },
       false},
      {"Conflict",
       [](const std::string& path, Program&) {
         auto a = Open(path);
         ASSERT_TRUE((*a)->Notes().SetPublicNote(NoteId(1), "A"));
         ASSERT_TRUE(a->Save());
       },
       false},
  };
  for (const Path& p : paths) {
    TempDir dir;
    const std::string path = WriteRecording(dir);
    auto b = Open(path);
    ASSERT_TRUE((*b)->Notes().SetPublicNote(NoteId(1), "B"));
    p.before(path, *b);
    EXPECT_EQ(b->Save(), p.saves) << p.name;
    SaveJournal::SetFaultHook({});
    CFileLock after;
    COneErrInfo why;
    EXPECT_TRUE(after.Acquire(path, CFileLock::Mode::kExclusive, 0, &why))
        << p.name << ": " << why.GetReport();
  }
}

}  // namespace
