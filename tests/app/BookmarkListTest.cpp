// The main window's bookmark side on a recording played to the null
// output: what the fields allow by kind, the list's texts, adding next to
// a seal area, editing the three fields (saved through the document),
// deleting, moving, jumping, following playback, colours, the find window,
// export and import, the case notes and the properties.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <cmath>
#include <fstream>
#include <sstream>

#include "AppShell.h"
#include "AppTests.h"
#include "KSFCore/annotations/NotesModel.h"
#include "app/BMNoteText.h"
#include "app/BookmarkListView.h"
#include "app/BookmarkTableModel.h"
#include "app/ExportDlg.h"
#include "app/FindDlg.h"
#include "app/ImportDlg.h"
#include "app/NotesDlg.h"
#include "app/NotesFixedDlg.h"
#include "app/PropDlg.h"
#include "document/EditableRecording.h"
#include "document/Transport.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "platform/MemoryUserDefaults.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kHearing = R"({
  "version": {"major": 24, "minor": 0},
  "format": {"channels": [{"name": "Judge", "tone": {"hz": 300, "at": 0, "seconds": 20}}]},
  "audio": {"duration": 20, "indexStep": 1},
  %CASE%
  "bookmarks": [
    {"kind": "startRecording", "at": 0, "clock": "2024-03-01 09:00:00"},
    {"kind": "note", "at": 2, "note": "the witness answers\r\nmore", "speaker": "Smith",
     "private": "witness notes"},
    {"kind": "note", "at": 3, "note": "\r\n\r\nAB\r\nSecond line"},
    {"kind": "docketNote", "at": 4, "note": "Judge: Smith\r\n"},
    {"kind": "attachedFile", "at": 5, "name": "a.txt", "text": "hi"},
    {"kind": "beginSeal", "at": 8}, {"kind": "endSeal", "at": 10},
    {"kind": "note", "at": 12, "note": "Witness again", "color": "FF0000"},
    {"kind": "stopRecording", "at": 19.5, "clock": "2024-03-01 09:00:19.500"}]})";

std::string MakeHearing(const TempDir& dir, const std::string& name,
                        const std::string& caseNotes = {}) {
  std::string json = kHearing;
  json.replace(json.find("%CASE%"), 6, caseNotes.empty() ? "" : caseNotes + ",");
  RecordingWriter writer;
  std::string error;
  if (!SynthDescription::Apply(json, writer, &error)) {
    qWarning("%s", error.c_str());
    return {};
  }
  const std::string path = dir.File(name);
  return writer.WriteFile(path, &error) ? path : std::string();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The row of the list whose bookmark sits at `seconds`.
int RowAt(BookmarkListView& list, double seconds) {
  const BookmarkTableModel* m = list.Model();
  for (int r = 0; r < m->rowCount(); ++r) {
    if (std::abs(m->Notes()->SecondsOf(*m->RowAt(r)) - seconds) < 0.01) return r;
  }
  return -1;
}

// What the alerts said; each answered with `answer`.
struct Alerts {
  QStringList said;
  int answer = 0;
  BookmarkListView::Alert Hook() {
    return [this](const QString& title, const QString& text, const QStringList&) {
      said << title + " / " + text;
      return answer;
    };
  }
};

}  // namespace

class BookmarkListTest : public QObject {
  Q_OBJECT

 private slots:
  void FieldsFollowTheSelectedKindAndTheListShowsItsTexts();
  void AddingIsRefusedInASealAreaTakenToWholeSeconds();
  void EditsOfTheThreeFieldsAreSavedAndTabMovesBetweenThem();
  void DeleteRepositionNearestDoubleClickAndFollowing();
  void ColoursFromThePopupAndThePicker();
  void FindWalksTheNotesAndBeepsAtTheEnd();
  void ExportWithItsBoxesAndImportABookmarkFile();
  void CaseNotesAndProperties();
  void AnotherProgramsBookmarkAppearsOnceASaveMergesIt();

 private:
  TempDir dir_;
};

void BookmarkListTest::FieldsFollowTheSelectedKindAndTheListShowsItsTexts() {
  AppShell shell;
  BookmarkListView& list = *shell.Window().Bookmarks();
  QVERIFY(!list.AddButton()->isEnabled());
  QVERIFY(shell.Open(MakeHearing(dir_, "kinds.ksf")));
  // Opening selects the first row: the start marker, nothing editable.
  QCOMPARE(list.SelectedRow(), std::optional<int>(0));
  QVERIFY(list.PublicNote()->isReadOnly());
  QVERIFY(list.PrivateNote()->isReadOnly());
  QVERIFY(list.Speaker()->isReadOnly());
  QVERIFY(!list.DeleteButton()->isEnabled());
  QVERIFY(!list.ReposButton()->isEnabled());
  QVERIFY(list.AddButton()->isEnabled());
  QVERIFY(list.FindButton()->isEnabled());
  QCOMPARE(list.PublicNote()->palette().color(QPalette::Base), QColor::fromRgbF(0.9, 0.9, 0.9));

  struct Case {
    double at;
    bool publicEditable, privateEditable, deletable;
  };
  const Case cases[] = {{2, true, true, true},      // a note
                        {4, true, false, true},     // a docket note
                        {5, true, false, false},    // an attachment
                        {8, false, false, false}};  // a seal marker
  for (const Case& c : cases) {
    const int row = RowAt(list, c.at);
    QVERIFY2(row >= 0, qPrintable(QString::number(c.at)));
    list.SelectRow(row);
    QCOMPARE(!list.PublicNote()->isReadOnly(), c.publicEditable);
    QCOMPARE(!list.PrivateNote()->isReadOnly(), c.privateEditable);
    QCOMPARE(!list.Speaker()->isReadOnly(), c.privateEditable);
    QCOMPARE(list.DeleteButton()->isEnabled(), c.deletable);
    QCOMPARE(list.ReposButton()->isEnabled(), c.deletable);
  }
  list.ClearSelection();
  QVERIFY(!list.Speaker()->isEnabled());
  QVERIFY(list.PublicNote()->toPlainText().isEmpty());
  QVERIFY(!list.DeleteButton()->isEnabled());

  // The columns: the audio time, the first line longer than two
  // characters, the position; the docket note through its template.
  const BookmarkTableModel* m = list.Model();
  auto text = [m](int row, int column) { return m->index(row, column).data().toString(); };
  const int note = RowAt(list, 2);
  QCOMPARE(text(note, BookmarkTableModel::kNote), QStringLiteral("the witness answers"));
  QCOMPARE(text(note, BookmarkTableModel::kPos), QStringLiteral("0:02"));
  QCOMPARE(text(note, BookmarkTableModel::kTime), QStringLiteral("09:00:02"));
  QCOMPARE(text(RowAt(list, 3), BookmarkTableModel::kNote), QStringLiteral("Second line"));
  QCOMPARE(text(RowAt(list, 4), BookmarkTableModel::kNote), QStringLiteral("Judge: Smith"));
  QCOMPARE(text(RowAt(list, 5), BookmarkTableModel::kNote), QStringLiteral("Attached File"));
  QCOMPARE(m->index(RowAt(list, 12), 0).data(BookmarkTableModel::kColorRole).toInt(), 0x0000FF);
  QVERIFY(!m->index(note, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  // The docket note's view shows its template's lines (the notes entry
  // too) and the selection shows the whole public note.
  list.SelectRow(RowAt(list, 4));
  QCOMPARE(list.PublicNote()->toPlainText(), QStringLiteral("Judge: Smith\nNotes: \n"));
  list.SelectRow(note);
  QCOMPARE(list.PublicNote()->toPlainText(), QStringLiteral("the witness answers\nmore"));
  QCOMPARE(list.Speaker()->text(), QStringLiteral("Smith"));

  // The divider between the list and the fields is kept between runs.
  auto* split = list.findChild<QSplitter*>(QStringLiteral("SplitPos"));
  QVERIFY(split != nullptr);
  split->setSizes({500, 200});
  MemoryUserDefaults frames;
  list.SaveSplit(&frames);
  const QByteArray kept = split->saveState();
  split->setSizes({300, 400});
  list.RestoreSplit(&frames);
  QCOMPARE(split->saveState(), kept);

  // Nothing open: an empty list, nothing enabled.
  shell.Controller().NewDocument();
  QCOMPARE(m->rowCount(), 0);
  QVERIFY(!list.AddButton()->isEnabled());
  QVERIFY(!list.FindButton()->isEnabled());
}

void BookmarkListTest::AddingIsRefusedInASealAreaTakenToWholeSeconds() {
  AppShell shell;
  QMTWindowController& w = shell.Window();
  BookmarkListView& list = *w.Bookmarks();
  Alerts alerts;
  list.SetAlert(alerts.Hook());
  QVERIFY(shell.Open(MakeHearing(dir_, "seal.ksf")));
  w.show();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  const int rows = list.Model()->rowCount();
  Transport& t = shell.Controller().ShellTransport();

  // 10.46 s is 10 whole seconds, the seal area's end second.
  t.SeekTo(10.46);
  QCOMPARE(list.OnBMAdd(), 0u);
  QCOMPARE(alerts.said, QStringList{"Add bookmark / You cannot add a bookmark to a seal area."});
  QCOMPARE(list.Model()->rowCount(), rows);

  t.SeekTo(10.6);
  const std::uint32_t id = list.OnBMAdd();
  QVERIFY(id != 0);
  QCOMPARE(alerts.said.size(), 1);
  QCOMPARE(list.Model()->rowCount(), rows + 1);
  // In order (after the seal, before the note at 12 s), selected, its
  // note under the keyboard.
  const std::optional<int> selected = list.SelectedRow();
  QVERIFY(selected.has_value());
  QCOMPARE(list.Model()->RowAt(*selected)->id, id);
  QCOMPARE(*selected + 1, RowAt(list, 12));
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list.PublicNote()));
  // The menu's Ctrl+B takes the same way.
  t.SeekTo(9.0);
  w.OnAddBookmark();
  QCOMPARE(alerts.said.size(), 2);
  QCOMPARE(list.Model()->rowCount(), rows + 1);
}

void BookmarkListTest::EditsOfTheThreeFieldsAreSavedAndTabMovesBetweenThem() {
  const std::string path = MakeHearing(dir_, "edit.ksf");
  {
    AppShell shell;
    QMTWindowController& w = shell.Window();
    BookmarkListView& list = *w.Bookmarks();
    QVERIFY(shell.Open(path));
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    list.SelectRow(RowAt(list, 2));
    BMNoteText* pub = list.PublicNote();
    pub->setFocus();
    pub->selectAll();
    QTest::keyClicks(pub, "New words");
    QTest::keyClick(pub, Qt::Key_Return);
    QTest::keyClicks(pub, "line two");
    const NotesModel& notes = shell.Doc().Recording()->Notes();
    const NoteRow* row = list.Model()->RowAt(RowAt(list, 2));
    QCOMPARE(row->publNote, std::string("New words\r\nline two"));
    QCOMPARE(list.Model()->index(RowAt(list, 2), BookmarkTableModel::kNote).data().toString(),
             QStringLiteral("New words"));
    QVERIFY(notes.bookmarksModified());

    // Tab to the private note, Shift-Tab back; Tab with Ctrl does nothing.
    QTest::keyClick(pub, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list.PrivateNote()));
    list.PrivateNote()->moveCursor(QTextCursor::End);
    QTest::keyClicks(list.PrivateNote(), " kept");
    QTest::keyClick(list.PrivateNote(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pub));
    QTest::keyClick(pub, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pub));
    QCOMPARE(row->publNote, std::string("New words\r\nline two"));
    list.Speaker()->setFocus();
    list.Speaker()->selectAll();
    QTest::keyClicks(list.Speaker(), "Jones");
    // The docket note's text goes back through its template.
    list.SelectRow(RowAt(list, 4));
    list.PublicNote()->setPlainText(QStringLiteral("Judge: Brown\nNotes: late"));
    // A marker's note cannot be changed.
    list.SelectRow(0);
    QTest::keyClicks(list.PublicNote(), "x");
    QVERIFY(list.Model()->RowAt(0)->publNote.empty());
    // Closing saves.
  }
  EditableRecording saved;
  COneErrInfo err;
  QVERIFY(saved.Open(path, &err));
  const NotesModel& notes = saved.File().Notes();
  bool note = false, docket = false;
  for (const NoteRow& r : notes.rows()) {
    if (r.Kind() == BookmarkKind::Note && r.publNote == "New words\r\nline two") {
      note = true;
      QCOMPARE(r.privNote, std::string("witness notes kept"));
      QCOMPARE(r.speaker, std::string("Jones"));
    }
    if (r.Kind() == BookmarkKind::DocketNote) {
      docket = true;
      QCOMPARE(r.publNote, std::string("Judge: Brown\r\nNotes: late\r\n"));
    }
  }
  QVERIFY(note);
  QVERIFY(docket);
}

void BookmarkListTest::DeleteRepositionNearestDoubleClickAndFollowing() {
  AppShell shell;
  BookmarkListView& list = *shell.Window().Bookmarks();
  Alerts alerts;
  list.SetAlert(alerts.Hook());
  QVERIFY(shell.Open(MakeHearing(dir_, "moves.ksf")));
  Transport& t = shell.Controller().ShellTransport();
  const int rows = list.Model()->rowCount();

  // Delete asks first; Cancel keeps the row.
  list.SelectRow(RowAt(list, 3));
  alerts.answer = 1;
  list.OnBMDel();
  QCOMPARE(alerts.said.last(),
           QStringLiteral("Delete bookmark / Are you sure you want do delete selected bookmark?"));
  QCOMPARE(list.Model()->rowCount(), rows);
  alerts.answer = 0;
  list.OnBMDel();
  QCOMPARE(list.Model()->rowCount(), rows - 1);
  QCOMPARE(RowAt(list, 3), -1);
  // A marker is not deleted, whatever the menu says.
  list.SelectRow(0);
  list.OnBMDel();
  QCOMPARE(list.Model()->rowCount(), rows - 1);

  // Reposition: refused into the seal area, else moved and kept selected.
  list.SelectRow(RowAt(list, 12));
  const std::uint32_t id = list.Model()->RowAt(RowAt(list, 12))->id;
  t.SeekTo(9.5);
  list.OnBMRepos();
  QCOMPARE(
      alerts.said.last(),
      QStringLiteral("Reposition bookmark / You cannot reposition a bookmark to a seal area."));
  t.SeekTo(1.0);
  list.OnBMRepos();
  QCOMPARE(RowAt(list, 12), -1);
  QCOMPARE(list.Model()->RowAt(*list.SelectedRow())->id, id);
  QCOMPARE(*list.SelectedRow(), RowAt(list, 1));

  // The nearest bookmark to the position; a double click seeks to a row.
  t.SeekTo(4.4);
  list.OnBMFind();
  QCOMPARE(*list.SelectedRow(), RowAt(list, 4));
  list.OnBMDoubleClick(RowAt(list, 5));
  QVERIFY(std::abs(shell.Doc().PositionSeconds() - 5.0) < 0.01);

  // Following playback: off until asked; then the row at the position.
  QVERIFY(!shell.Settings().IsOn("BMScroll"));
  list.OnBMAutoScroll();
  QVERIFY(shell.Settings().IsOn("BMScroll"));
  QCOMPARE(*list.SelectedRow(), RowAt(list, 5));
  list.ScrollBMForPos(2.2);
  QCOMPARE(*list.SelectedRow(), RowAt(list, 2));
  list.ScrollBMForPos(11.0);
  QCOMPARE(*list.SelectedRow(), RowAt(list, 10));  // the end seal marker
  list.OnBMAutoScroll();
  QVERIFY(!shell.Settings().IsOn("BMScroll"));
}

void BookmarkListTest::ColoursFromThePopupAndThePicker() {
  AppShell shell;
  BookmarkListView& list = *shell.Window().Bookmarks();
  QVERIFY(shell.Open(MakeHearing(dir_, "colours.ksf")));
  const NotesModel& notes = shell.Doc().Recording()->Notes();
  // Selecting a coloured row takes its colour for the next colouring.
  list.SelectRow(RowAt(list, 12));
  QVERIFY(shell.Settings().IsOn("UseBmColor"));
  QCOMPARE(shell.Settings().Int("BmColor"), 0x0000FF);
  QCOMPARE(list.ColorPopup()->currentIndex(), 1);

  list.SelectRow(RowAt(list, 2));
  QCOMPARE(list.ColorPopup()->currentIndex(), 0);
  const std::uint32_t id = list.Model()->RowAt(RowAt(list, 2))->id;
  list.OnColorPopup(1);
  QVERIFY(list.ColorPicker() != nullptr);
  list.ColorPicker()->setCurrentColor(QColor(0, 128, 255));
  QCOMPARE(*notes.Color(id), 0xFF8000);
  QCOMPARE(shell.Settings().Int("BmColor"), 0xFF8000);
  // "None" takes the colour away; the well gives it again.
  list.OnColorPopup(0);
  QCOMPARE(*notes.Color(id), -1);
  QVERIFY(!shell.Settings().IsOn("UseBmColor"));
  shell.Settings().SetInt("UseBmColor", 1);
  list.ColorClicked();
  QCOMPARE(*notes.Color(id), 0xFF8000);
  list.ColorPicker()->close();
}

void BookmarkListTest::FindWalksTheNotesAndBeepsAtTheEnd() {
  AppShell shell;
  QMTWindowController& w = shell.Window();
  BookmarkListView& list = *w.Bookmarks();
  QVERIFY(shell.Open(MakeHearing(dir_, "find.ksf")));
  w.show();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QSignalSpy beeps(&list, &BookmarkListView::Beeped);
  list.OnBMSearch();
  FindDlg* find = list.Finder();
  QVERIFY(find != nullptr);
  QVERIFY(find->NextButton()->isDefault());
  find->Texts()->setEditText(QStringLiteral("  WITNESS \n"));

  auto selectedText = [&list]() -> QString {
    QWidget* f = QApplication::focusWidget();
    if (f == list.PublicNote()) return list.PublicNote()->textCursor().selectedText();
    if (f == list.PrivateNote()) return list.PrivateNote()->textCursor().selectedText();
    if (f == list.Speaker()) return list.Speaker()->selectedText();
    return {};
  };
  // From the start marker: the note at 2 s (public, then private), then
  // the note at 12 s; the docket note and the markers hold no "witness".
  const double expected[] = {2, 2, 12};
  for (double at : expected) {
    QVERIFY(find->Search(true));
    QCOMPARE(*list.SelectedRow(), RowAt(list, at));
    QCOMPARE(selectedText().toLower(), QStringLiteral("witness"));
  }
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list.PublicNote()));
  QCOMPARE(beeps.count(), 0);
  // The end: a beep, the selection stays, no wrap.
  QVERIFY(!find->Search(true));
  QCOMPARE(beeps.count(), 1);
  QCOMPARE(*list.SelectedRow(), RowAt(list, 12));
  // Previous goes back to the private note of the row at 2 s.
  QVERIFY(find->Search(false));
  QCOMPARE(*list.SelectedRow(), RowAt(list, 2));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list.PrivateNote()));

  // The history: trimmed, most recent first, no repeats; the exact phrase.
  find->Exact()->setChecked(true);
  find->Texts()->setEditText(QStringLiteral("witness answers"));
  find->Search(true);
  find->Texts()->setEditText(QStringLiteral("WITNESS"));
  find->Search(true);
  const auto history = std::as_const(shell.Settings()).Record().Array("FindStr");
  QCOMPARE(history.Count(), std::size_t{2});
  QCOMPARE(history.At(0).Text(), std::string("WITNESS"));
  QCOMPARE(history.At(1).Text(), std::string("witness answers"));
  QVERIFY(shell.Settings().IsOn("FindExactStr"));
  // An empty text only beeps.
  const int before = beeps.count();
  find->Texts()->setEditText(QStringLiteral(" \t"));
  QVERIFY(!find->Search(true));
  QCOMPARE(beeps.count(), before + 1);
  find->close();
}

void BookmarkListTest::ExportWithItsBoxesAndImportABookmarkFile() {
  AppShell shell;
  BookmarkListView& list = *shell.Window().Bookmarks();
  Alerts alerts;
  list.SetAlert(alerts.Hook());
  QVERIFY(shell.Open(MakeHearing(dir_, "exchange.ksf")));

  // The boxes start from "ExpTxtFlags" (File Notes, Position, Notes by
  // default); all six give 4157; the two spare boxes stay hidden.
  shell.Settings().SetInt("ExpTxtFlags", 4129);
  list.OnBMExportTxt();
  ExportDlg* dlg = list.Exporter();
  QVERIFY(dlg != nullptr);
  QCOMPARE(dlg->Flags(), 4129u);
  QVERIFY(!dlg->Box(6)->isVisibleTo(dlg));
  QVERIFY(!dlg->Box(7)->isVisibleTo(dlg));
  QCOMPARE(dlg->Box(0)->text(), QStringLiteral("File Notes"));
  for (std::size_t i = 0; i < 6; ++i) dlg->Box(i)->setChecked(true);
  QCOMPARE(dlg->Flags(), 4157u);
  const std::string out = dir_.File("exchange.txt");
  dlg->Choose(QString::fromStdString(out));
  QCOMPARE(shell.Settings().Int("ExpTxtFlags"), 4157);
  QCOMPARE(alerts.said.last(), QStringLiteral("Export to text file / Export to text file %1 "
                                              "completed successfuly.")
                                   .arg(QString::fromStdString(out)));
  const std::string text = Slurp(out);
  QVERIFY(text.find("File name: " + out + "\r\n") == 0);
  QVERIFY(text.find("    0:03 ~ ") != std::string::npos);
  QVERIFY(text.find("Second line") != std::string::npos);
  // A docket note's line ends with its notes entry.
  QVERIFY(text.find("Judge: Smith Notes:\r\n") != std::string::npos);
  // A file that cannot be written says why.
  QVERIFY(!list.ExportTo(QString::fromStdString(dir_.File("no/such/folder.txt")), 4157));
  QCOMPARE(shell.errors.size(), std::size_t{1});
  QVERIFY(shell.errors.back().startsWith(QStringLiteral("Failed to export to text file: ")));

  // Import: the bookmark file's notes placed by their clocks.
  std::vector<std::uint8_t> bytes;
  std::string error;
  QVERIFY(SynthDescription::BookmarkFile(R"({"version": 20,
      "caseNotes": {"text": "imported notes"},
      "bookmarks": [{"kind": "note", "at": 0, "clock": "2024-03-01 09:00:07",
                     "note": "from the qbk"}]})",
                                         bytes, &error));
  const std::string qbk = dir_.Write("in.qbk", std::string(bytes.begin(), bytes.end()));
  const int rows = list.Model()->rowCount();
  list.SelectRow(RowAt(list, 2));
  list.OnBMImportQBK();
  ImportDlg* import = list.Importer();
  QVERIFY(import != nullptr);
  QVERIFY(!import->ReplaceNotes());
  import->NotesChoice(1)->setChecked(true);
  import->Choose(QString::fromStdString(qbk));
  QCOMPARE(list.Model()->rowCount(), rows + 1);
  // Placed by its clock, 7 s after the start marker's.
  const QModelIndexList placed =
      list.Model()->match(list.Model()->index(0, BookmarkTableModel::kNote), Qt::DisplayRole,
                          QStringLiteral("from the qbk"), 1, Qt::MatchExactly);
  QCOMPARE(placed.size(), 1);
  QCOMPARE(list.Model()->index(placed.front().row(), BookmarkTableModel::kPos).data().toString(),
           QStringLiteral("0:07"));
  QCOMPARE(*list.SelectedRow(), RowAt(list, 2));  // the selection kept
  QCOMPARE(shell.Doc().Recording()->Container().Notes().noteText, std::string("imported notes"));
  QCOMPARE(
      alerts.said.last(),
      QStringLiteral("Import from QBK file / Import from the QBK file %1 completed successfuly.")
          .arg(QString::fromStdString(qbk)));
  // The same file again adds nothing; a file that is none is refused.
  QVERIFY(list.ImportFrom(QString::fromStdString(qbk), false, false));
  QCOMPARE(list.Model()->rowCount(), rows + 1);
  QVERIFY(
      !list.ImportFrom(QString::fromStdString(dir_.Write("bad.qbk", "FLDRQBKS")), false, false));
  QCOMPARE(shell.errors.back(),
           QStringLiteral("The file cannot be opened. / Failed to open the file or the file has "
                          "an unsupported format."));
}

void BookmarkListTest::CaseNotesAndProperties() {
  const std::string free = MakeHearing(dir_, "free.ksf");
  const std::string fixed = MakeHearing(
      dir_, "fixed.ksf",
      R"("caseNotes": {"text": "comment", "fields": [{"name": "Judge", "value": "Smith"},
                                                   {"name": "Clerk", "value": ""}]})");
  {
    AppShell shell;
    BookmarkListView& list = *shell.Window().Bookmarks();
    QVERIFY(shell.Open(free));
    list.FileNotes();
    NotesDlg* notes = list.FreeNotesWindow();
    QVERIFY(notes != nullptr);
    notes->View()->setPlainText(QStringLiteral("first\nsecond"));
    notes->accept();
    // Saved at once: another reader sees it while the window still runs.
    {
      EditableRecording saved;
      COneErrInfo err;
      QVERIFY(saved.Open(free, &err));
      QCOMPARE(saved.File().Container().Notes().noteText, std::string("first\r\nsecond"));
    }
    QVERIFY(shell.Open(fixed));
    list.FileNotes();
    NotesFixedDlg* fields = list.FixedNotesWindow();
    QVERIFY(fields != nullptr);
    QCOMPARE(fields->FieldCount(), std::size_t{2});
    QCOMPARE(fields->Label(0)->text(), QStringLiteral("Judge:"));
    QCOMPARE(fields->Value(0)->text(), QStringLiteral("Smith"));
    fields->Value(1)->setText(QStringLiteral("Jones"));
    fields->accept();
    {
      EditableRecording saved;
      COneErrInfo err;
      QVERIFY(saved.Open(fixed, &err));
      const CaseNotes& n = saved.File().Container().Notes();
      QCOMPARE(n.fieldValues, (std::vector<std::string>{"Smith", "Jones"}));
      QCOMPARE(n.noteText, std::string("comment"));
    }

    list.FileProp();
    PropDlg* props = list.PropertiesWindow();
    QVERIFY(props != nullptr);
    const QString text = props->Text();
    QVERIFY(text.startsWith(QStringLiteral("General\nFile name:\t\tfixed.ksf\nLocation:\t\t")));
    QVERIFY(text.contains(QStringLiteral("\nDuration:\t\t0:20\n")));
    QVERIFY(text.contains(QStringLiteral("\nAudio\nChannels:\t\t1\n")));
    QVERIFY(!text.contains(QStringLiteral("\nVideo\n")));
    props->close();
  }
}

void BookmarkListTest::AnotherProgramsBookmarkAppearsOnceASaveMergesIt() {
  AppShell shell;
  BookmarkListView& list = *shell.Window().Bookmarks();
  const std::string path = MakeHearing(dir_, "shared.ksf");
  QVERIFY(shell.Open(path));
  const int before = list.Model()->rowCount();

  // Another program adds a bookmark at 12 s and saves.
  {
    EditableRecording other;
    COneErrInfo err;
    QVERIFY(other.Open(path, &err));
    NotesModel& notes = other.File().Notes();
    QVERIFY(notes.AddNote(EditableRecording::PositionAt(other.File(), 12.0)) != 0);
    notes.Sort();
    other.File().RefreshPlan();
    QVERIFY2(other.Save(&err), err.GetText().c_str());
  }
  // The window adds one at 1.5 s; its save merges the other's in.
  shell.Controller().ShellTransport().SeekTo(1.5);
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().PositionSeconds() >= 1.4; }, 5000));
  QVERIFY(shell.Controller().ShellTransport().AddBookmarkHere().id != 0);
  QVERIFY(shell.Controller().PerformDocSave(true));
  QVERIFY(QTest::qWaitFor([&] { return list.Model()->rowCount() == before + 2; }, 5000));
  QVERIFY(RowAt(list, 12.0) >= 0);
}

int RunBookmarkListTests(int argc, char** argv) {
  BookmarkListTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "BookmarkListTest.moc"
