#include "app/LineHandOver.h"

#include "app/GuiThread.h"

TLineHandOver::TLineHandOver(TSink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)) {}

void TLineHandOver::Post(QStringView lines) {
  const qsizetype count = lines.count(u'\n') + 1;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (pending_.empty() || pending_.back().lines >= kLinesPerBatch) pending_.emplace_back();
  // Lines are joined as they arrive, so the GUI thread only has to append.
  TBatch& batch = pending_.back();
  if (batch.lines != 0) batch.text += u'\n';
  batch.text += lines;
  batch.lines += count;
  if (!wakePosted_) {
    wakePosted_ = true;
    PostToGuiThread(this, [this] { Flush(); });
  }
}

void TLineHandOver::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
}

void TLineHandOver::Flush() {
  TBatch batch;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      wakePosted_ = false;
      return;
    }
    batch = std::move(pending_.front());
    pending_.pop_front();
    // Another batch waiting: it goes on the next turn of the event loop, after input.
    if (pending_.empty()) {
      wakePosted_ = false;
    } else {
      PostToGuiThread(this, [this] { Flush(); });
    }
  }
  sink_(batch.text);
}
