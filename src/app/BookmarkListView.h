#pragma once
// The main window's bookmark side: the list of the recording's bookmarks
// (BookmarkTableModel in a table, "BMView") beside three fields for the
// selected bookmark (speaker, public note, private note), the Add, Delete,
// Reposition and Find buttons, the colour pop-up and well, the context
// menu, and the commands of the Bookmarks menu: adding, deleting and moving
// bookmarks (never into a seal area), jumping to a bookmark, following
// playback ("BMScroll"), colouring, the find window, importing a bookmark
// file, exporting to text, and the case notes and properties windows.
//
// What a field allows follows BookmarkRules::ForSelection. Every edit goes
// through the shell document (Document::EditAnnotations), so the periodic
// save writes it within 10 s while the window runs, and at once when the
// recording is replaced or the window closes; the case notes windows save
// at once.
//
// Alerts go through Alert (a message box unless a test answers them),
// errors through the document controller.
//
// Threads: the main thread.

#include <QColorDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/ExportDlg.h"
#include "app/FindDlg.h"
#include "app/ImportDlg.h"
#include "app/NotesDlg.h"
#include "app/NotesFixedDlg.h"
#include "app/PropDlg.h"
#include "document/ui/FindWalk.h"

class BMNoteText;
class BookmarkTableModel;
class ImageIcons;
class KSFFile;
class QAVDocumentController;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QToolButton;
class Sett;
class UserDefaults;
struct NoteRow;

class BookmarkListView : public QWidget {
  Q_OBJECT

 public:
  // Shows an alert: title, text, button titles (the first is the
  // default); answers the index of the button pressed.
  using Alert =
      std::function<int(const QString& title, const QString& text, const QStringList& buttons)>;

  static constexpr const char* kImportTitle = "Import from QBK file";
  static constexpr const char* kImportDone = "Import from the QBK file %1 completed successfuly.";
  static constexpr const char* kExportTitle = "Export to text file";
  static constexpr const char* kExportDone = "Export to text file %1 completed successfuly.";
  static constexpr const char* kExportFailed = "Failed to export to text file: %1";
  static constexpr const char* kExportLogPrefix = "Exp. to TXT err: ";
  // Grey of a field that cannot be edited.
  static constexpr double kReadOnlyGrey = 0.9;
  static constexpr const char* kSplitKey = "QMTWindow.SplitPos";

  BookmarkListView(QAVDocumentController& controller, ImageIcons& icons, bool clock24,
                   QWidget* parent = nullptr);
  ~BookmarkListView() override;

  // --- The window's hooks ----------------------------------------------------
  // A recording came or went: the list reloads, its first row selected.
  void FileChanged();
  // The rows changed: reload, the selected bookmark kept.
  void UpdateNotesList();
  // The note fields' layout.
  void UpdateNotesView();
  // The position timer while "BMScroll" is on.
  void ScrollBMForPos(double seconds);
  // The Bookmarks menu, and the case notes and properties items for File.
  QMenu* BuildMenu(QWidget* parent);
  void AddFileItems(QMenu* file);
  // Where the divider between the list and the fields stands, kept under
  // kSplitKey between runs (frames may be null).
  void RestoreSplit(const UserDefaults* frames);
  void SaveSplit(UserDefaults* frames) const;

  // --- Commands ----------------------------------------------------------------
  // A note at the position (refused inside a seal area); its id, 0 when
  // none was added.
  std::uint32_t OnBMAdd();
  void OnBMDel();
  void OnBMRepos();
  void OnBMFind();
  void OnBMAutoScroll();
  void OnBMDoubleClick(int row);
  void OnBMPickColor();
  void OnColorPopup(int item);
  void ColorChanged(const QColor& color);
  void ColorClicked();
  void OnBMImportQBK();
  void OnBMExportTxt();
  void OnBMSearch();
  void FileNotes();
  void FileProp();

  // What the import and export panels do once confirmed.
  bool ImportFrom(const QString& path, bool replaceNotes, bool replaceBookmarks);
  bool ExportTo(const QString& path, std::uint32_t flags);

  // --- Selection and the find window's callbacks ---------------------------------
  std::optional<int> SelectedRow() const;
  void SelectRow(int row);
  void ClearSelection();
  // Bits of the fields shown (FindWalk::Field).
  unsigned FormFieldsForFind() const;
  void MakeSelectionForFinder(const FindWalk::Match& match);
  const FindWalk::Source& FindSource() const;
  // A search found nothing or could not start.
  void Beep();

  // --- For tests -------------------------------------------------------------------
  void SetAlert(Alert alert) { alert_ = std::move(alert); }
  QTableView* Table() const { return table_; }
  BookmarkTableModel* Model() const { return model_; }
  QLineEdit* Speaker() const { return speaker_; }
  BMNoteText* PublicNote() const { return publicNote_; }
  BMNoteText* PrivateNote() const { return privateNote_; }
  QPushButton* AddButton() const { return btnAdd_; }
  QPushButton* DeleteButton() const { return btnDel_; }
  QPushButton* ReposButton() const { return btnRepos_; }
  QPushButton* FindButton() const { return btnFind_; }
  QComboBox* ColorPopup() const { return colorPopup_; }
  QToolButton* ColorWell() const { return colorWell_; }
  FindDlg* Finder() const { return findDlg_.get(); }
  ImportDlg* Importer() const { return importDlg_; }
  ExportDlg* Exporter() const { return exportDlg_; }
  NotesDlg* FreeNotesWindow() const { return notesDlg_; }
  NotesFixedDlg* FixedNotesWindow() const { return fixedDlg_; }
  PropDlg* PropertiesWindow() const { return propDlg_; }
  QColorDialog* ColorPicker() const { return colorPicker_; }
  QAction* FollowAction() const { return followAction_; }
  // Menu items by selector ("onBMDel:" ...), null when unknown.
  QAction* MenuAction(const char* selector) const;

 signals:
  void Beeped();

 private:
  class Source;

  KSFFile* File() const;
  bool Writable() const;
  const NoteRow* SelectedNoteRow() const;
  // The selection change: fields, buttons and colour for the selected row.
  void SelectionChanged();
  void Reload(std::optional<std::uint32_t> selectId);
  void SelectId(std::uint32_t id);
  void EnableButtons();
  void ValidateMenu();
  void StoreEdit(int field);
  void ShowColor();
  // Positions of the commands: the window position in seconds.
  double WindowPosition() const;
  int ShowAlert(const QString& title, const QString& text, const QStringList& buttons);
  void Perform(const char* selector, const QObject* sender, const std::function<void()>& run);
  QAction* AddMenuAction(QMenu* menu, const QString& text, const char* selector,
                         void (BookmarkListView::*action)());
  void ShowContextMenu(const QPoint& at);

  QAVDocumentController& controller_;
  Sett& settings_;
  std::unique_ptr<Source> source_;
  BookmarkTableModel* model_ = nullptr;
  QSplitter* split_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* speakerLabel_ = nullptr;
  QLineEdit* speaker_ = nullptr;
  QLabel* publicLabel_ = nullptr;
  BMNoteText* publicNote_ = nullptr;
  QLabel* privateLabel_ = nullptr;
  BMNoteText* privateNote_ = nullptr;
  QPushButton* btnAdd_ = nullptr;
  QPushButton* btnDel_ = nullptr;
  QPushButton* btnRepos_ = nullptr;
  QPushButton* btnFind_ = nullptr;
  QComboBox* colorPopup_ = nullptr;
  QToolButton* colorWell_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* followAction_ = nullptr;
  std::map<std::string, QAction*> actions_;
  std::unique_ptr<FindDlg> findDlg_;
  QPointer<ImportDlg> importDlg_;
  QPointer<ExportDlg> exportDlg_;
  QPointer<NotesDlg> notesDlg_;
  QPointer<NotesFixedDlg> fixedDlg_;
  QPointer<PropDlg> propDlg_;
  QPointer<QColorDialog> colorPicker_;
  Alert alert_;
  std::uint32_t selectedId_ = 0;
  bool updating_ = false;  // fields being filled, not edited
};
