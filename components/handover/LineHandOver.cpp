#include "handover/LineHandOver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

namespace {

// How soon the GUI thread looks at the queue again when a connection thread held it.
constexpr std::chrono::milliseconds kBusyRetry{1};

}  // namespace

TLineHandOver::TLineHandOver(TLineQueue::TLimits limits, TSink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)), batchBytes_(limits.batchBytes), queue_(limits) {}

void TLineHandOver::FlushLater() {
  // Posted to this object, so it runs on the GUI thread, and never once the hand-over is
  // gone; at a low priority, so that calls queued for the GUI thread meanwhile go first
  // (an assistive technology's request comes that way from the bus's thread): a flood
  // waits behind them, not they behind a flood.
  QCoreApplication::postEvent(this, new QEvent(FlushEvent()), Qt::LowEventPriority);
}

QEvent::Type TLineHandOver::FlushEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool TLineHandOver::event(QEvent* event) {
  if (event->type() != FlushEvent()) return QObject::event(event);
  Flush();
  return true;
}

void TLineHandOver::RefuseGuiThread() const {
  // The GUI thread would wait for itself in a full hand-over, for ever: refused every
  // time, full or not, so that the fault shows at once and not only under a flood.
  if (QThread::currentThread() == thread()) {
    throw std::logic_error("TLineHandOver::Post called on the thread that empties it");
  }
}

bool TLineHandOver::Post(TLineQueue::TSender sender, std::string lines) {
  RefuseGuiThread();
  bool wakeGuiThread = false;
  if (!queue_.Post(sender, std::move(lines), wakeGuiThread)) return false;
  if (wakeGuiThread) FlushLater();
  return true;
}

bool TLineHandOver::Post(TLineQueue::TSender sender, qsizetype size,
                         const std::function<std::string()>& make) {
  RefuseGuiThread();
  const qsizetype bytes = TLineQueue::BytesFor(size);
  if (!queue_.Reserve(sender, bytes)) return false;
  std::string lines;
  try {
    lines = make();
  } catch (...) {
    queue_.Unreserve(sender, bytes);
    throw;
  }
  bool wakeGuiThread = false;
  if (!queue_.Fill(sender, std::move(lines), bytes, wakeGuiThread)) return false;
  if (wakeGuiThread) FlushLater();
  return true;
}

void TLineHandOver::Close() {
  queue_.Close();
  showing_ = std::make_shared<std::string>();
  shown_ = 0;
}

void TLineHandOver::Pause() { paused_ = true; }

void TLineHandOver::Resume() {
  if (!std::exchange(paused_, false)) return;
  FlushLater();
}

std::string_view TLineHandOver::NextPiece() const {
  const std::string_view rest = std::string_view(*showing_).substr(shown_);
  if (static_cast<qsizetype>(rest.size()) <= batchBytes_) return rest;
  // The last line break within a batch's length; past it when the first line alone is longer.
  std::size_t end =
      rest.substr(0, static_cast<std::size_t>(batchBytes_) + 1).rfind(TLineQueue::kSeparator);
  if (end == std::string_view::npos) end = rest.find(TLineQueue::kSeparator);
  return rest.substr(0, end);
}

void TLineHandOver::Flush() {
  if (paused_) return;  // Resume looks again
  if (shown_ == showing_->size()) {
    // The sink may still hold the last batch; it is let go with the last hold on it.
    if (showing_.use_count() > 1) showing_ = std::make_shared<std::string>();
    shown_ = 0;
    const TLineQueue::TTaken taken = queue_.Take(*showing_);
    const bool busyAgain = std::exchange(busy_, taken == TLineQueue::TTaken::kBusy);
    if (taken == TLineQueue::TTaken::kNone) return;  // the next post wakes this again
    if (taken == TLineQueue::TTaken::kBusy) {
      // A connection thread holds the queue. Rather than wait for it, the window goes on
      // and looks again: at once the first time, as the queue is held only for moments,
      // then every millisecond, since the thread holding it may have been put aside.
      if (busyAgain) {
        QTimer::singleShot(kBusyRetry, this, &TLineHandOver::Flush);
      } else {
        FlushLater();
      }
      return;
    }
  }
  // A post longer than a batch (a message of long fields) is shown a piece at a time, so
  // that copying and laying out all of it never holds up the event loop in one go.
  const std::string_view piece = NextPiece();
  shown_ = std::min(showing_->size(), shown_ + piece.size() + 1);  // and the line break
  // The rest, on the next turn of the event loop, after input.
  FlushLater();
  // The piece stays valid even should the sink run the event loop and this run again.
  const std::shared_ptr<std::string> keep = showing_;
  sink_(piece);
}
