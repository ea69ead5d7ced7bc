#include <gtest/gtest.h>

#include <stdexcept>

#include <QWidget>

#include "app/Application.h"

TEST(Application, RefusesToKeepTheMainWindowOffTheTaskbar) {
  TApplication application("server");
  application.MainFormOnTaskBar = false;
  // Refused before any window is built, so no GUI is needed to see it.
  EXPECT_THROW(application.CreateForm<QWidget>(), std::invalid_argument);
}
