#pragma once

#include <QTimer>

#include "bench/Measure.h"

// How long the GUI thread's event loop goes without answering while the probe lives: the
// longest time between two ticks of a 5 ms timer, less the 5 ms.
class TResponsivenessProbe {
 public:
  TResponsivenessProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    last_ = TClock::now();
    timer_.start();
  }
  // Counts the wait up to now too, in case the loop has not run since.
  double LongestWaitMs() {
    Tick();
    return longest_;
  }

 private:
  void Tick() {
    const auto now = TClock::now();
    longest_ = std::max(longest_, Milliseconds(now - last_) - 5.0);
    last_ = now;
  }

  QTimer timer_;
  TClock::time_point last_;
  double longest_ = 0;
};
