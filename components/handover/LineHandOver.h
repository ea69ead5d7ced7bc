#pragma once

#include <functional>

#include <QEvent>
#include <QObject>
#include <memory>
#include <string>
#include <string_view>

#include "handover/LineQueue.h"

// Carries lines from any thread to the GUI thread in order, in batches: a flood of lines
// costs one wake-up and one append per batch, and the event loop runs between batches so
// the window stays responsive. The lines on their way are bounded in bytes: a thread
// that posts into a full hand-over waits until the GUI thread has taken enough, so a
// flood slows down whoever sends it instead of filling memory.
class TLineHandOver : public QObject {
  Q_OBJECT

 public:
  // Receives, on the GUI thread, the lines of one batch joined by TLineQueue::kSeparator. It is
  // called from the event loop, which no exception may pass through: a sink that can throw catches
  // at its own boundary.
  using TSink = std::function<void(std::string_view lines)>;
  // `limits` bound the bytes on their way and the batches handed to the sink: one turn of
  // the event loop shows at most a batch, or one line if it is longer. The batch being
  // shown, at most one post when it is longer than a batch, no longer counts as on its way.
  TLineHandOver(TLineQueue::TLimits limits, TSink sink, QObject* parent = nullptr);

  // Any thread but the GUI thread (the hand-over's own), where it throws std::logic_error.
  // `lines` is one line of UTF-8 or several joined by TLineQueue::kSeparator; they reach the sink
  // together. Waits while the hand-over is full, until the GUI thread has
  // made room or Close is called: so the GUI thread must call Close before it waits for a thread
  // that may be posting. Returns false when the lines were dropped because the hand-over is closed.
  // Each sender's lines reach the sink in the order it posted them, and senders take turns
  // (TLineQueue): a sender that posts now and then is not held up by others' floods.
  bool Post(TLineQueue::TSender sender, std::string lines);
  // The same for lines of `bytes` bytes that `make` builds once there is room for
  // them, so that a thread waiting for room holds nothing of them. If `make` throws, the
  // room is given back and the exception passes on.
  bool Post(TLineQueue::TSender sender, qsizetype bytes, const std::function<std::string()>& make);
  // GUI thread. While paused, nothing more is handed to the sink, and posts wait once the
  // hand-over is full, as they do for a slow sink.
  void Pause();
  void Resume();
  // GUI thread. Drops the lines not shown yet and every line posted from now on, and
  // releases every thread waiting in Post at once.
  void Close();

  // Threads waiting in Post for room now.
  int Waiting() const { return queue_.Waiting(); }
  // Holds the queue as a posting thread does, for as long as the lock lives (TLineQueue::Hold).
  std::unique_lock<std::mutex> HoldQueue() const { return queue_.Hold(); }

 private:
  bool event(QEvent* event) override;
  static QEvent::Type FlushEvent();
  void RefuseGuiThread() const;
  void FlushLater();
  void Flush();

  // The next piece of `showing_` to hand to the sink: whole lines, as many as fit in a batch.
  std::string_view NextPiece() const;

  TSink sink_;
  const qsizetype batchBytes_;
  TLineQueue queue_;
  // GUI thread: the batch taken from the queue, of which `shown_` bytes are shown; shared
  // with the sink while it runs, which may run the event loop and this again.
  std::shared_ptr<std::string> showing_ = std::make_shared<std::string>();
  std::size_t shown_ = 0;
  bool busy_ = false;  // the queue was held by a producer at the last look
  bool paused_ = false;
};
