// The main window on a real recording played to the null output: titles
// and texts, the step table, the speed steps through the buttons, the
// position passing over areas that are not heard, the menus' enabling,
// adding a bookmark, the channels drawer and the level meter.

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "AppShell.h"
#include "AppTests.h"
#include "Engine/AreaRecording.h"
#include "KSFCore/annotations/NotesModel.h"
#include "WinCommon/RMDMac.h"
#include "app/ImageIcons.h"
#include "app/LevelIndicatorWidget.h"
#include "app/LevelsDrawer.h"
#include "app/OpenURLDlg.h"
#include "app/VideoView.h"
#include "app/VideoWnd.h"
#include "document/Transport.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace {

using Item = TransportMenus::Item;

// Reads the whole application log into one string, so that the speed test can search it for the
// lines each action writes.
std::string LogText() {
  std::ifstream in(RMDMac::Instance().LogFilePath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Four named microphones with a tone each, 4 s.
std::string WriteFourChannels(const TempDir& dir) {
  // Four tone channels that start at 0.2 s and last 3 s inside a 4 s recording. The third
  // channel's name is empty so that the drawer test can check that such a row shows its number
  // instead.
  const std::string description = dir.Write("four.json", R"({
    "version": {"major": 24, "minor": 0},
    "format": {"channels": [
      {"name": "Judge", "tone": {"hz": 300, "at": 0.2, "seconds": 3}},
      {"name": "Clerk", "tone": {"hz": 500, "at": 0.2, "seconds": 3}},
      {"name": "", "tone": {"hz": 700, "at": 0.2, "seconds": 3}},
      {"name": "Witness", "tone": {"hz": 900, "at": 0.2, "seconds": 3}}]},
    "audio": {"duration": 4, "indexStep": 1}})");
  RecordingWriter writer;
  std::string error;
  // Either failure gives an empty path and the error text is dropped, so callers test the path
  // with empty() before opening it.
  if (!SynthDescription::ApplyFile(description, writer, &error)) return {};
  const std::string path = dir.File("four.ksf");
  return writer.WriteFile(path, &error) ? path : std::string();
}

}  // namespace

// Each slot builds its own AppShell and writes its recordings under its own file names. Slots
// therefore share nothing but the temporary directory.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void TitlesTextsAndEnablingFollowTheRecording();
  void TheStepTableReplacesAStepItLacksAndStepsByTheChosenRow();
  void SpeedStepsThroughTheButtons();
  void ThePositionPassesOverAreasThatAreNotHeard();
  void AddingABookmarkHere();
  void TheChannelsDrawerSelectsAndLevelsChannels();
  void TheMeterLightsItsSectionsAndTurnsOff();
  void VideoWindowsShowTheirStreamsScaledAndFollowTheMenus();
  void AnAddressOpensInTheWindowAndAFailedOneSaysWhy();

 private:
  // The directory lives as long as the test object, so every slot's files gather in it and stay
  // until all slots have run.
  TempDir dir_;
};

// Checks the window empty, then with a recording, then read-only, then after a failed open, and
// finally emptied again.
void WindowTest::TitlesTextsAndEnablingFollowTheRecording() {
  AppShell shell;
  QMTWindowController& w = shell.Window();
  QCOMPARE(w.windowTitle(), QStringLiteral("Untitled \u2014 QEB Player"));
  QVERIFY(!w.Button("btnPlay")->isEnabled());
  QVERIFY(!w.MenuAction(Item::kPlayStop)->isEnabled());
  QVERIFY(!w.SliderPos()->isEnabled());

  const std::string path = arearec::Write(dir_.Path().string(), "hearing.ksf");
  QVERIFY(shell.Open(path));
  QCOMPARE(w.windowTitle(), QStringLiteral("hearing \u2014 QEB Player"));
  // Only the beginning of the duration text is compared, because what follows "(0." in the
  // brackets is not fixed by this test.
  QVERIFY(w.TxtDuration()->text().startsWith(QStringLiteral("0:05 (0.")));
  QCOMPARE(w.TxtPos()->text(), QStringLiteral("0:00 [-0:05]"));
  QCOMPARE(w.TxtStatus()->text(), QString());
  QVERIFY(w.Button("btnPlay")->isEnabled());
  QVERIFY(!w.Button("btnStop")->isEnabled());
  QVERIFY(!w.Button("btnHome")->isEnabled());
  QVERIFY(w.Button("btnEnd")->isEnabled());
  QVERIFY(w.SliderPos()->isEnabled());
  QVERIFY(w.MenuAction(Item::kPlay)->isEnabled());
  QVERIFY(!w.MenuAction(Item::kStop)->isEnabled());
  QCOMPARE(w.PlayImage(), ImageIcons::kPlay);

  // The position slider seeks by its share of the recording.
  w.SliderPos()->setValue(QMTWindowController::kPositionSteps * 7 / 10);
  QCOMPARE(w.TxtPos()->text(), QStringLiteral("0:03 [-0:02]"));  // 3.5 s
  // Home is enabled only once the position has left zero. Before the seek it was disabled.
  QVERIFY(w.Button("btnHome")->isEnabled());

  // A recording that cannot be written says so in the title.
  const std::string locked = arearec::Write(dir_.Path().string(), "locked.ksf");
  // The file must be read-only for this case. If the process can still write to it, as root can,
  // the access check fails and the read-only title case is skipped.
  QCOMPARE(chmod(locked.c_str(), 0444), 0);
  if (access(locked.c_str(), W_OK) != 0) {
    QVERIFY(shell.Open(locked));
    QCOMPARE(w.windowTitle(), QStringLiteral("locked (Read-only) \u2014 QEB Player"));
    QVERIFY(!w.MenuAction(Item::kAddBookmark)->isEnabled());
  }

  // A file that is no recording leaves the window as it was.
  const std::string junk = dir_.Write("junk.ksf", "not a recording at all");
  // OpenRequested returns false for the junk file and raises exactly one alert. The title keeps
  // the recording that was open before, which is hearing or locked depending on the branch above.
  QVERIFY(!shell.Controller().OpenRequested(QString::fromStdString(junk), QStringLiteral("/")));
  QCOMPARE(shell.errors.size(), std::size_t{1});
  QVERIFY(w.windowTitle() != QStringLiteral("Untitled \u2014 QEB Player"));

  // Closing the recording empties the window.
  shell.Controller().NewDocument();
  // NewDocument closes the recording: the title goes back to Untitled and the position and
  // duration texts are emptied.
  QCOMPARE(w.windowTitle(), QStringLiteral("Untitled \u2014 QEB Player"));
  QCOMPARE(w.TxtPos()->text(), QString());
  QCOMPARE(w.TxtDuration()->text(), QString());
  QVERIFY(!w.Button("btnPlay")->isEnabled());
}

void WindowTest::TheStepTableReplacesAStepItLacksAndStepsByTheChosenRow() {
  // 7 s is not a row of the step table. It is replaced by the 10 sec row, and the setting is
  // rewritten to 10 to match.
  AppShell shell([](Sett& s) { s.SetDouble("CurrStep", 7); });
  QMTWindowController& w = shell.Window();
  QCOMPARE(w.CbxStep()->count(), 13);
  QCOMPARE(w.CbxStep()->currentText(), QStringLiteral("10 sec"));
  QCOMPARE(shell.Settings().Double("CurrStep"), 10.0);
  QCOMPARE(w.CbxStep()->itemText(12), QStringLiteral("8 hours"));

  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "steps.ksf")));
  // Emitting activated stands in for a user pick. setCurrentIndex would not emit activated, and
  // the step would not reach the settings.
  emit w.CbxStep()->activated(0);  // "1 sec", as the user picks it
  QCOMPARE(shell.Settings().Double("CurrStep"), 1.0);
  // Past the areas that are jumped over (a seek into one lands after it).
  shell.Controller().ShellTransport().SeekTo(2.7);
  QTest::mouseClick(w.Button("btnRight"), Qt::LeftButton);
  QTest::mouseClick(w.Button("btnRight"), Qt::LeftButton);
  QCOMPARE(shell.Doc().PositionSeconds(), 4.7);
  QCOMPARE(w.TxtPos()->text(), QStringLiteral("0:05 [-0:00]"));
  QTest::mouseClick(w.Button("btnLeft"), Qt::LeftButton);
  QCOMPARE(shell.Doc().PositionSeconds(), 3.7);
  QCOMPARE(w.TxtPos()->text(), QStringLiteral("0:04 [-0:01]"));
  // With a 60 s step, Right from 3.7 s would land far past the end. It stops at the end, and
  // Right, End and the Right menu item all turn off.
  emit w.CbxStep()->activated(5);  // "1 min": past the end
  QCOMPARE(shell.Settings().Double("CurrStep"), 60.0);
  QTest::mouseClick(w.Button("btnRight"), Qt::LeftButton);
  QCOMPARE(w.TxtPos()->text(), QStringLiteral("0:05 [-0:00]"));
  QVERIFY(!w.Button("btnRight")->isEnabled());
  QVERIFY(!w.Button("btnEnd")->isEnabled());
  QVERIFY(!w.MenuAction(Item::kRight)->isEnabled());
  // Home returns to zero and disables itself, the mirror of End at the other end.
  QTest::mouseClick(w.Button("btnHome"), Qt::LeftButton);
  QCOMPARE(shell.Doc().PositionSeconds(), 0.0);
  QVERIFY(!w.Button("btnHome")->isEnabled());
}

// Each row of the table is one click and the state expected after it. The status text, the play
// image and the normal-speed item change together.
void WindowTest::SpeedStepsThroughTheButtons() {
  AppShell shell;
  QMTWindowController& w = shell.Window();
  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "speed.ksf")));
  auto click = [&w](const char* name) { QTest::mouseClick(w.Button(name), Qt::LeftButton); };
  struct Step {
    const char* button;
    const char* status;
    int image;
    bool normalSpeedItem;
  };
  // The settings' steps: 0.1 below normal speed, 0.5 above it.
  for (const Step& s : {Step{"btnPlay", "Playing", ImageIcons::kPlaySign, false},
                        Step{"btnSpeedMore", "Playing x1.5", ImageIcons::kPlayX1, true},
                        Step{"btnPlay", "Playing", ImageIcons::kPlaySign, false},
                        Step{"btnPlay", "Playing x1.5", ImageIcons::kPlayX1, true},
                        Step{"btnSpeedMore", "Playing x2.0", ImageIcons::kPlayX1, true},
                        Step{"btnSpeedLess", "Playing x1.5", ImageIcons::kPlayX1, true},
                        Step{"btnSpeedLess", "Playing", ImageIcons::kPlaySign, false},
                        Step{"btnSpeedLess", "Playing x0.9", ImageIcons::kPlayX1, true},
                        Step{"btnStop", "", ImageIcons::kPlay, false},
                        Step{"btnSpeedMore", "Playing x1.5", ImageIcons::kPlayX1, true}}) {
    // Worked through the table: 1.5 + 0.5 = 2.0, then down 0.5 to 1.5, down 0.5 to normal
    // ("Playing"), and down 0.1 to 0.9. After Stop, SpeedMore starts playing again at x1.5.
    click(s.button);
    QCOMPARE(w.TxtStatus()->text(), QString::fromLatin1(s.status));
    QCOMPARE(w.PlayImage(), s.image);
    // The normal-speed item is enabled exactly when the speed differs from normal, which is what
    // the last field of each row records.
    QCOMPARE(w.MenuAction(Item::kSpeedNormal)->isEnabled(), s.normalSpeedItem);
    // The Play and Stop menu items are always the opposite of each other, and they follow the
    // document's playing state rather than the button just clicked.
    QCOMPARE(w.MenuAction(Item::kPlay)->isEnabled(), !shell.Doc().IsPlaying());
    QCOMPARE(w.MenuAction(Item::kStop)->isEnabled(), shell.Doc().IsPlaying());
  }
  // The menu item for normal speed, through its action.
  w.MenuAction(Item::kSpeedNormal)->trigger();
  QCOMPARE(w.TxtStatus()->text(), QStringLiteral("Playing"));
  // PlayStop toggles, so here it stops the playing that the normal-speed item left running.
  w.MenuAction(Item::kPlayStop)->trigger();
  QVERIFY(!shell.Doc().IsPlaying());
  // A disabled item refuses, also when its key comes first.
  w.MenuAction(Item::kStop)->setEnabled(true);
  w.MenuAction(Item::kStop)->trigger();
  QVERIFY(!shell.Doc().IsPlaying());

  // Every action wrote its two lines.
  const std::string log = LogText();
  // An action's log line names the handler, the controller class and its object name, and the
  // sender's class and name, then begin or end with YES or NO.
  QVERIFY(log.find("Act: onSpeedMore: [QMTWindowController: QMTWindow, QToolButton: btnSpeedMore]"
                   " begin") != std::string::npos);
  QVERIFY(log.find("Act: onSpeedMore: [QMTWindowController: QMTWindow, QToolButton: btnSpeedMore]"
                   " end(YES)") != std::string::npos);
  // The refused Stop from the forced item is logged with its sender as the QAction and ends with
  // NO.
  QVERIFY(log.find("Act: onStop: [QMTWindowController: QMTWindow, QAction: onStop:] end(NO)") !=
          std::string::npos);
}

void WindowTest::ThePositionPassesOverAreasThatAreNotHeard() {
  AppShell shell;
  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "areas.ksf")));
  Transport& t = shell.Controller().ShellTransport();
  // Playback starts at 0.7 s, which lies before the Seal area, so the run crosses both the Seal
  // and the Skip area.
  t.SeekTo(0.7);
  t.PlayStop();
  // Sampled as often as the event loop turns, until past the Skip area.
  std::vector<double> seen;
  // qWaitFor calls the lambda again on each turn of the loop, so every call appends one sample.
  // The wait gives up after 15 s.
  QVERIFY(QTest::qWaitFor(
      [&] {
        seen.push_back(shell.Doc().PositionSeconds());
        return seen.back() > 2.7;
      },
      15000));
  t.Stop();
  const auto inside = [&seen](double from, double to) {
    return std::any_of(seen.begin(), seen.end(), [&](double p) { return p > from && p < to; });
  };
  // A 0.05 s margin at each end of the area means that samples landing on its edges do not count
  // as being inside it.
  QVERIFY(!inside(arearec::kSealFrom + 0.05, arearec::kSealTo - 0.05));
  QVERIFY(!inside(arearec::kSkipFrom + 0.05, arearec::kSkipTo - 0.05));
  QVERIFY(inside(arearec::kSealTo, arearec::kSkipFrom));  // heard between them
  // Jumping over an area moves only forward, so the samples never decrease.
  QVERIFY(std::is_sorted(seen.begin(), seen.end()));
}

void WindowTest::AddingABookmarkHere() {
  AppShell shell;
  QMTWindowController& w = shell.Window();
  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "notes.ksf")));
  // Counts only rows of the Note kind, so any other rows the recording holds do not change the
  // count.
  auto notes = [&shell] {
    std::size_t n = 0;
    for (const NoteRow& row : shell.Doc().Recording()->Notes().rows()) {
      n += row.Kind() == BookmarkKind::Note ? 1 : 0;
    }
    return n;
  };
  const std::size_t before = notes();
  // 3.7 s appears as 0:04 in the status message, just as 3.7 s gave 0:04 in the position text
  // above.
  shell.Controller().ShellTransport().SeekTo(3.7);
  QVERIFY(w.MenuAction(Item::kAddBookmark)->isEnabled());
  w.MenuAction(Item::kAddBookmark)->trigger();
  QCOMPARE(notes(), before + 1);
  QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Bookmark added at 0:04."));
  QVERIFY(shell.errors.empty());
  // Nothing open: nothing to add to.
  shell.Controller().NewDocument();
  QVERIFY(!w.MenuAction(Item::kAddBookmark)->isEnabled());
}

void WindowTest::TheChannelsDrawerSelectsAndLevelsChannels() {
  AppShell shell;
  QMTWindowController& w = shell.Window();
  const std::string path = WriteFourChannels(dir_);
  QVERIFY(!path.empty());
  QVERIFY(shell.Open(path));
  w.show();  // clicks reach shown widgets only
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  LevelsDrawer* d = w.Drawer();
  QVERIFY(!d->IsOpen());
  // The same call opens and closes the drawer. Each time it also sets or clears ShowChannels in
  // the settings.
  w.OnChannelsDrawer();
  QVERIFY(d->IsOpen());
  QVERIFY(shell.Settings().IsOn("ShowChannels"));

  // Eight rows, the last four disabled and numbered.
  QCOMPARE(d->RowLabel(0)->text(), QStringLiteral("Judge"));
  // The third channel has an empty name, so its row shows its number, counted from 1.
  QCOMPARE(d->RowLabel(2)->text(), QStringLiteral("3"));
  // There are always eight rows. Rows 5 to 8 have no channel here, and their sliders and segments
  // are disabled.
  QCOMPARE(d->RowLabel(7)->text(), QStringLiteral("8"));
  QVERIFY(d->RowSlider(3)->isEnabled());
  QVERIFY(!d->RowSlider(4)->isEnabled());
  QVERIFY(!d->Segment(4)->isEnabled());
  QVERIFY(d->AllButton()->isChecked());

  auto click = [](QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); };
  click(d->Segment(2));
  // Bit i of the mask is channel i, so segment 2 gives 0b0100. Selecting a single channel clears
  // All.
  QCOMPARE(shell.Settings().Int("UseChannelMask"), 0b0100);
  QVERIFY(!d->AllButton()->isChecked());
  click(d->Segment(0));  // single mode: the selection moves
  QCOMPARE(shell.Settings().Int("UseChannelMask"), 0b0001);
  QVERIFY(!d->Segment(2)->isChecked());
  click(d->Segment(0));  // the only one cannot go
  QCOMPARE(shell.Settings().Int("UseChannelMask"), 0b0001);
  QVERIFY(d->Segment(0)->isChecked());
  // Multi mode sets MixChannels, and after that a click adds a channel to the selection: segment 3
  // joins 0 as 0b1001.
  click(d->MultiButton());
  QVERIFY(shell.Settings().IsOn("MixChannels"));
  click(d->Segment(3));
  QCOMPARE(shell.Settings().Int("UseChannelMask"), 0b1001);
  click(d->MultiButton());  // several selected: back to all
  // A mask of -1 stands for all channels, which the All button shows as checked.
  QCOMPARE(shell.Settings().Int("UseChannelMask"), -1);
  QVERIFY(d->AllButton()->isChecked());

  // Sliders on the drawer's scale, and the reset.
  d->RowSlider(1)->setValue(750);
  // Slider values are on the drawer's own scale: 750 gives 4.5 and 0 gives 0.125. The reset puts
  // 500 back, which is 1.0.
  QCOMPARE(*shell.Settings().ChannelLevel(1), 4.5f);
  d->RowSlider(0)->setValue(0);
  QCOMPARE(*shell.Settings().ChannelLevel(0), 0.125f);
  click(d->ResetButton());
  QCOMPARE(*shell.Settings().ChannelLevel(1), 1.0f);
  QCOMPARE(d->RowSlider(1)->value(), 500);

  // Playing, the rows' meters show their channels.
  shell.Controller().ShellTransport().SeekTo(1.0);
  shell.Controller().ShellTransport().PlayStop();
  // Playback at 1.0 s is inside every tone, so Witness in row 3 lights its first section. Row 5
  // has no channel and stays dark.
  QVERIFY(QTest::qWaitFor([d] { return d->RowMeter(3)->Logic().IsLit(0); }, 10000));
  QVERIFY(!d->RowMeter(5)->Logic().IsLit(0));
  shell.Controller().ShellTransport().Stop();

  w.OnChannelsDrawer();
  QVERIFY(!d->IsOpen());
  QVERIFY(!shell.Settings().IsOn("ShowChannels"));
}

void WindowTest::TheMeterLightsItsSectionsAndTurnsOff() {
  LevelIndicatorWidget meter;
  meter.resize(62, 10);
  meter.show();  // the size is the meter's once it is shown
  QVERIFY(QTest::qWaitForWindowExposed(&meter));
  // The meter is started with default parameters before any level is set.
  meter.LvlIndInit(LevelIndicator_PARM(), true);
  const int n = meter.Logic().Sections();
  QCOMPARE(n, 20);  // (62 - 2 + 1) / 3
  // A level of 1.0 lights every section from the first to the last, and -2.0 lights none of them.
  meter.UpdateLevel(1.0);
  QVERIFY(meter.Logic().IsLit(0));
  QVERIFY(meter.Logic().IsLit(n - 1));
  // Drawn: green at the start, red at the end, grey where nothing is lit.
  QImage lit = meter.grab().toImage();
  // Pixels are read at each section's left edge, on row 5 of the 10 px height.
  const QColor first = lit.pixelColor(meter.Logic().SectionRect(0).x, 5);
  const QColor last = lit.pixelColor(meter.Logic().SectionRect(n - 1).x, 5);
  QVERIFY2(first.green() > 200 && first.red() < 60, qPrintable(first.name()));
  QVERIFY(last.red() > 200 && last.green() < 60);
  meter.UpdateLevel(-2.0);
  QVERIFY(!meter.Logic().IsLit(0));
  const QImage off = meter.grab().toImage();
  const QColor dark = off.pixelColor(meter.Logic().SectionRect(0).x, 5);
  // Unlit sections are drawn mid grey, near 128, within a tolerance of 4.
  QVERIFY(std::abs(dark.red() - 128) < 4 && std::abs(dark.green() - 128) < 4);
}

void WindowTest::VideoWindowsShowTheirStreamsScaledAndFollowTheMenus() {
  const std::string description = dir_.Write("video.json", R"({
    "version": {"major": 24, "minor": 0},
    "format": {"channels": [{"name": "Judge", "tone": {"hz": 400, "at": 0.2, "seconds": 3}}]},
    "audio": {"duration": 4, "indexStep": 1},
    "video": [{"codec": "mpeg4", "width": 160, "height": 120, "fps": 5, "keyInterval": 5},
              {"codec": "mpeg4", "width": 176, "height": 144, "fps": 5, "keyInterval": 5}]})");
  RecordingWriter writer;
  std::string error;
  QVERIFY2(SynthDescription::ApplyFile(description, writer, &error), error.c_str());
  const std::string path = dir_.File("video.ksf");
  QVERIFY2(writer.WriteFile(path, &error), error.c_str());

  AppShell shell;
  QMTWindowController& w = shell.Window();
  // With nothing open there is no stream, so the video menu item is disabled.
  QVERIFY(!w.MenuAction(Item::kVideoWnd)->isEnabled());
  QVERIFY(shell.Open(path));
  // A window for each stream, shown at once.
  VideoWnd* first = w.VideoWindow(0);
  VideoWnd* second = w.VideoWindow(1);
  QVERIFY(first != nullptr && second != nullptr);
  QVERIFY(w.VideoWindow(2) == nullptr);
  QCOMPARE(first->windowTitle(), QStringLiteral("Video Stream #1"));
  QVERIFY(first->isVisible());
  QVERIFY(w.MenuAction(Item::kVideoWnd)->isEnabled());
  QVERIFY(w.MenuAction(Item::kVideoWnd)->isChecked());
  QVERIFY(w.MenuAction(Item::kVideoStream1)->isChecked());   // "Video Stream 2"
  // The stream items count from zero while window titles count from one. With two streams, the
  // item for a third is disabled.
  QVERIFY(!w.MenuAction(Item::kVideoStream2)->isEnabled());  // no third stream

  // The picture at the position, also while stopped.
  QVERIFY(QTest::qWaitFor([first] { return first->View()->CurrImage() != nullptr; }, 10000));
  QCOMPARE(first->View()->CurrImage()->Width(), 160);
  QCOMPARE(second->StreamSize(), (VideoScale::Size{176, 144}));

  // Scale 200%: the view is twice the stream's size, the menu says so.
  QVERIFY(QTest::qWaitForWindowExposed(first));
  // Entry 5 of the scale popup is 200%. The view is laid out after the event loop runs, hence the
  // wait for its width.
  first->OnScalePopup(5);
  QVERIFY(QTest::qWaitFor([first] { return first->View()->width() == 320; }, 5000));
  QCOMPARE(first->View()->size(), QSize(320, 240));
  QCOMPARE(first->Info()->text(), QStringLiteral("320x240 (160x120)"));
  QCOMPARE(first->ScalePopup()->currentText(), QStringLiteral("200%"));
  first->resize(first->width() + 7, first->height());
  // Any resize that departs from a scale's size moves the popup to its first entry.
  QVERIFY(QTest::qWaitFor([first] { return first->ScalePopup()->currentIndex() == 0; }, 5000));

  // Playing, the pictures follow the position.
  const PictureRef shown = first->View()->CurrImage();
  shell.Controller().ShellTransport().PlayStop();
  // PictureRef is compared to the picture held before playing, so the wait ends only when a
  // different picture is shown.
  QVERIFY(QTest::qWaitFor([first, shown] { return first->View()->CurrImage() != shown; }, 10000));
  shell.Controller().ShellTransport().Stop();

  // The menus: one stream's window off and on, then all off.
  w.MenuAction(Item::kVideoStream1)->trigger();  // "Video Stream 2"
  // Turning off one stream's window leaves the Video window item checked while another window
  // remains.
  QVERIFY(w.VideoWindow(1) == nullptr);
  QVERIFY(!w.MenuAction(Item::kVideoStream1)->isChecked());
  QVERIFY(w.MenuAction(Item::kVideoWnd)->isChecked());
  w.MenuAction(Item::kVideoStream1)->trigger();
  QVERIFY(w.VideoWindow(1) != nullptr);
  // The Video window item closes every stream's window, and triggering it again reopens them all.
  w.MenuAction(Item::kVideoWnd)->trigger();
  QVERIFY(w.VideoWindow(0) == nullptr && w.VideoWindow(1) == nullptr);
  QVERIFY(!w.MenuAction(Item::kVideoWnd)->isChecked());
  w.MenuAction(Item::kVideoWnd)->trigger();
  QVERIFY(w.VideoWindow(0) != nullptr && w.VideoWindow(1) != nullptr);

  // Closed by the user: the window goes, the menu follows.
  w.VideoWindow(0)->close();
  // close() is handled through the event loop, so the window and its menu check go away only after
  // a wait.
  QVERIFY(QTest::qWaitFor([&w] { return w.VideoWindow(0) == nullptr; }, 5000));
  QVERIFY(!w.MenuAction(Item::kVideoStream0)->isChecked());
  QVERIFY(w.MenuAction(Item::kVideoStream1)->isChecked());

  // A recording without video: no video windows.
  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "novideo.ksf")));
  // Opening a recording without video removes the windows and disables the menu item.
  QVERIFY(w.VideoWindow(1) == nullptr);
  QVERIFY(!w.MenuAction(Item::kVideoWnd)->isEnabled());
}

void WindowTest::AnAddressOpensInTheWindowAndAFailedOneSaysWhy() {
  if (NginxServer::Program().empty()) QSKIP("nginx is not installed");
  TempDir served;
  arearec::Write(served.Path().string(), "hearing.ksf");
  NginxServer::Options options;
  options.root = served.Path().string();
  NginxServer server(options);
  QVERIFY2(server.Running(), server.Error().c_str());
  AppShell shell;
  QMTWindowController& w = shell.Window();

  // A link as a browser hands it over: opened aside, then in the window.
  const std::string link = "ksf" + server.Url("/hearing.ksf");
  // "ksf" put before the server's address is the form a browser hands over. OpenRequested returns
  // false and the recording opens later, so the test waits for it.
  QVERIFY(!shell.Controller().OpenRequested(QString::fromStdString(link), QStringLiteral("/")));
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsFileOpened(); }, 30000));
  QCOMPARE(w.windowTitle(), QStringLiteral("hearing (Remote) \u2014 QEB Player"));
  QVERIFY(shell.errors.empty());
  // Adding a bookmark stays disabled for a recording opened from an address.
  QVERIFY(!w.MenuAction(Item::kAddBookmark)->isEnabled());

  // An address the server does not have leaves the window as it was; the
  // address window says why.
  shell.Controller().OpenRequested(QString::fromStdString(server.Url("/missing.ksf")),
                                   QStringLiteral("/"));
  // The failed open happens in the address window, which stays visible with the reason in its log.
  const OpenURLDlg& dlg = shell.Controller().AddressDialog();
  QVERIFY(QTest::qWaitFor([&] { return !dlg.IsOpening(); }, 30000));
  QVERIFY2(dlg.txtLog()->toPlainText().contains(QStringLiteral("missing.ksf")),
           dlg.txtLog()->toPlainText().toUtf8().constData());
  QVERIFY(dlg.isVisible());
  QCOMPARE(w.windowTitle(), QStringLiteral("hearing (Remote) \u2014 QEB Player"));
}

// qExec runs every private slot and returns 0 only when all of them pass.
int RunWindowTests(int argc, char** argv) {
  WindowTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "WindowTest.moc"
