#include "app/GuiThread.h"

#include <stdexcept>

#include "app/MessageBoxes.h"

void RunGuarded(const std::function<void()>& handler) noexcept {
  try {
    try {
      handler();
    } catch (const std::exception& error) {
      ShowException(error);
    } catch (...) {
      ShowException(std::runtime_error("Unknown error"));
    }
  } catch (...) {
    // Showing the box failed too (out of memory); Qt must never see an exception.
  }
}
