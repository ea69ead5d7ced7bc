#include "app/CloseOnLostWindows.h"

#include <cstdint>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>

namespace {

// The start of an X11 DestroyNotify event as the xcb platform hands it over (the
// protocol's own layout, in the machine's byte order), so that no X11 headers are needed.
struct TDestroyNotify {
  std::uint8_t responseType;  // the event's code; its top bit marks one a client sent
  std::uint8_t pad;
  std::uint16_t sequence;
  std::uint32_t event;
  std::uint32_t window;
};
constexpr std::uint8_t kDestroyNotify = 17;

QWindow* TopLevelWithNativeId(std::uint32_t id) {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    // Only a window that has its native window now: winId() would make one.
    if (window->handle() != nullptr && window->winId() == id) return window;
  }
  return nullptr;
}

}  // namespace

TCloseOnLostWindows::TCloseOnLostWindows() {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TCloseOnLostWindows::~TCloseOnLostWindows() {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeNativeEventFilter(this);
}

bool TCloseOnLostWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const TDestroyNotify*>(message);
  // Only the X server's own report: one that another client sent (the code's top bit
  // set) leaves the window as it was.
  if (event->responseType != kDestroyNotify) return false;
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
  return false;  // Qt sees the event too
}
