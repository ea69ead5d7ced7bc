/*
 * Turns messages and exceptions into modal boxes, all through one function that picks the outlet:
 * an installed presenter first, standard error while no application object exists, otherwise a
 * real message box.
 */
#include "app/MessageBoxes.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "app/Application.h"

namespace {

// Built on first call and returned by reference, so that assigning to the result replaces the
// presenter for every later box.
TBoxPresenter& Presenter() {
  static TBoxPresenter presenter;
  return presenter;
}

void ShowBox(TBoxIcon icon, const QString& caption, const QString& text, int x = -1, int y = -1) {
  if (Presenter()) {
    Presenter()(icon, caption, text);
    return;
  }
  // A widget can't be made before the application object, so the text goes to standard error and
  // the position is dropped.
  if (qApp == nullptr) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return;
  }
  QMessageBox box(icon == TBoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                  text, QMessageBox::Ok);
  // Without a position Qt centres a box that has no parent on the screen.
  if (x >= 0 && y >= 0) box.move(x, y);
  box.exec();
}

QString MessageOf(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

void SetBoxPresenter(TBoxPresenter presenter) { Presenter() = std::move(presenter); }

QString FullStopped(const QString& message) {
  // "Disk full" gains a stop, since 'l' sorts after '.'; "Done." and "Failed!" stay as they are.
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + u'.';
  return message;
}

void ShowException(const std::exception& error) {
  ShowBox(TBoxIcon::Error, ApplicationTitle(), FullStopped(MessageOf(error)));
}

void ShowApplicationError(const std::exception& error) {
  ShowBox(TBoxIcon::Error, QStringLiteral("Application Error"), FullStopped(MessageOf(error)));
}

void ShowMessagePos(const QString& text, int x, int y) {
  ShowBox(TBoxIcon::None, ApplicationTitle(), text, x, y);
}
