#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <QObject>
#include <QString>

// Carries lines from any thread to the GUI thread in order, in batches: a flood of lines
// costs one wake-up and one append per batch, and the event loop runs between batches
// so the window stays responsive.
class TLineHandOver : public QObject {
 public:
  // Receives, on the GUI thread, up to kMaxLinesPerBatch lines joined by '\n'.
  using TSink = std::function<void(const QString& lines)>;
  static constexpr std::size_t kMaxLinesPerBatch = 1000;

  explicit TLineHandOver(TSink sink, QObject* parent = nullptr);

  // Any thread; never waits for the GUI thread.
  void Post(QString line);
  // Drops the lines still queued and every line posted from now on.
  void Close();

 private:
  void Flush();

  TSink sink_;
  std::mutex mutex_;  // guards everything below
  std::deque<QString> pending_;
  bool wakePosted_ = false;
  bool closed_ = false;
};
