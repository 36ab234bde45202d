// The document and its transport on a real recording (the area recording:
// 5 s of half-second tones, a seal area at 1.0-1.5 s and redactions) played
// to the null output: opening and titles, taking a player over, the speed
// toggle, bookmarks here, saving at most every 10 s, retained positions,
// and edits while the decoder thread plays.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/AreaRecording.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/areas/PlayTags.h"
#include "WinCommon/COneErrInfo.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "platform/LoopDispatcher.h"
#include "platform/NullOutput.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.ApplyDefaults();
    path_ = arearec::Write(dir_.Path().string(), "hearing.ksf");
  }

  std::unique_ptr<Document> MakeDocument(NullOutput::Options options = {}) {
    return std::make_unique<Document>(
        settings_, loop_,
        [options](std::string*) -> std::unique_ptr<AudioOutput> {
          return std::make_unique<NullOutput>(options);
        },
        &log_);
  }

  // Opens the recording in a short-lived document and lets the shell take
  // it over, as the application opens every file.
  std::unique_ptr<Document> OpenShell(const std::string& path, NullOutput::Options options = {}) {
    auto shell = MakeDocument(options);
    auto opening = MakeDocument(options);
    COneErrInfo err;
    EXPECT_TRUE(opening->Open(path, &err)) << err.GetReport();
    shell->ReplaceFrom(opening.get(), path);
    EXPECT_TRUE(WaitFor([&] { return shell->Player()->PositionFrame() != -1; }));
    return shell;
  }

  // How many notes (user bookmarks) the recording on disk holds.
  std::size_t NotesOnDisk() {
    auto reader = MakeDocument();
    COneErrInfo err;
    EXPECT_TRUE(reader->Open(path_, &err)) << err.GetReport();
    std::size_t notes = 0;
    for (const NoteRow& row : reader->Recording()->Notes().rows()) {
      notes += row.Kind() == BookmarkKind::Note ? 1 : 0;
    }
    return notes;
  }

  TempDir dir_;
  RecordingLog log_;
  Sett settings_;
  LoopDispatcher loop_;
  std::string path_;
};

class Notifications : public Document::Listener {
 public:
  void DocumentReplaced() override { ++replaced; }
  void PlayerNotification(int what) override { seen.push_back(what); }
  void PresentError(const std::string& text) override { errors.push_back(text); }
  void AnnotationsReloaded() override { ++reloaded; }
  int replaced = 0;
  int reloaded = 0;
  std::vector<int> seen;
  std::vector<std::string> errors;
};

TEST_F(DocumentTest, OpeningTitlesAndTakingThePlayerOver) {
  auto shell = MakeDocument();
  Notifications shellEvents;
  shell->SetListener(&shellEvents);
  EXPECT_EQ(shell->DisplayName(), "Untitled");

  auto opening = MakeDocument();
  COneErrInfo err;
  EXPECT_FALSE(opening->Open(dir_.File("missing.ksf"), &err));
  EXPECT_FALSE(err.GetText().empty());
  EXPECT_EQ(opening->DisplayName(), "Untitled");
  EXPECT_FALSE(opening->IsFileOpened());

  ASSERT_TRUE(opening->Open(path_, &err)) << err.GetReport();
  EXPECT_EQ(settings_.Text("LastFile"), path_);
  shell->ReplaceFrom(opening.get(), path_);
  EXPECT_EQ(shellEvents.replaced, 1);
  EXPECT_EQ(opening->Player(), nullptr);
  EXPECT_EQ(opening->DisplayName(), "Untitled");
  EXPECT_EQ(shell->DisplayName(), "hearing");
  EXPECT_TRUE(shell->IsFileOpened());
  opening.reset();  // the player's notifications now reach the shell

  // Played to its end, the notifications come to the document that holds
  // the player now.
  ASSERT_TRUE(WaitFor([&] { return shell->Player()->PositionFrame() != -1; }));
  shell->SeekTime(4.8);
  shell->StartPlaying(1.0);
  ASSERT_TRUE(loop_.RunUntil([&] { return shellEvents.seen.size() >= 2; }, 20000));
  EXPECT_EQ(shellEvents.seen, (std::vector<int>{1, 2}));
}

TEST_F(DocumentTest, ARecordingThatCannotBeWrittenSaysSoInItsTitle) {
  const std::string readOnly = arearec::Write(dir_.Path().string(), "sealed-copy.ksf");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  if (access(readOnly.c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user who writes anything";
  auto locked = OpenShell(readOnly);
  EXPECT_EQ(locked->DisplayName(), "sealed-copy (Read-only)");
  EXPECT_TRUE(locked->IsReadOnly());
}

TEST_F(DocumentTest, PlayTogglesBetweenNormalAndTheLastOtherSpeed) {
  auto doc = OpenShell(path_);
  Transport transport(*doc, settings_);
  transport.FileChanged();
  settings_.SetDouble("LastUbnormSpeed", 1.7);
  settings_.SetInt("RetainSpeed", 1);

  transport.Play();
  ASSERT_TRUE(doc->IsPlaying());
  EXPECT_EQ(doc->PlayingSpeed(), 1.0);
  EXPECT_EQ(transport.StatusText(), "Playing");
  transport.Play();
  EXPECT_NEAR(doc->PlayingSpeed(), 1.7, 1e-9);
  EXPECT_EQ(transport.StatusText(), "Playing x1.7");
  transport.Play();
  EXPECT_EQ(doc->PlayingSpeed(), 1.0);

  // The speed keys step from there; stopped and started again, play takes
  // the last speed chosen (RetainSpeed).
  transport.SpeedMore();
  EXPECT_NEAR(doc->PlayingSpeed(), 1.5, 1e-9);
  EXPECT_NEAR(settings_.Double("LastUbnormSpeed"), 1.5, 1e-9);
  transport.Stop();
  EXPECT_FALSE(doc->IsPlaying());
  const Transport::Enabling stopped = transport.CurrentEnabling();
  EXPECT_TRUE(stopped.play && stopped.speedLess && stopped.speedMore && !stopped.stop);
  transport.Play();
  EXPECT_NEAR(doc->PlayingSpeed(), 1.5, 1e-9);
  transport.Stop();
}

TEST_F(DocumentTest, BookmarksHereAreRefusedInSealAreasAndSavedAtMostEveryTenSeconds) {
  const std::size_t before = NotesOnDisk();
  auto doc = OpenShell(path_);
  Transport transport(*doc, settings_);
  transport.FileChanged();

  // The seal area is 1.0-1.5 s; 1.4 s counts as 1 whole second.
  transport.SeekTo(1.4);
  Transport::Added refused = transport.AddBookmarkHere();
  EXPECT_EQ(refused.id, 0u);
  EXPECT_EQ(refused.refusal, Transport::kTextAddSeal);

  transport.SeekTo(3.2);
  const Transport::Added first = transport.AddBookmarkHere();
  ASSERT_NE(first.id, 0u) << first.refusal;
  EXPECT_TRUE(doc->PerformFileSave(false));
  EXPECT_EQ(NotesOnDisk(), before + 1) << "the first save writes at once";

  const Transport::Added second = transport.AddBookmarkHere();
  ASSERT_NE(second.id, 0u);
  EXPECT_TRUE(doc->PerformFileSave(false)) << "a save that is not due still succeeds";
  EXPECT_EQ(NotesOnDisk(), before + 1) << "within 10 s of the last save nothing is written";
  EXPECT_TRUE(doc->PerformFileSave(true));
  EXPECT_EQ(NotesOnDisk(), before + 2);
}

// Two programs edit one recording: edits of different bookmarks merge and
// the list follows; edits of the same one conflict, which the user is told
// once, and the edits stay for a later try.
TEST_F(DocumentTest, AnotherProgramsEditsMergeOrConflictAndTheUserIsToldOnce) {
  auto first = OpenShell(path_);
  auto second = OpenShell(path_);
  Notifications events;
  second->SetListener(&events);
  Transport one(*first, settings_), two(*second, settings_);
  one.SeekTo(3.2);
  ASSERT_NE(one.AddBookmarkHere().id, 0u);
  ASSERT_TRUE(first->PerformFileSave(true));
  two.SeekTo(4.2);
  ASSERT_NE(two.AddBookmarkHere().id, 0u);
  ASSERT_TRUE(second->PerformFileSave(false));
  EXPECT_EQ(events.reloaded, 1);
  EXPECT_TRUE(events.errors.empty());
  std::size_t notes = 0;
  for (const NoteRow& row : second->Recording()->Notes().rows()) {
    notes += row.Kind() == BookmarkKind::Note ? 1 : 0;
  }
  EXPECT_EQ(notes, 2u) << "the list shows both programs' bookmarks";

  // Both change the text of the same seal marker.
  std::uint32_t seal = 0;
  for (const NoteRow& row : first->Recording()->Notes().rows()) {
    if (row.Kind() == BookmarkKind::BeginSeal) seal = row.id;
  }
  ASSERT_NE(seal, 0u);
  first->EditAnnotations().Notes().SetPublicNote(seal, "first");
  ASSERT_TRUE(first->PerformFileSave(true));
  second->EditAnnotations().Notes().SetPublicNote(seal, "second");
  EXPECT_FALSE(second->PerformFileSave(true));
  EXPECT_FALSE(second->PerformFileSave(true));
  ASSERT_EQ(events.errors.size(), 1u) << "told once, not at every try";
  EXPECT_NE(events.errors[0].find("bookmark"), std::string::npos) << events.errors[0];
  EXPECT_TRUE(second->Recording()->NeedsSave()) << "the edit is kept";
}

TEST_F(DocumentTest, AForcedSaveRetainsThePositionHeardAndAReopeningResumesThere) {
  NullOutput::Options options;
  options.stallAfterFrames = 2 * arearec::kRate;  // the device plays two seconds, then holds
  {
    auto doc = OpenShell(path_, options);
    Transport transport(*doc, settings_);
    transport.FileChanged();
    transport.PlayStop();
    ASSERT_TRUE(WaitFor([&] { return doc->PositionSeconds() >= 2.4; }));
    transport.Stop();
    // Two seconds heard, past the sealed half second: 2.5 s into the file.
    EXPECT_TRUE(doc->PerformFileSave(true));
  }
  const double retained = settings_.GetRetainedPos(path_);
  EXPECT_NEAR(retained, 2.5, 0.01);

  auto again = OpenShell(path_);
  Transport transport(*again, settings_);
  transport.FileChanged();
  EXPECT_NEAR(again->PositionSeconds(), retained, 0.01);

  // Heard to the end, the next opening starts from the beginning.
  settings_.SetRetainedPos(path_, again->Duration());
  auto third = OpenShell(path_);
  Transport fresh(*third, settings_);
  fresh.FileChanged();
  EXPECT_EQ(third->PositionSeconds(), 0.0);
}

TEST_F(DocumentTest, AnOutputDeviceNoDeviceBearsLeavesTheOutputAlone) {
  auto doc = OpenShell(path_);
  const std::string device = doc->Player()->Output().CurrentDevice();
  settings_.SetText("PlayDev", "No such device");
  doc->StartPlaying(1.0);
  EXPECT_TRUE(doc->IsPlaying());
  EXPECT_EQ(doc->Player()->Output().CurrentDevice(), device);
  doc->StopPlaying();
}

// Bookmarks, seal markers' texts and redaction play modes are edited on
// this thread, and saved, while the decoder thread plays the recording
// over and over. Run under the thread sanitizer, this shows that the two
// share nothing but what is handed over under the decoder's lock.
TEST_F(DocumentTest, EditsWhilePlayingShareNothingWithTheDecoderThread) {
  NullOutput::Options options;
  options.timeScale = 8;  // eight times real time: many passes over the areas
  auto doc = OpenShell(path_, options);
  Transport transport(*doc, settings_);
  transport.FileChanged();
  std::vector<std::uint32_t> redactions, seals;
  for (const NoteRow& row : doc->Recording()->Notes().rows()) {
    if (row.Kind() == BookmarkKind::BeginRedaction) redactions.push_back(row.id);
    if (row.Kind() == BookmarkKind::BeginSeal || row.Kind() == BookmarkKind::EndSeal) {
      seals.push_back(row.id);
    }
  }
  ASSERT_FALSE(redactions.empty());
  ASSERT_FALSE(seals.empty());

  transport.PlayStop();
  std::vector<std::uint32_t> added;
  for (int round = 0; round < 40; ++round) {
    {
      Document::AnnotationEdit edit = doc->EditAnnotations();
      NotesModel& notes = edit.Notes();
      for (std::size_t i = 0; i < redactions.size(); ++i) {
        notes.SetPlayMode(redactions[i], 1 + (round + static_cast<int>(i)) % 4);
      }
      for (const std::uint32_t id : seals) notes.SetPublicNote(id, "sealed " + std::to_string(round));
    }
    transport.SeekTo(0.1 * (round % 45));
    const Transport::Added a = transport.AddBookmarkHere();
    if (a.id != 0) added.push_back(a.id);
    if (round % 3 == 2 && !added.empty()) {
      Document::AnnotationEdit edit = doc->EditAnnotations();
      edit.Notes().Delete({added.back()});
      added.pop_back();
    }
    doc->PerformFileSave(true);
    if (!doc->IsPlaying()) transport.PlayStop();
    loop_.RunFor(20);
  }
  transport.Stop();
  ASSERT_TRUE(doc->PerformFileSave(true));
  const std::size_t kept = added.size();
  doc.reset();

  // What was saved last is what a new opening reads.
  auto reopened = OpenShell(path_);
  std::size_t notes = 0;
  for (const NoteRow& row : reopened->Recording()->Notes().rows()) {
    if (row.Kind() == BookmarkKind::Note) ++notes;
    if (row.Kind() == BookmarkKind::BeginSeal) {
      EXPECT_EQ(row.publNote, "sealed 39");
    }
  }
  EXPECT_EQ(notes, kept);
}

}  // namespace
