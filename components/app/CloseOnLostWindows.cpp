#include "app/CloseOnLostWindows.h"

#include <cstdint>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>

#ifdef COMMANDLINK_X11  // the only platform that reports a lost window
#include <xcb/xproto.h>

namespace {

QWindow* TopLevelWithNativeId(std::uint32_t id) {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    // Only a window that has its native window now: winId() would make one.
    if (window->handle() != nullptr && window->winId() == id) return window;
  }
  return nullptr;
}

}  // namespace
#endif

TCloseOnLostWindows::TCloseOnLostWindows() {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TCloseOnLostWindows::~TCloseOnLostWindows() {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeNativeEventFilter(this);
}

bool TCloseOnLostWindows::nativeEventFilter([[maybe_unused]] const QByteArray& eventType,
                                            [[maybe_unused]] void* message, qintptr*) {
#ifdef COMMANDLINK_X11
  if (eventType != "xcb_generic_event_t") return false;
  const auto* generic = static_cast<const xcb_generic_event_t*>(message);
  // Only the X server's own report: one that another client sent (the code's top bit
  // set) leaves the window as it was.
  const bool sent = (generic->response_type & 0x80) != 0;
  if (sent || (generic->response_type & ~0x80) != XCB_DESTROY_NOTIFY) return false;
  const auto* event = static_cast<const xcb_destroy_notify_event_t*>(message);
  // A window the program destroys itself has left its QWindow by the time the event
  // comes, so only a window destroyed by someone else is still found.
  QWindow* lost = TopLevelWithNativeId(event->window);
  if (lost == nullptr) return false;
  // Closed once the event is handled, not inside Qt's event dispatch: closing the main
  // window joins the server's threads.
  QMetaObject::invokeMethod(
      lost,
      [window = QPointer<QWindow>(lost)] {
        if (window) window->close();
      },
      Qt::QueuedConnection);
#endif
  return false;  // Qt sees the event too
}
