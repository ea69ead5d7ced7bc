#pragma once

// Message boxes in window tests: recorded instead of shown, so that nothing blocks and
// the test reads what the user would have seen.

#include <vector>

#include <QString>

#include "app/MessageBoxes.h"

namespace test_support {

struct TShownBox {
  TBoxIcon icon;
  QString caption;
  QString text;
};

// From now on every box is appended to `boxes` instead of being shown.
inline void RecordBoxesIn(std::vector<TShownBox>& boxes) {
  SetBoxPresenter([&boxes](TBoxIcon icon, const QString& caption, const QString& text) {
    boxes.push_back({icon, caption, text});
  });
}

}  // namespace test_support
