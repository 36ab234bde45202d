/*
 * Builds an import dialog that embeds a non-native QFileDialog as an ordinary child widget and
 * places two groups of radio buttons below it. Picking a file in the embedded chooser stores the
 * path and accepts the whole dialog, and cancelling it rejects the dialog. The getters read the
 * radio buttons afterwards.
 */
#include "app/ImportDlg.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

ImportDlg::ImportDlg(const QString& folder, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ImportDlg"));
  setWindowTitle(tr("Import from QBK file"));
  auto* column = new QVBoxLayout(this);
  // The chooser lives inside this window, its accessory below it.
  files_ = new QFileDialog(this, tr("Import from QBK file"), folder);
  files_->setWindowFlags(Qt::Widget);
  files_->setOption(QFileDialog::DontUseNativeDialog, true);
  files_->setFileMode(QFileDialog::ExistingFile);
  files_->setAcceptMode(QFileDialog::AcceptOpen);
  files_->setNameFilters({tr("Bookmark files (*.qbk)")});
  // Stretch 1 gives the chooser all the extra height when the dialog grows.
  column->addWidget(files_, 1);

  auto* choices = new QHBoxLayout;
  auto* notesBox = new QGroupBox(tr("Case notes"), this);
  auto* notesColumn = new QVBoxLayout(notesBox);
  notesAdd_ = new QRadioButton(tr("Add to the recording's notes"), notesBox);
  notesReplace_ = new QRadioButton(tr("Replace the recording's notes"), notesBox);
  // Each pair shares a group box as parent, so the buttons in it exclude each other; Add is the
  // default in both groups.
  notesAdd_->setChecked(true);
  notesColumn->addWidget(notesAdd_);
  notesColumn->addWidget(notesReplace_);
  auto* bmBox = new QGroupBox(tr("Bookmarks"), this);
  auto* bmColumn = new QVBoxLayout(bmBox);
  bmAdd_ = new QRadioButton(tr("Add to the recording's bookmarks"), bmBox);
  bmReplace_ = new QRadioButton(tr("Remove the recording's notes first"), bmBox);
  bmAdd_->setChecked(true);
  bmColumn->addWidget(bmAdd_);
  bmColumn->addWidget(bmReplace_);
  choices->addWidget(notesBox);
  choices->addWidget(bmBox);
  column->addLayout(choices);

  connect(files_, &QFileDialog::fileSelected, this, [this](const QString& path) {
    chosen_ = path;
    accept();
  });
  connect(files_, &QFileDialog::rejected, this, &QDialog::reject);
  resize(760, 520);
}

bool ImportDlg::ReplaceNotes() const {
  return notesReplace_->isChecked();
}

bool ImportDlg::ReplaceBookmarks() const {
  return bmReplace_->isChecked();
}

void ImportDlg::Choose(const QString& path) {
  // Goes around the embedded chooser, whose own selection is left as it was.
  chosen_ = path;
  accept();
}
