/*
 * Fills a read-only text view from styled runs. Each run is appended at one shared text cursor
 * with its own character format, so the runs follow one another in the given order with no
 * separators added. The only button is Close, which rejects the dialog. Text() reads the view back
 * as plain text.
 */
#include "app/PropDlg.h"

#include <QDialogButtonBox>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

PropDlg::PropDlg(const std::vector<PropertiesText::Run>& runs, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PropDlg"));
  setWindowTitle(tr("Properties"));
  auto* column = new QVBoxLayout(this);
  view_ = new QTextEdit(this);
  view_->setObjectName(QStringLiteral("propertiesText"));
  view_->setReadOnly(true);
  view_->setTabStopDistance(48);
  QTextCursor cursor(view_->document());
  for (const PropertiesText::Run& run : runs) {
    QTextCharFormat format;
    // The style hint lets Qt choose a sans-serif face when the named family is not installed.
    QFont font(QStringLiteral("Helvetica"));
    font.setStyleHint(QFont::SansSerif);
    // Headings are 14 pt and everything else is 13 pt; the next line makes headings and labels
    // bold and leaves only values regular.
    font.setPointSize(run.style == PropertiesText::Style::kHeading ? 14 : 13);
    font.setBold(run.style != PropertiesText::Style::kValue);
    format.setFont(font);
    cursor.insertText(QString::fromStdString(run.text), format);
  }
  column->addWidget(view_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  resize(520, 460);
}

QString PropDlg::Text() const {
  return view_->toPlainText();
}
