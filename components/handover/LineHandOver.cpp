#include "handover/LineHandOver.h"

#include <stdexcept>

#include <QThread>

TLineHandOver::TLineHandOver(TLineQueue::TLimits limits, TSink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)), queue_(limits) {}

void TLineHandOver::FlushLater() {
  // Queued on this object, so it runs on the GUI thread after every call queued before it,
  // and never once the hand-over is gone.
  QMetaObject::invokeMethod(this, &TLineHandOver::Flush, Qt::QueuedConnection);
}

void TLineHandOver::RefuseGuiThread() const {
  // The GUI thread would wait for itself in a full hand-over, for ever: refused every
  // time, full or not, so that the fault shows at once and not only under a flood.
  if (QThread::currentThread() == thread()) {
    throw std::logic_error("TLineHandOver::Post called on the thread that empties it");
  }
}

bool TLineHandOver::Post(QString lines) {
  RefuseGuiThread();
  bool wakeGuiThread = false;
  if (!queue_.Post(std::move(lines), wakeGuiThread)) return false;
  if (wakeGuiThread) FlushLater();
  return true;
}

bool TLineHandOver::Post(qsizetype units, const std::function<QString()>& make) {
  RefuseGuiThread();
  const qsizetype bytes = TLineQueue::BytesFor(units);
  if (!queue_.Reserve(bytes)) return false;
  QString lines;
  try {
    lines = make();
  } catch (...) {
    queue_.Unreserve(bytes);
    throw;
  }
  bool wakeGuiThread = false;
  if (!queue_.Fill(std::move(lines), bytes, wakeGuiThread)) return false;
  if (wakeGuiThread) FlushLater();
  return true;
}

void TLineHandOver::Close() { queue_.Close(); }

void TLineHandOver::Flush() {
  QString batch;
  bool more = false;
  const bool taken = queue_.Take(batch, more);
  // Another batch waiting: it goes on the next turn of the event loop, after input.
  if (more) FlushLater();
  if (taken) sink_(batch);
}
