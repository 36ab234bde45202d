#pragma once
// The panel of the export to a text file: a save chooser ("txt" and
// "TXT", other names allowed, new folders possible) proposing the
// recording's name with "txt", starting in the last used folder, with one
// check box per export option below it (ExportChoices::kBoxes, in that
// order, each checked when its flag is set in the stored "ExpTxtFlags";
// two more boxes are kept hidden for options the window does not offer).
//
// Threads: the main thread.

#include <QDialog>
#include <array>
#include <cstdint>

#include "document/ui/ExportChoices.h"

class QCheckBox;
class QFileDialog;

class ExportDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::size_t kBoxCount = 8;

  ExportDlg(const QString& folder, const QString& proposedName, std::uint32_t flags,
            QWidget* parent = nullptr);

  QString SelectedFile() const { return chosen_; }
  // The OR of the checked boxes' flags.
  std::uint32_t Flags() const;
  // Box i of kBoxCount (the last two hidden).
  QCheckBox* Box(std::size_t i) const { return boxes_[i]; }
  QFileDialog* Files() const { return files_; }
  // Chooses path as the user would and confirms.
  void Choose(const QString& path);

 private:
  QFileDialog* files_ = nullptr;
  std::array<QCheckBox*, kBoxCount> boxes_{};
  QString chosen_;
};
