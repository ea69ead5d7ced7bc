#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>

// Closes a window whose native window another program has destroyed (a window manager
// that crashes, a tool that closes windows by force), as the window's close button does:
// the main window's program then ends as after that button, and an open box is answered
// as by its close button, instead of either going on unseen. Only the X11 platform
// reports such a loss; elsewhere it does nothing.
class TCloseOnLostWindows : public QAbstractNativeEventFilter {
 public:
  // Needs the application object; listens until destroyed.
  TCloseOnLostWindows();
  ~TCloseOnLostWindows() override;
  TCloseOnLostWindows(const TCloseOnLostWindows&) = delete;
  TCloseOnLostWindows& operator=(const TCloseOnLostWindows&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};
