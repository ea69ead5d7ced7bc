#include "app/LineHandOver.h"

#include "app/GuiThread.h"

TLineHandOver::TLineHandOver(TSink sink, QObject* parent)
    : QObject(parent),
      sink_(std::move(sink)),
      queue_({.bytes = kQueueBytes, .batchLines = kLinesPerBatch, .batchChars = kCharsPerBatch}) {}

bool TLineHandOver::Post(QString lines) {
  bool wakeGuiThread = false;
  if (!queue_.Post(std::move(lines), wakeGuiThread)) return false;
  if (wakeGuiThread) PostToGuiThread(this, [this] { Flush(); });
  return true;
}

void TLineHandOver::Close() { queue_.Close(); }

void TLineHandOver::Flush() {
  QString batch;
  bool more = false;
  const bool taken = queue_.Take(batch, more);
  // Another batch waiting: it goes on the next turn of the event loop, after input.
  if (more) PostToGuiThread(this, [this] { Flush(); });
  if (taken) sink_(batch);
}
