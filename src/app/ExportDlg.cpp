/*
 * Builds the export panel from an embedded save chooser and a grid of check boxes. Choosing a file
 * in the chooser, or calling Choose, records the path and accepts the dialog; Flags turns the
 * boxes back into export flags.
 */
#include "app/ExportDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QVBoxLayout>

ExportDlg::ExportDlg(const QString& folder, const QString& proposedName, std::uint32_t flags,
                     QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ExportDlg"));
  setWindowTitle(tr("Export to text file"));
  auto* column = new QVBoxLayout(this);
  files_ = new QFileDialog(this, tr("Export to text file"), folder);
  // The widget flag together with the non-native dialog lets the chooser sit inside this panel's
  // layout instead of opening a window of its own.
  files_->setWindowFlags(Qt::Widget);
  files_->setOption(QFileDialog::DontUseNativeDialog, true);
  files_->setAcceptMode(QFileDialog::AcceptSave);
  files_->setFileMode(QFileDialog::AnyFile);
  files_->setNameFilters({tr("Text files (*.txt *.TXT)"), tr("All files (*)")});
  files_->setDefaultSuffix(QStringLiteral("txt"));
  files_->setLabelText(QFileDialog::Accept, tr("Export"));
  files_->selectFile(proposedName);
  column->addWidget(files_, 1);

  auto* grid = new QGridLayout;
  const ExportChoices::Checks checks = ExportChoices::ChecksOf(flags);
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    auto* box = new QCheckBox(this);
    // Boxes beyond ExportChoices::kBoxes stay hidden and get no text, but every slot is still
    // filled, so Box(i) is not null for any i below kBoxCount.
    if (i < ExportChoices::kBoxes.size()) {
      box->setText(tr(ExportChoices::kBoxes[i].text));
      box->setChecked(checks[i]);
      box->setObjectName(QStringLiteral("exportBox%1").arg(i));
    } else {
      box->hide();
    }
    boxes_[i] = box;
    // Three boxes go in each grid row: box 4 lands in row 1, column 1.
    grid->addWidget(box, static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  column->addLayout(grid);
  connect(files_, &QFileDialog::fileSelected, this, [this](const QString& path) {
    chosen_ = path;
    accept();
  });
  connect(files_, &QFileDialog::rejected, this, &QDialog::reject);
  resize(760, 540);
}

std::uint32_t ExportDlg::Flags() const {
  ExportChoices::Checks checks{};
  // The boxes are read in the order the constructor set them from ChecksOf, so each flag read back
  // matches its own box.
  for (std::size_t i = 0; i < checks.size(); ++i) checks[i] = boxes_[i]->isChecked();
  return ExportChoices::FlagsOf(checks);
}

void ExportDlg::Choose(const QString& path) {
  chosen_ = path;
  accept();
}
