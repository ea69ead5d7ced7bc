#pragma once

#include <memory>

#include <QSocketNotifier>

// Ends the program as the close button of its window does when the system asks it to
// end: SIGTERM (kill, a session that ends), SIGINT (Ctrl+C) or SIGHUP (its terminal has
// gone). The signal handler only writes a byte to a pipe; the GUI thread reads it and
// closes every window, an open message box first, so that the event loop ends and the
// program shuts down as after the close button. A signal that the program was started
// with ignored (as nohup does) stays ignored. Where the system has no such signals (a
// Windows GUI program is asked to close by a message that Qt handles), it does nothing.
class TCloseOnSignals {
 public:
  // Needs the application object; one at a time. The destructor restores the previous
  // handlers.
  TCloseOnSignals();
  ~TCloseOnSignals();
  TCloseOnSignals(const TCloseOnSignals&) = delete;
  TCloseOnSignals& operator=(const TCloseOnSignals&) = delete;

  // True once a signal has closed the windows, which may have happened before the main
  // window was shown.
  bool Received() const noexcept { return received_; }

 private:
  void CloseWindows();

  std::unique_ptr<QSocketNotifier> notifier_;
  bool received_ = false;
};
