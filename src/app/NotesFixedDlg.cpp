/*
 * Runs the fixed-field case notes dialog. The constructor builds one label and one line edit per
 * field name, up to kMaxFields, and keeps them in labels_ and values_ in field order, followed by
 * a comment view. original_ keeps a copy of the notes, so Edited can start from it and overwrite
 * only the shown fields and the note text. Any later fields keep their stored values.
 */
#include "app/NotesFixedDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "document/ui/BookmarkRules.h"

namespace {

// Lightens the widget's base colour to mark a field that cannot be edited.
void Grey(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, QColor::fromRgbF(0.9, 0.9, 0.9));
  w->setPalette(p);
}

}  // namespace

NotesFixedDlg::NotesFixedDlg(const CaseNotes& notes, bool readOnly, QWidget* parent)
    : QDialog(parent), original_(notes) {
  setObjectName(QStringLiteral("NotesFixedDlg"));
  setWindowTitle(tr("Case Notes"));
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // With, say, 12 field names, only rows 0 to 8 are built; a name without a stored value shows an
  // empty field.
  const std::size_t shown = std::min(notes.fieldNames.size(), kMaxFields);
  for (std::size_t i = 0; i < shown; ++i) {
    auto* label =
        new QLabel(QString::fromStdString(notes.fieldNames[i]) + QStringLiteral(":"), this);
    auto* value = new QLineEdit(this);
    value->setObjectName(QStringLiteral("fixedField%1").arg(i));
    value->setText(QString::fromStdString(i < notes.fieldValues.size() ? notes.fieldValues[i]
                                                                       : std::string()));
    value->setReadOnly(readOnly);
    if (readOnly) Grey(value);
    label->setBuddy(value);
    form->addRow(label, value);
    labels_.push_back(label);
    values_.push_back(value);
  }
  column->addLayout(form);
  column->addWidget(new QLabel(tr("Comment:"), this));
  comment_ = new QPlainTextEdit(this);
  comment_->setObjectName(QStringLiteral("fixedComment"));
  comment_->setPlainText(QString::fromStdString(BookmarkRules::ToView(notes.noteText)));
  comment_->setReadOnly(readOnly);
  if (readOnly) Grey(comment_);
  column->addWidget(comment_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  // Only as tall as the rows it has.
  resize(480, sizeHint().height() + 80);
}

CaseNotes NotesFixedDlg::Edited() const {
  CaseNotes edited = original_;
  // Resizing to the name count gives every shown row an index, even when fewer values were stored,
  // and drops any values that have no name.
  edited.fieldValues.resize(edited.fieldNames.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    edited.fieldValues[i] = values_[i]->text().toStdString();
  }
  edited.noteText = BookmarkRules::FromView(comment_->toPlainText().toStdString());
  return edited;
}
