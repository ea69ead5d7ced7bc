#pragma once

#include <QPlainTextEdit>
#include <QSize>
#include <QString>
#include <QWidget>

// What every main window shares: its caption, its client size in pixels at 96 DPI, the
// button-face background and the Tahoma 8 pt font (11 pixels; a similar font where
// Tahoma is not installed).
void SetUpForm(QWidget& form, const QString& caption, QSize clientSize);

// A multi-line text area as the programs use it: the user can type in it, lines wrap at
// its width, it shows no scroll bars, its length has no limit, and Tab moves the focus on.
QPlainTextEdit* NewMemo(QWidget* parent, const QString& name);
