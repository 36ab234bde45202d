/*
 * The bookmark panel of a player window: a table of the open recording's bookmarks beside the
 * selected bookmark's speaker, public note and private note fields, in a splitter whose layout is
 * stored base64-encoded in UserDefaults. Buttons, context menu and the Bookmarks and File menu
 * items all run through Perform for logging, and their actions are kept by selector so
 * ValidateMenu can enable the menu items from the buttons' state. Typing in a field writes
 * straight to NotesModel and refreshes just that row. Add, delete, reposition and import go
 * through Reload, which rebuilds the model and selects again. SelectionChanged fills the fields
 * with updating_ set, so StoreEdit ignores the change signals that filling causes.
 */
#include "app/BookmarkListView.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "KSFCore/exchange/BookmarkImport.h"
#include "KSFCore/exchange/TextExport.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "app/ActionLog.h"
#include "app/BMNoteText.h"
#include "app/BookmarkRowDelegate.h"
#include "app/BookmarkTableModel.h"
#include "app/ExportDlg.h"
#include "app/FindDlg.h"
#include "app/ImportDlg.h"
#include "app/NotesDlg.h"
#include "app/NotesFixedDlg.h"
#include "app/PropDlg.h"
#include "app/QAVDocumentController.h"
#include "document/Document.h"
#include "document/EditableRecording.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "document/ui/BookmarkRules.h"
#include "document/ui/ExportChoices.h"
#include "document/ui/PropertiesText.h"
#include "platform/UserDefaults.h"

namespace {

QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// Editable fields get a white base and read-only ones a grey with kReadOnlyGrey in each channel;
// the text is black in both cases.
void SetFieldLook(QWidget* field, bool editable) {
  const QColor base =
      editable ? QColor(Qt::white)
               : QColor::fromRgbF(BookmarkListView::kReadOnlyGrey, BookmarkListView::kReadOnlyGrey,
                                  BookmarkListView::kReadOnlyGrey);
  // A palette change repolishes and repaints the field: only when it shows.
  if (field->palette().color(QPalette::Base) == base &&
      field->palette().color(QPalette::Text) == QColor(Qt::black)) {
    return;
  }
  QPalette p = field->palette();
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::Text, Qt::black);
  field->setPalette(p);
}

}  // namespace

// The texts the find window searches: what the three fields show.
class BookmarkListView::Source : public FindWalk::Source {
 public:
  // Borrows the table model. The view creates it right after the model, and as a member it is
  // destroyed before the QWidget base deletes the model as a child.
  explicit Source(const BookmarkTableModel& model) : model_(model) {}
  std::size_t Count() const override { return static_cast<std::size_t>(model_.rowCount()); }
  // A row out of range gives id 0, the value the view uses for no bookmark.
  std::uint32_t Id(std::size_t row) const override {
    const NoteRow* r = model_.RowAt(static_cast<int>(row));
    return r == nullptr ? 0 : r->id;
  }
  // Returns the same converted text SelectionChanged puts in the fields, so match offsets found in
  // it line up with the field contents.
  std::string Text(std::size_t row, FindWalk::Field field) const override {
    const NoteRow* r = model_.RowAt(static_cast<int>(row));
    if (r == nullptr) return {};
    switch (field) {
      case FindWalk::kSpeaker:
        return r->speaker;
      case FindWalk::kPublicNote:
        return BookmarkRules::ToView(model_.Notes()->DisplayedPublicNote(*r));
      case FindWalk::kPrivateNote:
        return BookmarkRules::ToView(r->privNote);
    }
    return {};
  }

 private:
  const BookmarkTableModel& model_;
};

BookmarkListView::BookmarkListView(QAVDocumentController& controller, ImageIcons& icons,
                                   bool clock24, QWidget* parent)
    : QWidget(parent), controller_(controller), settings_(controller.Settings()) {
  setObjectName(QStringLiteral("BookmarkListView"));
  // The model is a Qt child of the view; source_ below reads from it.
  model_ = new BookmarkTableModel(icons, clock24, this);
  source_ = std::make_unique<Source>(*model_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName(QStringLiteral("SplitPos"));
  // Panes cannot be dragged shut; the minimum widths set below (260 and 160) bound the divider.
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(3);

  // The list with its buttons.
  auto* listPane = new QWidget(split_);
  listPane->setMinimumWidth(260);
  auto* listColumn = new QVBoxLayout(listPane);
  listColumn->setContentsMargins(0, 0, 4, 0);
  table_ = new QTableView(listPane);
  table_->setObjectName(QStringLiteral("BMView"));
  table_->setModel(model_);
  table_->setItemDelegate(new BookmarkRowDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setIconSize(QSize(16, 16));
  table_->verticalHeader()->hide();
  // Fixed row heights and column widths: a list of thousands of rows
  // never measures them all.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A fixed row height of the font height plus 6 pixels.
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(false);
  // The note column takes whatever width the time and position columns leave.
  table_->horizontalHeader()->setSectionResizeMode(BookmarkTableModel::kNote, QHeaderView::Stretch);
  // Both fixed columns are sized from a sample of their widest text plus padding, so measuring
  // does not depend on the data.
  table_->setColumnWidth(BookmarkTableModel::kTime,
                         fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 PM")) + 34);
  table_->setColumnWidth(BookmarkTableModel::kPos,
                         fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 16);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  listColumn->addWidget(table_, 1);

  auto* buttons = new QHBoxLayout;
  // Each button with an action runs it through Perform under its selector, which is used for
  // logging. A null action leaves the button unconnected.
  auto makeButton = [this, listPane, buttons](const char* name, const QString& text,
                                              const char* selector,
                                              void (BookmarkListView::*action)()) {
    auto* b = new QPushButton(text, listPane);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    if (action != nullptr) {
      connect(b, &QPushButton::clicked, this, [this, b, selector, action] {
        Perform(selector, b, [this, action] { (this->*action)(); });
      });
    }
    buttons->addWidget(b);
    return b;
  };
  // Add is wired separately because OnBMAdd returns the new id and does not fit the void
  // member-function type makeButton takes.
  btnAdd_ = makeButton("btnBMAdd", tr("Add"), "onBMAdd:", nullptr);
  connect(btnAdd_, &QPushButton::clicked, this,
          [this] { Perform("onBMAdd:", btnAdd_, [this] { OnBMAdd(); }); });
  btnDel_ = makeButton("btnBMDel", tr("Delete"), "onBMDel:", &BookmarkListView::OnBMDel);
  btnRepos_ =
      makeButton("btnBMRepos", tr("Reposition"), "onBMRepos:", &BookmarkListView::OnBMRepos);
  btnFind_ = makeButton("btnBMFind", tr("Nearest"), "onBMFind:", &BookmarkListView::OnBMFind);
  btnFind_->setToolTip(tr("Select the bookmark nearest to the position"));
  buttons->addStretch(1);
  colorPopup_ = new QComboBox(listPane);
  colorPopup_->setObjectName(QStringLiteral("colorPopup"));
  colorPopup_->addItem(tr("No colour"));
  colorPopup_->addItem(tr("Colour..."));
  colorPopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated fires only on a user's choice, so ShowColor setting the index programmatically does
  // not reopen the picker.
  connect(colorPopup_, &QComboBox::activated, this, [this](int item) {
    Perform("onColorPopup:", colorPopup_, [this, item] { OnColorPopup(item); });
  });
  colorWell_ = new QToolButton(listPane);
  colorWell_->setObjectName(QStringLiteral("colorWell"));
  colorWell_->setToolTip(tr("Colour the selected bookmark"));
  colorWell_->setFixedSize(28, 22);
  // Clicking the swatch applies the current colour setting to the selected bookmark.
  connect(colorWell_, &QToolButton::clicked, this,
          [this] { Perform("colorClicked:", colorWell_, [this] { ColorClicked(); }); });
  buttons->addWidget(colorPopup_);
  buttons->addWidget(colorWell_);
  listColumn->addLayout(buttons);

  // The fields of the selected bookmark.
  auto* notesPane = new QWidget(split_);
  notesPane->setMinimumWidth(160);
  auto* notesColumn = new QVBoxLayout(notesPane);
  notesColumn->setContentsMargins(4, 0, 0, 0);
  speakerLabel_ = new QLabel(tr("Speaker:"), notesPane);
  speaker_ = new QLineEdit(notesPane);
  speaker_->setObjectName(QStringLiteral("speakerField"));
  speakerLabel_->setBuddy(speaker_);
  publicLabel_ = new QLabel(tr("Note:"), notesPane);
  publicNote_ = new BMNoteText(notesPane);
  publicNote_->setObjectName(QStringLiteral("publicNoteView"));
  publicLabel_->setBuddy(publicNote_);
  privateLabel_ = new QLabel(tr("Private note:"), notesPane);
  privateNote_ = new BMNoteText(notesPane);
  privateNote_->setObjectName(QStringLiteral("privateNoteView"));
  privateLabel_->setBuddy(privateNote_);
  notesColumn->addWidget(speakerLabel_);
  notesColumn->addWidget(speaker_);
  notesColumn->addWidget(publicLabel_);
  notesColumn->addWidget(publicNote_, 2);
  notesColumn->addWidget(privateLabel_);
  notesColumn->addWidget(privateNote_, 1);
  // This order is the one BMNoteText's Tab and Shift-Tab follow through focusNextPrevChild.
  setTabOrder(speaker_, publicNote_);
  setTabOrder(publicNote_, privateNote_);
  // textEdited fires only for typing. The note views' textChanged also fires on setPlainText, and
  // StoreEdit drops those signals through updating_.
  connect(speaker_, &QLineEdit::textEdited, this, [this] { StoreEdit(FindWalk::kSpeaker); });
  connect(publicNote_, &QPlainTextEdit::textChanged, this,
          [this] { StoreEdit(FindWalk::kPublicNote); });
  connect(privateNote_, &QPlainTextEdit::textChanged, this,
          [this] { StoreEdit(FindWalk::kPrivateNote); });

  split_->addWidget(listPane);
  split_->addWidget(notesPane);
  // A black divider, drawn by its palette: a style sheet here would reach
  // the fields and undo their grey.
  if (QSplitterHandle* handle = split_->handle(1)) {
    QPalette p = handle->palette();
    p.setColor(QPalette::Window, Qt::black);
    handle->setPalette(p);
    handle->setAutoFillBackground(true);
  }
  // Extra width is shared 3:2 between the list and the fields.
  split_->setStretchFactor(0, 3);
  split_->setStretchFactor(1, 2);
  outer->addWidget(split_);

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    Perform("onBMDoubleClick:", table_, [this, index] { OnBMDoubleClick(index.row()); });
  });
  connect(table_, &QTableView::customContextMenuRequested, this,
          &BookmarkListView::ShowContextMenu);

  // Context items use selectors ending in "ctx" so they are stored apart from the Bookmarks menu
  // items, yet AddMenuAction logs them under the same name.
  contextMenu_ = new QMenu(this);
  AddMenuAction(contextMenu_, tr("Add Bookmark"), "onBMAdd:ctx", nullptr);
  AddMenuAction(contextMenu_, tr("Delete Bookmark"), "onBMDel:ctx", &BookmarkListView::OnBMDel);
  AddMenuAction(contextMenu_, tr("Reposition Bookmark"), "onBMRepos:ctx",
                &BookmarkListView::OnBMRepos);
  contextMenu_->addSeparator();
  AddMenuAction(contextMenu_, tr("Colour..."), "onBMPickColor:ctx", nullptr);
  connect(contextMenu_, &QMenu::aboutToShow, this, &BookmarkListView::ValidateMenu);

  // Runs last because SelectionChanged and EnableButtons touch every field and button created
  // above. The menus do not exist yet, and MenuAction then returns nullptr.
  UpdateNotesView();
  SelectionChanged();
  EnableButtons();
}

BookmarkListView::~BookmarkListView() = default;

// The logged name is the selector cut after its first colon. For example, "onBMDel:ctx" is logged
// as "onBMDel:" but stored under "onBMDel:ctx". A later action with the same selector replaces the
// earlier one in actions_.
QAction* BookmarkListView::AddMenuAction(QMenu* menu, const QString& text, const char* selector,
                                         void (BookmarkListView::*action)()) {
  QAction* a = menu->addAction(text);
  a->setObjectName(QString::fromLatin1(selector));
  std::string name = selector;
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
    name.resize(colon + 1);
  }
  // Without an action, only the Add and Pick Colour selectors get a handler; any other selector
  // stays unconnected.
  if (action == nullptr) {
    // The commands that answer something or open a pop-up.
    if (name == "onBMAdd:") {
      connect(a, &QAction::triggered, this,
              [this, a] { Perform("onBMAdd:", a, [this] { OnBMAdd(); }); });
    } else if (name == "onBMPickColor:") {
      connect(a, &QAction::triggered, this, [this, a] {
        Perform("onBMPickColor:", a, [this] {
          // First loads the selected bookmark's colour into the settings, then opens the picker on
          // it, as choosing "Colour..." in the popup does.
          OnBMPickColor();
          OnColorPopup(1);
        });
      });
    }
  } else {
    // A copy of the cut name lives in the lambda, because name is local to this call.
    const std::string logged = name;
    connect(a, &QAction::triggered, this, [this, a, logged, action] {
      Perform(logged.c_str(), a, [this, action] { (this->*action)(); });
    });
  }
  actions_[selector] = a;
  return a;
}

QMenu* BookmarkListView::BuildMenu(QWidget* parent) {
  // The menu belongs to the caller's parent. Its items are validated now and again each time it
  // opens.
  menu_ = new QMenu(tr("&Bookmarks"), parent);
  AddMenuAction(menu_, tr("&Delete Bookmark"), "onBMDel:", &BookmarkListView::OnBMDel);
  AddMenuAction(menu_, tr("&Reposition Bookmark Here"), "onBMRepos:", &BookmarkListView::OnBMRepos)
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  AddMenuAction(menu_, tr("Go to &Nearest Bookmark"), "onBMFind:", &BookmarkListView::OnBMFind)
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  followAction_ = AddMenuAction(menu_, tr("Follow &Playback"),
                                "onBMAutoScroll:", &BookmarkListView::OnBMAutoScroll);
  // The check mark mirrors the "BMScroll" setting; ValidateMenu and OnBMAutoScroll keep the two in
  // step.
  followAction_->setCheckable(true);
  AddMenuAction(menu_, tr("&Colour..."), "onBMPickColor:", nullptr);
  menu_->addSeparator();
  AddMenuAction(menu_, tr("&Find in Notes..."), "onBMSearch:", &BookmarkListView::OnBMSearch)
      ->setShortcut(QKeySequence::Find);
  menu_->addSeparator();
  AddMenuAction(menu_, tr("&Import from Bookmark File..."),
                "onBMImportQBK:", &BookmarkListView::OnBMImportQBK);
  AddMenuAction(menu_, tr("&Export to Text File..."),
                "onBMExportTxt:", &BookmarkListView::OnBMExportTxt)
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  connect(menu_, &QMenu::aboutToShow, this, &BookmarkListView::ValidateMenu);
  ValidateMenu();
  return menu_;
}

void BookmarkListView::AddFileItems(QMenu* file) {
  // These items go into the window's File menu, so that menu validates them when it opens as well.
  AddMenuAction(file, tr("Case &Notes..."), "fileNotes:", &BookmarkListView::FileNotes);
  AddMenuAction(file, tr("&Properties..."), "fileProp:", &BookmarkListView::FileProp)
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  connect(file, &QMenu::aboutToShow, this, &BookmarkListView::ValidateMenu);
}

// Does nothing without a store. If the stored text does not decode to a valid splitter state,
// QSplitter keeps its current layout.
void BookmarkListView::RestoreSplit(const UserDefaults* frames) {
  if (frames == nullptr) return;
  if (const std::optional<std::string> state = frames->Get(kSplitKey)) {
    split_->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(*state)));
  }
}

void BookmarkListView::SaveSplit(UserDefaults* frames) const {
  if (frames != nullptr) frames->Set(kSplitKey, split_->saveState().toBase64().toStdString());
}

// Returns nullptr for a selector never added, so ValidateMenu can run before BuildMenu or
// AddFileItems.
QAction* BookmarkListView::MenuAction(const char* selector) const {
  const auto it = actions_.find(selector);
  return it == actions_.end() ? nullptr : it->second;
}

// Add, Delete and Reposition follow their buttons' enabled state, so callers must set the buttons
// first, as EnableButtons and SelectionChanged do. Finding needs rows, import needs a writable
// file, and the rest need an open file.
void BookmarkListView::ValidateMenu() {
  const bool open = File() != nullptr;
  const bool rows = model_->rowCount() > 0;
  const bool selected = SelectedNoteRow() != nullptr;
  auto set = [this](const char* selector, bool enabled) {
    if (QAction* a = MenuAction(selector)) a->setEnabled(enabled);
  };
  // Covers both the menu and context copies, e.g. "onBMDel:" and "onBMDel:ctx".
  for (const char* suffix : {"", "ctx"}) {
    const std::string s(suffix);
    set(("onBMAdd:" + s).c_str(), btnAdd_->isEnabled());
    set(("onBMDel:" + s).c_str(), btnDel_->isEnabled());
    set(("onBMRepos:" + s).c_str(), btnRepos_->isEnabled());
    set(("onBMPickColor:" + s).c_str(), Writable() && selected);
  }
  set("onBMFind:", rows);
  set("onBMAutoScroll:", open);
  set("onBMSearch:", rows);
  set("onBMImportQBK:", Writable());
  set("onBMExportTxt:", open);
  set("fileNotes:", open);
  set("fileProp:", open);
  if (followAction_ != nullptr) followAction_->setChecked(settings_.IsOn("BMScroll"));
}

void BookmarkListView::Perform(const char* selector, const QObject* sender,
                               const std::function<void()>& run) {
  // Hands the command to ActionLog as a callable that always reports success, with the view and
  // sender for the log.
  ActionLog::Perform(selector, this, sender, [&run] {
    run();
    return true;
  });
}

// ---------------------------------------------------------------------------
// State

KSFFile* BookmarkListView::File() const {
  // nullptr while no file is open; most commands test this first and then do nothing.
  Document& doc = controller_.Shell();
  return doc.IsFileOpened() ? doc.Recording() : nullptr;
}

bool BookmarkListView::Writable() const {
  const KSFFile* file = File();
  // Gates Add, colouring, import and every field edit.
  return file != nullptr && !file->IsReadOnly();
}

double BookmarkListView::WindowPosition() const {
  // A negative position is clamped, e.g. -0.5 becomes 0.
  return std::max(0.0, controller_.Shell().PositionSeconds());
}

std::optional<int> BookmarkListView::SelectedRow() const {
  // Single selection leaves at most one row, so the first is the selected one.
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return rows.front().row();
}

const NoteRow* BookmarkListView::SelectedNoteRow() const {
  const std::optional<int> row = SelectedRow();
  return row ? model_->RowAt(*row) : nullptr;
}

void BookmarkListView::SelectRow(int row) {
  // Any row out of range, such as -1 or the row count, clears the selection instead.
  if (row < 0 || row >= model_->rowCount()) {
    ClearSelection();
    return;
  }
  // Choosing the already selected row emits no selectionChanged, so the fields are then refreshed
  // by hand below.
  const bool again = SelectedRow() == std::optional<int>(row);
  const QModelIndex index = model_->index(row, 0);
  table_->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table_->scrollTo(index);
  // A row selected again still runs the selection change.
  if (again) SelectionChanged();
}

void BookmarkListView::ClearSelection() {
  table_->selectionModel()->clearSelection();
  SelectionChanged();
}

void BookmarkListView::SelectId(std::uint32_t id) {
  if (const std::optional<int> row = model_->RowOf(id)) {
    SelectRow(*row);
  } else {
    ClearSelection();
  }
}

// Restores a selection after the model is rebuilt. A given id is found again wherever sorting
// moved it, and it is cleared if that bookmark is gone. Otherwise the old row index is kept,
// clamped to the new count.
void BookmarkListView::Reload(std::optional<std::uint32_t> selectId) {
  const std::optional<int> before = SelectedRow();
  {
    // Selection signals stay blocked during the rebuild, so the fields are filled only once the
    // new row is chosen.
    const QSignalBlocker block(table_->selectionModel());
    model_->Reload();
  }
  if (selectId) {
    SelectId(*selectId);
  } else if (before && model_->rowCount() > 0) {
    // The same place stays selected (the next row after a deletion).
    SelectRow(std::min(*before, model_->rowCount() - 1));
  } else {
    ClearSelection();
  }
  EnableButtons();
}

// Delete and Reposition are left to SelectionChanged because they depend on the selected
// bookmark's kind.
void BookmarkListView::EnableButtons() {
  const bool rows = model_->rowCount() > 0;
  btnAdd_->setEnabled(Writable());
  btnFind_->setEnabled(rows);
  colorPopup_->setEnabled(Writable());
  colorWell_->setEnabled(Writable());
  ValidateMenu();
}

void BookmarkListView::SelectionChanged() {
  const NoteRow* row = SelectedNoteRow();
  const bool writable = Writable();
  // BookmarkRules decides from the bookmark's kind and the file's writability what can be edited
  // or deleted. With no row it decides for an empty selection.
  const BookmarkRules::Fields f = BookmarkRules::ForSelection(
      row != nullptr ? std::optional<BookmarkKind>(row->Kind()) : std::nullopt, writable);
  // Kept set while the fields are filled, so their change signals do not write back through
  // StoreEdit.
  updating_ = true;
  selectedId_ = row != nullptr ? row->id : 0;
  if (row == nullptr) {
    speaker_->clear();
    publicNote_->clear();
    privateNote_->clear();
  } else {
    // Setting the texts also drops the views' undo steps.
    speaker_->setText(FromStd(row->speaker));
    publicNote_->setPlainText(
        FromStd(BookmarkRules::ToView(model_->Notes()->DisplayedPublicNote(*row))));
    privateNote_->setPlainText(FromStd(BookmarkRules::ToView(row->privNote)));
  }
  // The speaker follows the private note's editability, not the public note's.
  speaker_->setEnabled(!f.empty);
  speaker_->setReadOnly(!f.privateEditable);
  SetFieldLook(speaker_, f.privateEditable);
  publicNote_->setReadOnly(!f.publicEditable);
  SetFieldLook(publicNote_, f.publicEditable);
  privateNote_->setReadOnly(!f.privateEditable);
  SetFieldLook(privateNote_, f.privateEditable);
  btnDel_->setEnabled(f.canDelete);
  btnRepos_->setEnabled(f.canDelete);
  updating_ = false;
  // Copies the selected bookmark's colour into the colour settings and swatch.
  OnBMPickColor();
  ValidateMenu();
}

// field is a FindWalk field; any value other than speaker or public note writes the private note.
// Edits are dropped while filling, with no bookmark selected, or on a read-only file.
void BookmarkListView::StoreEdit(int field) {
  if (updating_ || selectedId_ == 0 || !Writable()) return;
  Document& doc = controller_.Shell();
  bool changed = false;
  {
    // The edit lives only within this block, and the row is redrawn after it ends.
    Document::AnnotationEdit edit = doc.EditAnnotations();
    NotesModel& notes = edit.Notes();
    switch (field) {
      case FindWalk::kSpeaker:
        changed = notes.SetSpeaker(selectedId_, speaker_->text().toStdString());
        break;
      case FindWalk::kPublicNote:
        changed = notes.SetPublicNote(
            selectedId_, BookmarkRules::FromView(publicNote_->toPlainText().toStdString()));
        break;
      default:
        changed = notes.SetPrivateNote(
            selectedId_, BookmarkRules::FromView(privateNote_->toPlainText().toStdString()));
        break;
    }
  }
  // Only a real change redraws the row, so typing that leaves the text unchanged costs nothing.
  if (changed) {
    if (const std::optional<int> row = model_->RowOf(selectedId_)) model_->RowChanged(*row);
  }
}

// ---------------------------------------------------------------------------
// The window's hooks

void BookmarkListView::FileChanged() {
  KSFFile* file = File();
  // With no file, the find window is dropped along with its matches.
  if (file == nullptr) findDlg_.reset();
  {
    const QSignalBlocker block(table_->selectionModel());
    model_->SetNotes(file != nullptr ? &file->Notes() : nullptr);
  }
  // Cleared before selecting, so no edit can reach an id from the previous file.
  selectedId_ = 0;
  if (model_->rowCount() > 0) {
    SelectRow(0);
  } else {
    ClearSelection();
  }
  // A find window that is still open starts over on the new file's bookmarks.
  if (findDlg_) findDlg_->Restart();
  EnableButtons();
}

void BookmarkListView::UpdateNotesList() {
  // Keeps the same bookmark selected by id, not by position.
  Reload(selectedId_ != 0 ? std::optional<std::uint32_t>(selectedId_) : std::nullopt);
}

void BookmarkListView::UpdateNotesView() {
  // All three fields are shown: the speaker and the private note are
  // edited here as the public note is.
  for (QWidget* w : std::initializer_list<QWidget*>{speakerLabel_, speaker_, publicLabel_,
                                                    publicNote_, privateLabel_, privateNote_}) {
    w->show();
  }
}

// Keeps the current selection when the file has no bookmarks or when BookmarkRules::FollowTarget
// gives no target.
void BookmarkListView::ScrollBMForPos(double seconds) {
  const KSFFile* file = File();
  if (file == nullptr || model_->rowCount() == 0) return;
  // Typing in a field keeps its bookmark selected: following playback
  // would carry the next keys into another bookmark.
  QWidget* focus = QApplication::focusWidget();
  if (focus == speaker_ || focus == publicNote_ || focus == privateNote_) return;
  const std::optional<int> selected = SelectedRow();
  const std::optional<std::size_t> target = BookmarkRules::FollowTarget(
      file->Notes(),
      selected ? std::optional<std::size_t>(static_cast<std::size_t>(*selected)) : std::nullopt,
      seconds);
  if (target) SelectRow(static_cast<int>(*target));
}

// ---------------------------------------------------------------------------
// Commands

int BookmarkListView::ShowAlert(const QString& title, const QString& text,
                                const QStringList& buttons) {
  // Every alert is logged. A test hook in alert_, when set, replaces the box. The result is the
  // index of the button clicked, with the first as the default. Any other outcome gives the last
  // index, so for Delete/Cancel closing the box reads as 1 (cancel). An empty button list gives
  // -1.
  RMDMac::Instance().Printf(0, "Alert: %s / %s", title.toUtf8().constData(),
                            text.toUtf8().constData());
  if (alert_) return alert_(title, text, buttons);
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, window());
  std::vector<QAbstractButton*> made;
  for (int i = 0; i < buttons.size(); ++i) {
    made.push_back(
        box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  }
  if (!made.empty()) box.setDefaultButton(static_cast<QPushButton*>(made.front()));
  box.exec();
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (box.clickedButton() == made[i]) return static_cast<int>(i);
  }
  return static_cast<int>(made.size()) - 1;
}

// Returns the new bookmark's id, or 0 when refused. It checks the Add button, so menu and context
// calls obey the same rule.
std::uint32_t BookmarkListView::OnBMAdd() {
  if (!btnAdd_->isEnabled()) return 0;
  const Transport::Added added = controller_.ShellTransport().AddBookmarkHere();
  if (added.id == 0) {
    // The seal refusal gets its fixed title and text; any other refusal text is shown as given.
    const bool seal = added.refusal == Transport::kTextAddSeal;
    ShowAlert(seal ? tr(BookmarkRules::kAddTitle) : tr("Add bookmark"),
              seal ? tr(BookmarkRules::kAddSeal) : FromStd(added.refusal), {tr("OK")});
    return 0;
  }
  Reload(added.id);
  if (const std::optional<int> row = SelectedRow()) table_->scrollTo(model_->index(*row, 0));
  // Focus moves to the public note so a note can be typed straight away.
  publicNote_->setFocus(Qt::OtherFocusReason);
  return added.id;
}

void BookmarkListView::OnBMDel() {
  const NoteRow* row = SelectedNoteRow();
  if (row == nullptr || !btnDel_->isEnabled()) return;
  // The id is copied before the modal alert, which runs its own event loop.
  const std::uint32_t id = row->id;
  if (ShowAlert(tr(BookmarkRules::kDeleteTitle), tr(BookmarkRules::kDeleteText),
                {tr("Delete"), tr("Cancel")}) != 0) {
    return;
  }
  {
    Document::AnnotationEdit edit = controller_.Shell().EditAnnotations();
    // Deleted by id inside an edit. The Reload that follows keeps the row index, which selects the
    // next bookmark.
    edit.Notes().Delete({id});
  }
  Reload(std::nullopt);
}

void BookmarkListView::OnBMRepos() {
  const NoteRow* row = SelectedNoteRow();
  KSFFile* file = File();
  if (row == nullptr || file == nullptr || !btnRepos_->isEnabled()) return;
  const std::uint32_t id = row->id;
  const double seconds = WindowPosition();
  // Refuses a position BookmarkRules rules out for this file, with the fixed seal message.
  if (!BookmarkRules::PlacementAllowed(*file, seconds)) {
    ShowAlert(tr(BookmarkRules::kReposTitle), tr(BookmarkRules::kReposSeal), {tr("OK")});
    return;
  }
  {
    Document::AnnotationEdit edit = controller_.Shell().EditAnnotations();
    // The list is sorted again only if the move happened. Reload(id) then finds the bookmark at
    // its new place.
    if (edit.Notes().Move(id, EditableRecording::PositionAt(*file, seconds), 0)) {
      edit.Notes().Sort();
    }
  }
  Reload(id);
}

void BookmarkListView::OnBMFind() {
  const KSFFile* file = File();
  if (file == nullptr) return;
  // An id of 0 means no bookmark qualified, and the selection is then left as it is.
  const std::uint32_t id = file->Notes().NearestVisible(WindowPosition());
  if (id != 0) SelectId(id);
}

void BookmarkListView::OnBMAutoScroll() {
  // When the setting was never stored, the first toggle turns following on.
  if (!settings_.Has("BMScroll")) {
    settings_.SetInt("BMScroll", 1);
  } else {
    settings_.SetInt("BMScroll", settings_.IsOn("BMScroll") ? 0 : 1);
  }
  if (followAction_ != nullptr) followAction_->setChecked(settings_.IsOn("BMScroll"));
  // Turning it on jumps the selection to the current position at once.
  if (settings_.IsOn("BMScroll")) ScrollBMForPos(WindowPosition());
}

void BookmarkListView::OnBMDoubleClick(int row) {
  const NoteRow* r = model_->RowAt(row);
  if (r == nullptr) return;
  // Rounded to milliseconds before seeking, e.g. 12.34567 becomes 12346.7, then 12347, then
  // 12.347.
  const double seconds = std::round(model_->Notes()->SecondsOf(*r) * 1000.0) / 1000.0;
  controller_.ShellTransport().SeekTo(seconds);
}

void BookmarkListView::ShowColor() {
  // With colouring off, the swatch shows the window background.
  QColor color = palette().color(QPalette::Window);
  if (settings_.IsOn("UseBmColor")) {
    int r = 0, g = 0, b = 0;
    BookmarkRules::Components(settings_.Int("BmColor"), r, g, b);
    color = QColor(r, g, b);
  }
  QPixmap swatch(20, 14);
  swatch.fill(color);
  colorWell_->setIcon(QIcon(swatch));
  colorWell_->setIconSize(swatch.size());
  const QSignalBlocker block(colorPopup_);
  colorPopup_->setCurrentIndex(settings_.IsOn("UseBmColor") ? 1 : 0);
}

void BookmarkListView::OnBMPickColor() {
  // A bookmark colour of -1 means none and turns colouring off. With no selection, the settings
  // are left alone.
  if (const NoteRow* row = SelectedNoteRow()) {
    if (row->color != -1) {
      settings_.SetInt("UseBmColor", 1);
      settings_.SetInt("BmColor", row->color);
    } else {
      settings_.SetInt("UseBmColor", 0);
    }
  }
  ShowColor();
}

void BookmarkListView::OnColorPopup(int item) {
  // "No colour" turns colouring off and clears the selected bookmark's colour through ColorClicked
  // with -1.
  if (item == 0) {
    settings_.SetInt("UseBmColor", 0);
    ShowColor();
    ColorClicked();
    return;
  }
  // "Colour..." only turns colouring on. The bookmark changes once a colour is picked in the
  // dialog.
  settings_.SetInt("UseBmColor", 1);
  ShowColor();
  if (!colorPicker_) {
    colorPicker_ = new QColorDialog(this);
    colorPicker_->setObjectName(QStringLiteral("colorPicker"));
    colorPicker_->setAttribute(Qt::WA_DeleteOnClose);
    connect(colorPicker_, &QColorDialog::currentColorChanged, this,
            &BookmarkListView::ColorChanged);
    connect(colorPicker_, &QColorDialog::colorSelected, this, &BookmarkListView::ColorChanged);
  }
  int r = 0, g = 0, b = 0;
  BookmarkRules::Components(settings_.Int("BmColor"), r, g, b);
  {
    // Blocked so that opening the picker on the stored colour does not recolour the bookmark
    // through ColorChanged.
    const QSignalBlocker block(colorPicker_);
    colorPicker_->setCurrentColor(QColor(r, g, b));
  }
  colorPicker_->show();
  colorPicker_->raise();
}

// Connected to both currentColorChanged and colorSelected, so the selected bookmark is recoloured
// live while the user browses the picker. Invalid colours are ignored.
void BookmarkListView::ColorChanged(const QColor& color) {
  if (!color.isValid()) return;
  settings_.SetInt("BmColor", BookmarkRules::ColorOf(color.redF(), color.greenF(), color.blueF()));
  settings_.SetInt("UseBmColor", 1);
  ShowColor();
  ColorClicked();
}

void BookmarkListView::ColorClicked() {
  if (!Writable() || selectedId_ == 0) return;
  // -1 clears the bookmark's colour when colouring is off.
  const std::int32_t color = settings_.IsOn("UseBmColor") ? settings_.Int("BmColor") : -1;
  bool changed = false;
  {
    Document::AnnotationEdit edit = controller_.Shell().EditAnnotations();
    changed = edit.Notes().SetColor(selectedId_, color);
  }
  if (changed) {
    if (const std::optional<int> row = model_->RowOf(selectedId_)) model_->RowChanged(*row);
  }
}

void BookmarkListView::OnBMImportQBK() {
  if (!Writable()) return;
  // Only one import dialog at a time; a second request raises it.
  if (importDlg_) {
    importDlg_->raise();
    return;
  }
  importDlg_ = new ImportDlg(FromStd(settings_.Text("LastFoldName")), window());
  importDlg_->setAttribute(Qt::WA_DeleteOnClose);
  connect(importDlg_, &QDialog::accepted, this, [this] {
    const QString path = importDlg_->SelectedFile();
    // The chosen file's folder becomes the starting folder for the next import or export.
    settings_.SetText("LastFoldName", QFileInfo(path).absolutePath().toStdString());
    ImportFrom(path, importDlg_->ReplaceNotes(), importDlg_->ReplaceBookmarks());
  });
  importDlg_->open();
}

// On a read failure, the fixed cannot-open text and suggestion are shown and nothing is merged. On
// success, the previous selection is kept by id.
bool BookmarkListView::ImportFrom(const QString& path, bool replaceNotes, bool replaceBookmarks) {
  if (!Writable()) return false;
  BookmarkFile imported;
  COneErrInfo err(&RMDMac::Instance());
  if (!imported.Read(path.toStdString(), &RMDMac::Instance(), &err)) {
    controller_.PresentError(QString::fromLatin1(BookmarkFile::kTextCannotOpen),
                             QString::fromLatin1(BookmarkFile::kTextSuggestion));
    return false;
  }
  const std::uint32_t before = selectedId_;
  {
    Document::AnnotationEdit edit = controller_.Shell().EditAnnotations();
    BookmarkImport::Merge(edit.File(), imported, replaceNotes, replaceBookmarks);
  }
  Reload(before != 0 ? std::optional<std::uint32_t>(before) : std::nullopt);
  ShowAlert(tr(kImportTitle), tr(kImportDone).arg(path), {tr("OK")});
  return true;
}

void BookmarkListView::OnBMExportTxt() {
  KSFFile* file = File();
  if (file == nullptr) return;
  if (exportDlg_) {
    exportDlg_->raise();
    return;
  }
  // The export dialog opens with a name proposed from the document's file name and the flags used
  // last time.
  const std::string name = ExportChoices::ProposedName(controller_.Shell().FileName());
  exportDlg_ = new ExportDlg(FromStd(settings_.Text("LastFoldName")), FromStd(name),
                             static_cast<std::uint32_t>(settings_.Int("ExpTxtFlags")), window());
  exportDlg_->setAttribute(Qt::WA_DeleteOnClose);
  connect(exportDlg_, &QDialog::accepted, this, [this] {
    const QString path = exportDlg_->SelectedFile();
    const std::uint32_t flags = exportDlg_->Flags();
    settings_.SetInt("ExpTxtFlags", static_cast<std::int32_t>(flags));
    settings_.SetText("LastFoldName", QFileInfo(path).absolutePath().toStdString());
    ExportTo(path, flags);
  });
  exportDlg_->open();
}

// Times use the system's 12- or 24-hour setting. A failure is logged with kExportLogPrefix and
// shown with the error text.
bool BookmarkListView::ExportTo(const QString& path, std::uint32_t flags) {
  KSFFile* file = File();
  if (file == nullptr) return false;
  COneErrInfo err(&RMDMac::Instance());
  const bool clock24 = TimeStamps::Uses24HourClock();
  if (!TextExport::Export(*file, path.toStdString(), ExportChoices::OptionsOf(flags, clock24),
                          &err)) {
    err.LogDescr(&RMDMac::Instance(), kExportLogPrefix);
    controller_.PresentError(tr(kExportFailed).arg(FromStd(err.GetText())), QString());
    return false;
  }
  ShowAlert(tr(kExportTitle), tr(kExportDone).arg(path), {tr("OK")});
  return true;
}

void BookmarkListView::OnBMSearch() {
  if (File() == nullptr) return;
  // Created on first use and kept between searches; FileChanged drops it when the file closes.
  if (!findDlg_) findDlg_ = std::make_unique<FindDlg>(*this, settings_, window());
  findDlg_->show();
  findDlg_->raise();
  findDlg_->activateWindow();
}

void BookmarkListView::Beep() {
  // Also emits Beeped, so listeners learn that a search found nothing or was refused.
  QApplication::beep();
  emit Beeped();
}

unsigned BookmarkListView::FormFieldsForFind() const {
  // One bit per field that is not hidden, shifted by its FindWalk field value.
  unsigned fields = 0;
  if (!speaker_->isHidden()) fields |= 1u << FindWalk::kSpeaker;
  if (!publicNote_->isHidden()) fields |= 1u << FindWalk::kPublicNote;
  if (!privateNote_->isHidden()) fields |= 1u << FindWalk::kPrivateNote;
  return fields;
}

const FindWalk::Source& BookmarkListView::FindSource() const {
  return *source_;
}

// match.start and match.length are UTF-8 byte offsets into Source::Text. The field texts are
// UTF-16 QStrings, so each offset is converted by decoding the bytes before it. For example, in
// "café x" the "x" starts at byte 6 but at character 5, since "é" takes two bytes.
void BookmarkListView::MakeSelectionForFinder(const FindWalk::Match& match) {
  // Selecting the row first refills the fields with the same text the offsets refer to.
  SelectRow(static_cast<int>(match.row));
  const std::string text = source_->Text(match.row, match.field);
  const int start = QString::fromUtf8(text.data(), static_cast<qsizetype>(match.start)).size();
  const int length =
      QString::fromUtf8(text.data() + match.start, static_cast<qsizetype>(match.length)).size();
  if (match.field == FindWalk::kSpeaker) {
    speaker_->setFocus(Qt::OtherFocusReason);
    speaker_->setSelection(start, length);
    return;
  }
  BMNoteText* view = match.field == FindWalk::kPublicNote ? publicNote_ : privateNote_;
  view->setFocus(Qt::OtherFocusReason);
  QTextCursor cursor = view->textCursor();
  cursor.setPosition(start);
  cursor.setPosition(start + length, QTextCursor::KeepAnchor);
  view->setTextCursor(cursor);
}

void BookmarkListView::FileNotes() {
  KSFFile* file = File();
  if (file == nullptr) return;
  const bool readOnly = file->IsReadOnly();
  // Case notes with fields get a form-style dialog, and free text gets a plain one. Each dialog
  // opens only once at a time.
  const CaseNotes& notes = file->Container().Notes();
  // Saves the file only when the notes really changed, after marking the case information as
  // changed.
  auto saveIfChanged = [this](bool changed) {
    if (!changed) return;
    if (KSFFile* f = File()) f->SetCaseInfoChanged();
    controller_.Shell().PerformFileSave(true);
  };
  if (notes.HasFields()) {
    if (fixedDlg_) {
      fixedDlg_->raise();
      return;
    }
    fixedDlg_ = new NotesFixedDlg(notes, readOnly, window());
    fixedDlg_->setAttribute(Qt::WA_DeleteOnClose);
    connect(fixedDlg_, &QDialog::accepted, this, [this, readOnly, saveIfChanged] {
      // The file is looked up again on acceptance, because it may have closed while the dialog was
      // open.
      KSFFile* f = File();
      if (readOnly || f == nullptr) return;
      saveIfChanged(f->Container().Notes().SetNotes(fixedDlg_->Edited()));
    });
    fixedDlg_->open();
    return;
  }
  if (notesDlg_) {
    notesDlg_->raise();
    return;
  }
  notesDlg_ = new NotesDlg(notes, readOnly, window());
  notesDlg_->setAttribute(Qt::WA_DeleteOnClose);
  connect(notesDlg_, &QDialog::accepted, this, [this, readOnly, saveIfChanged] {
    KSFFile* f = File();
    if (readOnly || f == nullptr) return;
    saveIfChanged(f->Container().Notes().SetNoteText(notesDlg_->Text()));
  });
  notesDlg_->open();
}

void BookmarkListView::FileProp() {
  KSFFile* file = File();
  if (file == nullptr) return;
  Document& doc = controller_.Shell();
  PropertiesText::Facts facts = PropertiesText::FromRecording(*file);
  const QString name = FromStd(doc.FileName());
  const QLocale locale;
  // A remote document shows its full name with "-" for creation. A local one is split into name
  // and folder, with dates in the locale's short format.
  if (doc.IsRemote()) {
    facts.fileName = name.toStdString();
    facts.created.assign(1, '-');
  } else {
    const QFileInfo info(name);
    facts.fileName = info.fileName().toStdString();
    facts.location = info.absolutePath().toStdString();
    const QDateTime born = info.birthTime();
    const QDateTime changed = info.lastModified();
    // PropertiesText shows "?" for a date left empty.
    if (born.isValid()) facts.created = locale.toString(born, QLocale::ShortFormat).toStdString();
    if (changed.isValid()) {
      facts.modified = locale.toString(changed, QLocale::ShortFormat).toStdString();
    }
  }
  // An open properties window is replaced rather than raised, so it shows the current file.
  if (propDlg_) propDlg_->close();
  propDlg_ = new PropDlg(PropertiesText::Build(facts), window());
  propDlg_->setAttribute(Qt::WA_DeleteOnClose);
  propDlg_->show();
}

void BookmarkListView::ShowContextMenu(const QPoint& at) {
  // Right-clicking a row selects it first, and right-clicking empty space clears the selection, so
  // the menu acts on what was clicked.
  const QModelIndex index = table_->indexAt(at);
  if (index.isValid()) {
    SelectRow(index.row());
  } else {
    ClearSelection();
  }
  ValidateMenu();
  contextMenu_->popup(table_->viewport()->mapToGlobal(at));
}
