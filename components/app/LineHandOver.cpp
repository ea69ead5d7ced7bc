#include "LineHandOver.h"

#include <algorithm>
#include <vector>

#include "GuiThread.h"

TLineHandOver::TLineHandOver(TSink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)) {}

void TLineHandOver::Post(QString line) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  pending_.push_back(std::move(line));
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
  std::vector<QString> batch;
  {
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(pending_.size(), kMaxLinesPerBatch);
    batch.reserve(count);
    std::move(pending_.begin(), pending_.begin() + count, std::back_inserter(batch));
    pending_.erase(pending_.begin(), pending_.begin() + count);
    // More than one batch waiting: let the event loop run before the next one.
    if (pending_.empty()) {
      wakePosted_ = false;
    } else {
      PostToGuiThread(this, [this] { Flush(); });
    }
  }
  if (batch.empty()) return;
  qsizetype length = 0;
  for (const QString& line : batch) length += line.size() + 1;
  QString joined;
  joined.reserve(length);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i != 0) joined += u'\n';
    joined += batch[i];
  }
  sink_(joined);
}
