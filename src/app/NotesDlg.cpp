/*
 * Runs the free-text case notes dialog. The stored note text is turned into its display form by
 * BookmarkRules::ToView when the view is filled, and Text turns the edited view back with
 * FromView. The caller gets the stored form only by calling Text once the dialog has ended.
 */
#include "app/NotesDlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "KSFCore/annotations/CaseNotes.h"
#include "document/ui/BookmarkRules.h"

NotesDlg::NotesDlg(const CaseNotes& notes, bool readOnly, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NotesDlg"));
  setWindowTitle(tr("Case Notes"));
  auto* column = new QVBoxLayout(this);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("notesText"));
  view_->setPlainText(QString::fromStdString(BookmarkRules::ToView(notes.noteText)));
  view_->setReadOnly(readOnly);
  // A read-only view also gets a light grey base, so it reads as not editable.
  if (readOnly) {
    QPalette p = view_->palette();
    p.setColor(QPalette::Base, QColor::fromRgbF(0.9, 0.9, 0.9));
    view_->setPalette(p);
  }
  column->addWidget(view_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  resize(520, 400);
}

std::string NotesDlg::Text() const {
  return BookmarkRules::FromView(view_->toPlainText().toStdString());
}
