/*
 * Gives Qt widgets a common look: one helper dresses a form it is handed, the other builds a plain
 * memo on the heap that its parent owns.
 */
#include "app/FormStyle.h"

#include <QFont>
#include <QPalette>

void SetUpForm(QWidget& form, const QString& caption, QSize clientSize) {
  form.setWindowTitle(caption);
  form.resize(clientSize);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  form.setFont(font);
  QPalette colours = form.palette();
  // The background alone changes; the other roles keep the form's own colours.
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  form.setPalette(colours);
}

QPlainTextEdit* NewMemo(QWidget* parent, const QString& name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);  // Tab moves on to the next control, as in a dialog
  return memo;
}
