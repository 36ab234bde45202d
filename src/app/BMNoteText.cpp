#include "app/BMNoteText.h"

#include <QKeyEvent>

void BMNoteText::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
  if (event->key() == Qt::Key_Tab) {
    // QPlainTextEdit's own keeps the focus in an editable view.
    if (mods == Qt::NoModifier) QWidget::focusNextPrevChild(true);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Backtab) {
    // Shift-Tab arrives as Backtab (with Shift); other modifiers do nothing.
    if (mods == Qt::ShiftModifier || mods == Qt::NoModifier) QWidget::focusNextPrevChild(false);
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}
