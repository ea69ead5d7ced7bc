#pragma once

#include <functional>

#include <QObject>

// The one way any thread hands work to the GUI thread: `call` runs there later, after
// every call posted before it, and never if `context` has been destroyed by then. The
// caller does not wait. An exception from `call` is shown in the standard error box.
void PostToGuiThread(QObject* context, std::function<void()> call);

// Runs a GUI-thread handler; an exception that escapes it is shown in the standard
// error box and the program goes on.
void RunGuarded(const std::function<void()>& handler) noexcept;
