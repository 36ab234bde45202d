/*
 * Runs the non-modal find window over the bookmark list. The constructor lays out a history combo,
 * an exact-phrase box and the Previous and Next buttons, which go through ActionLog to Search.
 * Each show reloads the history and the exact setting from Sett and restarts the walk. Each Search
 * checks its input, pushes its text into the history, stores the history and the setting, then
 * asks FindWalk for a match in the chosen direction and hands it to the list to select.
 */
#include "app/FindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "WinCommon/RMDMac.h"
#include "app/ActionLog.h"
#include "app/BookmarkListView.h"
#include "document/Sett.h"

FindDlg::FindDlg(BookmarkListView& list, Sett& settings, QWidget* parent)
    : QDialog(parent), list_(list), settings_(settings), walk_(&RMDMac::Instance()) {
  setObjectName(QStringLiteral("FindDlg"));
  setWindowTitle(tr("Find in Notes"));
  setModal(false);
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(tr("Find:"), this);
  texts_ = new QComboBox(this);
  texts_->setObjectName(QStringLiteral("findTexts"));
  texts_->setEditable(true);
  // With NoInsert, Enter adds no entries; Search rebuilds the list itself from the pushed history.
  texts_->setInsertPolicy(QComboBox::NoInsert);
  texts_->setMinimumWidth(260);
  label->setBuddy(texts_);
  row->addWidget(label);
  row->addWidget(texts_, 1);
  column->addLayout(row);
  exact_ = new QCheckBox(tr("Exact phrase"), this);
  exact_->setObjectName(QStringLiteral("findExact"));
  column->addWidget(exact_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  previous_ = new QPushButton(tr("Previous"), this);
  previous_->setObjectName(QStringLiteral("findPrevious"));
  // Previous must not take Enter away from Next, which is the default button.
  previous_->setAutoDefault(false);
  next_ = new QPushButton(tr("Next"), this);
  next_->setObjectName(QStringLiteral("findNext"));
  next_->setDefault(true);
  buttons->addWidget(previous_);
  buttons->addWidget(next_);
  column->addLayout(buttons);
  connect(next_, &QPushButton::clicked, this,
          [this] { ActionLog::Perform("onNext:", this, next_, [this] { return Search(true); }); });
  connect(previous_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onPrevious:", this, previous_, [this] { return Search(false); });
  });
}

void FindDlg::LoadHistory() {
  texts_->clear();
  // The const overload is used so that loading only reads the stored record.
  const AdsConstRecordRef rec = std::as_const(settings_).Record();
  const auto history = rec.Array("FindStr");
  for (std::size_t i = 0; i < history.Count(); ++i) {
    texts_->addItem(QString::fromStdString(history.At(i).Text()));
  }
  // The most recent text, at index 0, is shown; an empty history leaves the field empty.
  if (texts_->count() > 0) texts_->setCurrentIndex(0);
  exact_->setChecked(settings_.IsOn("FindExactStr"));
}

void FindDlg::SaveHistory(const std::vector<std::string>& history) {
  const AdsArrayRef array = settings_.Record().Array("FindStr");
  array.SetCount(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) array.At(i).SetTextValue(history[i]);
}

void FindDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  LoadHistory();
  // Restarting here makes the first search after a show begin from the selected row rather than
  // from the last match.
  walk_.Restart();
}

bool FindDlg::Search(bool next) {
  const std::string text = FindWalk::Trim(texts_->currentText().toStdString());
  const std::optional<int> selected = list_.SelectedRow();
  // Failures beep before the history is touched, so an empty text is never stored.
  if (text.empty() || list_.FindSource().Count() == 0 || !selected) {
    list_.Beep();
    return false;
  }
  std::vector<std::string> history;
  for (int i = 0; i < texts_->count(); ++i) history.push_back(texts_->itemText(i).toStdString());
  FindWalk::PushHistory(history, text);
  SaveHistory(history);
  settings_.SetInt("FindExactStr", exact_->isChecked() ? 1 : 0);
  // The combo is refilled from the pushed history, so its order matches what was just saved.
  texts_->clear();
  for (const std::string& h : history) texts_->addItem(QString::fromStdString(h));
  texts_->setCurrentIndex(0);

  // The walk starts from the selected row and searches only the fields that FormFieldsForFind
  // reports as shown.
  const std::optional<FindWalk::Match> match =
      walk_.Search(list_.FindSource(), static_cast<std::size_t>(*selected),
                   FindWalk::Terms(text, exact_->isChecked()), next, list_.FormFieldsForFind());
  if (!match) {
    list_.Beep();
    return false;
  }
  list_.MakeSelectionForFinder(*match);
  return true;
}
