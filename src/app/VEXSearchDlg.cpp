/*
 * Builds the search form and result table over one owned VEXSearch object and keeps them in step
 * with its search and find stages. User actions go through ActionLog::Perform to onSearch,
 * onReset, onSettings and onFileDoubleClick. The request methods mark what they wait for in
 * m_bFindRequested or m_bOpenRequested and then call onTimer at once. onTimer, also run by the
 * timer, compares the current stages with m_PrevState and m_PrevFind, rebuilds the field rows when
 * the connection stage moves past loading, updates the status line, and fills the table or opens
 * the received link when a requested stage ends. showEvent and hideEvent bracket a session: the
 * first show resets the remembered stages and starts the timer, and hiding stops it and clears the
 * search.
 */
#include "app/VEXSearchDlg.h"

#include <QButtonGroup>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "WinCommon/CReleaseModeDebug.h"
#include "app/ActionLog.h"
#include "app/QAVDocumentController.h"
#include "app/VEXSettDlg.h"
#include "document/Sett.h"
#include "document/ui/SearchForm.h"
#include "document/ui/TransportTexts.h"
#include "platform/SecretStore.h"
#include "search/VEXProtocol.h"
#include "search/VEXSearch.h"

namespace {

constexpr const char* kTitle = "VEX Search";

// Today's date in SearchForm::kDateFormat, written into both fields of a line by its Today button.
QString Today() {
  return QDate::currentDate().toString(QString::fromLatin1(SearchForm::kDateFormat));
}

// Every value read or checked from a field passes through SearchForm::Strip first.
std::string Stripped(const QLineEdit* field) {
  return SearchForm::Strip(field->text().toStdString());
}

// The suggestion is appended on its own line only when it is not empty; used where PresentError
// gets no separate suggestion.
QString ErrorText(const NetError& e) {
  QString text = QString::fromStdString(e.description);
  if (!e.recoverySuggestion.empty()) {
    text += QStringLiteral("\n") + QString::fromStdString(e.recoverySuggestion);
  }
  return text;
}

}  // namespace

// search_ is bound to *searchObject_, which is declared and so initialized first; a null log falls
// back to CReleaseModeDebug::Silent(), so log_ is used unchecked everywhere.
VEXSearchDlg::VEXSearchDlg(QAVDocumentController& controller, Dispatcher& dispatcher,
                           CReleaseModeDebug* log, QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      searchObject_(std::make_unique<VEXSearch>(dispatcher, log)),
      search_(*searchObject_),
      log_(log != nullptr ? log : &CReleaseModeDebug::Silent()) {
  setObjectName(QStringLiteral("VEXSearch"));
  setWindowTitle(QString::fromLatin1(kTitle));
  setModal(false);
  auto* column = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int line = 0;
  // The recording date: one day or a range.
  grid->addWidget(new QLabel(tr("Recorded:")), line, 0);
  txtRec1_1_ = new QLineEdit;
  txtRec1_2_ = new QLineEdit;
  for (QLineEdit* f : {txtRec1_1_, txtRec1_2_}) f->setPlaceholderText(QStringLiteral("YYYY.MM.DD"));
  radioRec1_ = new QRadioButton(tr("Date"));
  radioRec2_ = new QRadioButton(tr("Range"));
  radioRec1_->setChecked(true);
  btnRecToday_ = new QPushButton(tr("Today"));
  grid->addWidget(txtRec1_1_, line, 1);
  grid->addWidget(txtRec1_2_, line, 2);
  grid->addWidget(radioRec1_, line, 3);
  grid->addWidget(radioRec2_, line, 4);
  grid->addWidget(btnRecToday_, line, 5);
  // Each pair of radios gets its own QButtonGroup, so Date and Range exclude each other within one
  // line only, not across lines.
  auto* recGroup = new QButtonGroup(this);
  recGroup->addButton(radioRec1_);
  recGroup->addButton(radioRec2_);
  // toggled fires both when Date turns on and when it turns off, so setEnabling runs for either
  // choice.
  connect(radioRec1_, &QRadioButton::toggled, this, [this] { setEnabling(); });
  connect(btnRecToday_, &QPushButton::clicked, this, [this] {
    txtRec1_1_->setText(Today());
    txtRec1_2_->setText(Today());
  });
  ++line;
  grid->addWidget(new QLabel(tr("Text:")), line, 0);
  txtTxt_ = new QLineEdit;
  grid->addWidget(txtTxt_, line, 1, 1, 5);
  ++line;
  for (std::size_t i = 0; i < rows_.size(); ++i, ++line) {
    Row& r = rows_[i];
    r.lbl = new QLabel;
    r.f1 = new QLineEdit;
    r.f2 = new QLineEdit;
    r.r1 = new QRadioButton(tr("Date"));
    r.r2 = new QRadioButton(tr("Range"));
    r.r1->setChecked(true);
    r.today = new QPushButton(tr("Today"));
    auto* group = new QButtonGroup(this);
    group->addButton(r.r1);
    group->addButton(r.r2);
    grid->addWidget(r.lbl, line, 0);
    grid->addWidget(r.f1, line, 1);
    grid->addWidget(r.f2, line, 2);
    grid->addWidget(r.r1, line, 3);
    grid->addWidget(r.r2, line, 4);
    grid->addWidget(r.today, line, 5);
    connect(r.r1, &QRadioButton::toggled, this, [this] { setEnabling(); });
    // [&r] refers to an element of the member array rows_, so the reference stays valid as long as
    // the dialog exists.
    connect(r.today, &QPushButton::clicked, this, [&r] {
      r.f1->setText(Today());
      r.f2->setText(Today());
    });
  }
  column->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  btnSett_ = new QPushButton(tr("Server..."));
  btnReset_ = new QPushButton(tr("Reset"));
  btnSearch_ = new QPushButton(tr("Search"));
  btnSearch_->setDefault(true);
  buttons->addWidget(btnSett_);
  buttons->addStretch(1);
  buttons->addWidget(btnReset_);
  buttons->addWidget(btnSearch_);
  column->addLayout(buttons);
  connect(btnSett_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onSettings:", this, btnSett_, [this] {
      onSettings();
      return true;
    });
  });
  connect(btnReset_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onReset:", this, btnReset_, [this] {
      onReset();
      return true;
    });
  });
  connect(btnSearch_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onSearch:", this, btnSearch_, [this] {
      onSearch();
      return true;
    });
  });

  // The table starts with two columns (Date, Duration), and processSrvInfo adds one per shown case
  // field. It is read-only with whole-row single selection, so a double-click names one found file
  // by its row.
  tblFiles_ = new QTableWidget(0, 2);
  tblFiles_->setObjectName(QStringLiteral("tblFiles"));
  tblFiles_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblFiles_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblFiles_->setSelectionMode(QAbstractItemView::SingleSelection);
  tblFiles_->horizontalHeader()->setStretchLastSection(true);
  tblFiles_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  tblFiles_->setMinimumHeight(180);
  column->addWidget(tblFiles_, 1);
  connect(tblFiles_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    ActionLog::Perform("onFileDoubleClick:", this, tblFiles_, [this, row] {
      onFileDoubleClick(row);
      return true;
    });
  });

  auto* status = new QHBoxLayout;
  progressStat_ = new QProgressBar;
  progressStat_->setRange(0, 0);  // busy
  progressStat_->setMaximumWidth(60);
  progressStat_->hide();
  tfStat_ = new QLabel;
  status->addWidget(progressStat_);
  status->addWidget(tfStat_, 1);
  column->addLayout(status);

  // The timer is only configured here; windowWillBeDisplayed starts it.
  vexTimer_ = new QTimer(this);
  vexTimer_->setInterval(kTimerMs);
  connect(vexTimer_, &QTimer::timeout, this, &VEXSearchDlg::onTimer);

  // The form is filled from the parameters kept in the search object, and rows are laid out for
  // whatever server information it already has, before the first show.
  setSearchValues(search_.GetSearchParams());
  processSrvInfo();
  resize(720, 560);
}

// Polling stops before the protocol object is deinitialized; searchObject_ itself is destroyed
// afterwards with the members.
VEXSearchDlg::~VEXSearchDlg() {
  vexTimer_->stop();
  search_.DeinitVEXSearch();
}

// i counts from 1; rows_.at throws std::out_of_range for 0 or past the array. which == 1 gives the
// first field, and any other value gives the second.
QLineEdit* VEXSearchDlg::Field(int i, int which) const {
  const Row& r = rows_.at(static_cast<std::size_t>(i - 1));
  return which == 1 ? r.f1 : r.f2;
}

QLabel* VEXSearchDlg::Caption(int i) const {
  return rows_.at(static_cast<std::size_t>(i - 1)).lbl;
}

QRadioButton* VEXSearchDlg::RangeChoice(int i) const {
  return rows_.at(static_cast<std::size_t>(i - 1)).r2;
}

QPushButton* VEXSearchDlg::TodayButton(int i) const {
  return rows_.at(static_cast<std::size_t>(i - 1)).today;
}

// Every message is logged first. A set alert_ then takes it instead of the warning box, whose
// Ok/Cancel answer is not read.
void VEXSearchDlg::Say(const QString& message) {
  log_->Printf(0, "VEX Search: %s", message.toUtf8().constData());
  if (alert_) {
    alert_(message);
    return;
  }
  QMessageBox::warning(this, QString::fromLatin1(kTitle), message,
                       QMessageBox::Ok | QMessageBox::Cancel);
}

// shown_ makes windowWillBeDisplayed run once per showing, not on every show event.
void VEXSearchDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) windowWillBeDisplayed();
  shown_ = true;
}

void VEXSearchDlg::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // While the settings sheet is visible, hiding does not end the session, so the timer and
  // connection stay. Otherwise polling stops and the search is cleared.
  if (!shown_ || (sett_ != nullptr && sett_->isVisible())) return;
  shown_ = false;
  vexTimer_->stop();
  clearVEXSearch();
}

void VEXSearchDlg::windowWillBeDisplayed() {
  // -1 stands for no stage seen yet, so the following onTimer does not compare against stages left
  // from an earlier showing; pending find and open requests are forgotten.
  m_PrevState = -1;
  m_PrevFind = -1;
  m_bFindRequested = m_bOpenRequested = false;
  setSearchValues(search_.GetSearchParams());
  onTimer();
  processSrvInfo();
  vexTimer_->start();
  // A connection is made only when an address is configured; otherwise the user reaches the server
  // through the Server button.
  if (!controller_.Settings().Text("VEXURL").empty()) connectToVEX();
}

// After DeinitVEXSearch, the layout, table and Search button are rebuilt from whatever server
// information and results the search object now reports.
void VEXSearchDlg::clearVEXSearch() {
  search_.DeinitVEXSearch();
  processSrvInfo();
  FillTable();
  setEnabling();
}

void VEXSearchDlg::connectToVEX() {
  Sett& s = controller_.Settings();
  // A timeout of 0 or less in the settings means VEXSearch::kDefaultTimeoutSeconds.
  search_.SetTimeout(s.Int("VEXTimeout") > 0 ? s.Int("VEXTimeout")
                                             : VEXSearch::kDefaultTimeoutSeconds);
  search_.SetCAFile(s.Text("CAFile"));
  std::string why;
  // A keyring failure is only logged: the connection is still tried, with whatever password came
  // back.
  const std::string password = s.ServerPassword(SecretStore::Shared(), &why);
  if (!why.empty()) log_->Printf(0, "VEX Search: the keyring did not answer: %s", why.c_str());
  NetError err;
  // An empty password is passed as nullptr rather than as an empty string.
  if (!search_.InitVEXSearch(s.Text("VEXURL"), s.Text("VEXUsr"),
                             password.empty() ? nullptr : &password, &err)) {
    controller_.PresentError(QString::fromStdString(err.description),
                             QString::fromStdString(err.recoverySuggestion));
  }
  // The status is refreshed at once instead of waiting up to kTimerMs for the timer.
  onTimer();
}

// Returns false for any index past the server's case field count, so callers may ask about any
// row.
bool VEXSearchDlg::IsDateField(std::size_t i) const {
  const VEXSrvInfo& info = search_.GetVEXSrvInfo();
  return i < VEXProtocol::CaseFieldCount(info) &&
         VEXProtocol::CaseFieldType(info, i) == VEXProtocol::kDateFieldType;
}

void VEXSearchDlg::processSrvInfo() {
  const VEXSrvInfo& info = search_.GetVEXSrvInfo();
  // Only as many lines as both the server and rows_ allow are used. Example: 3 case fields with
  // the second a date gives 5 table columns (Date, Duration, three names). Rows 0 to 2 show
  // caption and first field, row 1 also shows its second field, choices and Today, and rows 3
  // onward are hidden.
  const std::size_t n = std::min(VEXProtocol::CaseFieldCount(info), rows_.size());
  tblFiles_->setColumnCount(static_cast<int>(n) + 2);
  QStringList titles{tr("Date"), tr("Duration")};
  for (std::size_t i = 0; i < n; ++i) {
    titles << QString::fromStdString(VEXProtocol::CaseFieldName(info, i));
  }
  tblFiles_->setHorizontalHeaderLabels(titles);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& r = rows_[i];
    const bool shown = i < n;
    const bool date = shown && IsDateField(i);
    r.lbl->setVisible(shown);
    r.f1->setVisible(shown);
    if (shown) r.lbl->setText(QString::fromStdString(VEXProtocol::CaseFieldName(info, i)));
    for (QWidget* w : std::initializer_list<QWidget*>{r.f2, r.r1, r.r2, r.today}) {
      w->setVisible(date);
    }
    // Non-date lines get no placeholder, so a leftover date hint is cleared when a field's type
    // changes.
    const QString placeholder = date ? QStringLiteral("YYYY.MM.DD") : QString();
    r.f1->setPlaceholderText(placeholder);
    r.f2->setPlaceholderText(placeholder);
  }
}

void VEXSearchDlg::setSearchValues(const VEXSearchParams& p) {
  txtRec1_1_->setText(QString::fromStdString(p.sRec1));
  txtRec1_2_->setText(QString::fromStdString(p.sRec2));
  // Both radios are set because the group is exclusive: checking one unchecks the other, while Qt
  // ignores unchecking the checked one alone.
  radioRec2_->setChecked(p.bRecRange);
  radioRec1_->setChecked(!p.bRecRange);
  txtTxt_->setText(QString::fromStdString(p.sTxt));
  // Every line of rows_ is written, shown or not.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].f1->setText(QString::fromStdString(p.asField1[i]));
    rows_[i].f2->setText(QString::fromStdString(p.asField2[i]));
    rows_[i].r2->setChecked(p.abRange[i]);
    rows_[i].r1->setChecked(!p.abRange[i]);
  }
  // Called last so each second field's enabled state follows the radios just set.
  setEnabling();
}

void VEXSearchDlg::readSearchValues(VEXSearchParams* p) const {
  p->bRecRange = radioRec2_->isChecked();
  p->sRec1 = Stripped(txtRec1_1_);
  // The second recording date is kept only for a range; with a single date, sRec2 is empty even if
  // the field has text.
  p->sRec2 = p->bRecRange ? Stripped(txtRec1_2_) : std::string();
  p->sTxt = Stripped(txtTxt_);
  // Only the lines in use are read; entries beyond n keep what p already held.
  const std::size_t n =
      std::min(VEXProtocol::CaseFieldCount(search_.GetVEXSrvInfo()), rows_.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Range counts only for date fields, so a text line never sends a second value.
    p->abRange[i] = rows_[i].r2->isChecked() && IsDateField(i);
    p->asField1[i] = Stripped(rows_[i].f1);
    p->asField2[i] = p->abRange[i] ? Stripped(rows_[i].f2) : std::string();
  }
}

bool VEXSearchDlg::checkSearchValues() {
  // This collects the date fields in use: the first recording date, its second for a range, and
  // for each shown date line its first field and, for a range, its second.
  std::vector<QLineEdit*> dates{txtRec1_1_};
  if (radioRec2_->isChecked()) dates.push_back(txtRec1_2_);
  const std::size_t n =
      std::min(VEXProtocol::CaseFieldCount(search_.GetVEXSrvInfo()), rows_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsDateField(i)) continue;
    dates.push_back(rows_[i].f1);
    if (rows_[i].r2->isChecked()) dates.push_back(rows_[i].f2);
  }
  for (QLineEdit* field : dates) {
    const std::string entry = Stripped(field);
    // Empty fields pass. The first non-empty one that SearchForm::IsDate rejects gets focus and a
    // message, and the check stops there. Example: Range chosen with "abc" in the second recording
    // field puts focus there and reports Invalid date "abc".
    if (entry.empty() || SearchForm::IsDate(entry)) continue;
    field->setFocus();
    Say(QStringLiteral("Invalid date: \"%1\"").arg(QString::fromStdString(entry)));
    return false;
  }
  return true;
}

void VEXSearchDlg::setEnabling() {
  txtRec1_2_->setEnabled(radioRec2_->isChecked());
  for (Row& r : rows_) r.f2->setEnabled(r.r2->isChecked());
  // A search is possible only in the connected stage.
  btnSearch_->setEnabled(search_.GetSearchStage() == VEXSearch::kSearchConnected);
}

void VEXSearchDlg::onReset() {
  // Default-constructed parameters replace every field and choice.
  setSearchValues(VEXSearchParams{});
}

void VEXSearchDlg::onSearch() {
  // The order is: dates checked, values read and tested for emptiness, and only then stored into
  // the search object and sent.
  if (!checkSearchValues()) return;
  VEXSearchParams params;
  readSearchValues(&params);
  if (params.IsEmpty(VEXProtocol::CaseFieldCount(search_.GetVEXSrvInfo()))) {
    Say(QStringLiteral("Search parameters are empty."));
    return;
  }
  search_.GetSearchParams() = params;
  m_bFindRequested = true;
  // m_PrevFind is set to kFindSent so onTimer sees a change even when the find stage goes from one
  // FIND_END straight to the next, and a repeated search still refills the table.
  m_PrevFind = VEXSearch::kFindSent;
  NetError err;
  if (!search_.PostSearch(&err)) {
    // A failed post drops the request, so a later FIND_END does not refill the table for it.
    m_bFindRequested = false;
    controller_.PresentError(ErrorText(err), {});
  }
  onTimer();
}

void VEXSearchDlg::onFileDoubleClick(int row) {
  if (search_.GetSearchStage() != VEXSearch::kSearchConnected) return;
  // The row indexes FoundFiles in the order FillTable listed them; field N of that record is the
  // name requested.
  const AdsConstArrayRef files = search_.GetFindResults().Record().Array("FoundFiles");
  if (row < 0 || static_cast<std::size_t>(row) >= files.Count()) return;
  const std::string name = files.RecordAt(static_cast<std::size_t>(row)).Field("N").Text();
  search_.SetSelectedFile(row);
  m_bOpenRequested = true;
  // Set for the same reason as in onSearch: a repeated open whose stage goes from one LINK_END to
  // the next still counts as a change.
  m_PrevFind = VEXSearch::kFindPropsSent;
  NetError err;
  if (!search_.RequestFile(name, &err)) {
    m_bOpenRequested = false;
    controller_.PresentError(ErrorText(err), {});
  }
  onTimer();
}

void VEXSearchDlg::onSettings() {
  // The sheet is made once, as a child of this dialog, and reused for every opening.
  if (sett_ == nullptr)
    sett_ = new VEXSettDlg(
        controller_.Settings(), [this] { controller_.SaveSettings(); }, this);
  Sett& s = controller_.Settings();
  // The address, user and password from before editing are captured by value for the finished
  // handler.
  const std::string url = s.Text("VEXURL"), user = s.Text("VEXUsr");
  const std::string password = s.ServerPassword(SecretStore::Shared(), nullptr);
  const bool wasConnected = search_.GetSearchStage() == VEXSearch::kSearchConnected;
  sett_->Load();
  // SingleShotConnection disconnects after the first finished signal, so each opening adds exactly
  // one handler.
  connect(
      sett_, &QDialog::finished, this,
      [this, url, user, password, wasConnected](int code) {
        Sett& now = controller_.Settings();
        // Only an accepted sheet (onOK ends with code 1) with an address leads on. It reconnects
        // unless nothing changed and the search was connected. Example: same address and user with
        // a new password reconnects, and all unchanged while disconnected reconnects too.
        if (code != 1 || now.Text("VEXURL").empty()) return;
        const bool same = now.Text("VEXURL") == url && now.Text("VEXUsr") == user &&
                          now.ServerPassword(SecretStore::Shared(), nullptr) == password;
        if (same && wasConnected) return;
        connectToVEX();
      },
      Qt::SingleShotConnection);
  // open() shows the window-modal sheet without blocking, and the handler runs when it finishes.
  sett_->open();
}

void VEXSearchDlg::FillTable() {
  const AdsConstArrayRef files = search_.GetFindResults().Record().Array("FoundFiles");
  // The column count set by processSrvInfo decides how many case values each line shows.
  const int columns = tblFiles_->columnCount();
  // Setting the row count removes rows left from an earlier result; setItem hands each new item to
  // the table.
  tblFiles_->setRowCount(static_cast<int>(files.Count()));
  for (std::size_t k = 0; k < files.Count(); ++k) {
    const AdsConstRecordRef f = files.RecordAt(k);
    const AdsConstArrayRef fs = f.Array("Fs");
    const int row = static_cast<int>(k);
    // Column 0 is field T as text; column 1 is field D, an integer formatted by
    // TransportTexts::Time.
    tblFiles_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(f.Field("T").Text())));
    tblFiles_->setItem(
        row, 1,
        new QTableWidgetItem(QString::fromStdString(TransportTexts::Time(f.Field("D").Int()))));
    // Case value c-2 comes from the Fs array; a file with fewer values gets empty cells.
    for (int c = 2; c < columns; ++c) {
      const auto i = static_cast<std::size_t>(c - 2);
      tblFiles_->setItem(row, c,
                         new QTableWidgetItem(
                             i < fs.Count() ? QString::fromStdString(fs.At(i).Text()) : QString()));
    }
  }
}

void VEXSearchDlg::SetStatus(const QString& text, bool spinning) {
  // The bar's 0..0 range makes it an indeterminate busy indicator, so only its visibility changes.
  progressStat_->setVisible(spinning);
  tfStat_->setText(text);
}

void VEXSearchDlg::onTimer() {
  const std::int32_t state = search_.GetSearchStage();
  const std::int32_t find = search_.GetFindStage();
  // Nothing is done while both stages are as last seen, except in the failed stage, which is
  // handled on every tick it lasts.
  if (state == m_PrevState && find == m_PrevFind && state != VEXSearch::kSearchFailed) return;
  // The field layout is rebuilt when the connection stage rises above loading from idle or
  // loading.
  if (state > VEXSearch::kSearchLoading &&
      (m_PrevState == VEXSearch::kSearchIdle || m_PrevState == VEXSearch::kSearchLoading)) {
    processSrvInfo();
    setEnabling();
  }
  // A find request stays pending only while its stage is sent or finished; any other stage drops
  // it.
  if (find != VEXSearch::kFindSent && find != VEXSearch::VEX_FIND_STAGE_FIND_END) {
    m_bFindRequested = false;
  }
  // An open request stays pending while the find stage lies numerically between kFindPropsSent and
  // VEX_FIND_STAGE_LINK_END.
  if (find < VEXSearch::kFindPropsSent || find > VEXSearch::VEX_FIND_STAGE_LINK_END) {
    m_bOpenRequested = false;
  }
  // Status priority: connecting, then failed connection, then search running, then file info
  // requested; otherwise the result count or the not-yet-searched text.
  if (state == VEXSearch::kSearchLoading) {
    SetStatus(tr("Connecting to VEX..."), true);
  } else if (state == VEXSearch::kSearchFailed) {
    // Without a callback error, an empty NetError is presented.
    const NetError err = search_.GetHttpCBErr().value_or(NetError{});
    controller_.PresentError(QString::fromStdString(err.description),
                             QString::fromStdString(err.recoverySuggestion));
    clearVEXSearch();
    SetStatus(tr("Error"), false);
  } else if (find == VEXSearch::kFindSent) {
    SetStatus(tr("Searching VEX..."), true);
  } else if (find == VEXSearch::kFindPropsSent || find == VEXSearch::kFindLinkSent) {
    SetStatus(tr("Requesting file info..."), true);
  } else {
    // A find failure is presented once, on the tick where the find stage turns to failed.
    if (find == VEXSearch::kFindFailed && m_PrevFind != VEXSearch::kFindFailed) {
      const NetError err = search_.GetFindCBErr().value_or(NetError{});
      controller_.PresentError(ErrorText(err), {});
    }
    const int found =
        static_cast<int>(search_.GetFindResults().Record().Array("FoundFiles").Count());
    SetStatus(search_.IsWasSearch() ? tr("%1 files found").arg(found)
                                    : tr("Search was not yet performed"),
              false);
  }
  // The search stage is read again after the branches, one of which ran clearVEXSearch.
  m_PrevState = search_.GetSearchStage();
  m_PrevFind = find;
  // The table is filled only for a search this dialog asked for, once its find stage ends.
  if (find == VEXSearch::VEX_FIND_STAGE_FIND_END && m_bFindRequested) {
    m_bFindRequested = false;
    FillTable();
  }
  if (find == VEXSearch::VEX_FIND_STAGE_LINK_END && m_bOpenRequested) {
    m_bOpenRequested = false;
    // The received link goes to the controller's OpenURLWithURL, with false as the second
    // argument.
    controller_.OpenURLWithURL(QString::fromStdString(search_.GetLink()), false);
  }
  setEnabling();
}
