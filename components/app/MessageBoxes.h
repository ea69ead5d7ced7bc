#pragma once

#include <exception>
#include <functional>

#include <QString>

enum class TBoxIcon { Error, None };

// Shows a modal box and returns once the user has closed it.
using TBoxPresenter =
    std::function<void(TBoxIcon icon, const QString& caption, const QString& text)>;

// Lets tests stand in for the modal box so that nothing blocks; an empty presenter
// restores the real one.
void SetBoxPresenter(TBoxPresenter presenter);

// The message as the standard error box shows it: a full stop is appended when the
// last character sorts after ".".
QString FullStopped(const QString& message);

// The standard error box: the error's message (full stop rule), an error icon, and the
// application's title as caption.
void ShowException(const std::exception& error);
// The box for a failure before the event loop runs, captioned "Application Error".
void ShowApplicationError(const std::exception& error);
// A box with `text` and one OK button, captioned with the application's title; -1, -1
// centres it on the screen.
void ShowMessagePos(const QString& text, int x, int y);
