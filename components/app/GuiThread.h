#pragma once

#include <functional>

#include <QObject>

// Runs a GUI-thread handler; an exception that escapes it is shown in the standard
// error box and the program goes on.
void RunGuarded(const std::function<void()>& handler) noexcept;
