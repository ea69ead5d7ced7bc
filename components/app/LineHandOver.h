#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <QObject>
#include <QString>

// Carries lines from any thread to the GUI thread in order, in batches: a flood of lines
// costs one wake-up and one append per batch, and the event loop runs between batches so
// the window stays responsive.
class TLineHandOver : public QObject {
  Q_OBJECT

 public:
  // Receives, on the GUI thread, the lines of one batch joined by '\n'.
  using TSink = std::function<void(const QString& lines)>;
  // A batch is closed to new posts once it holds this many lines.
  static constexpr qsizetype kLinesPerBatch = 1000;

  explicit TLineHandOver(TSink sink, QObject* parent = nullptr);

  // Any thread; never waits for the GUI thread. `lines` is one line or several joined by
  // '\n'; they reach the sink together, in the order of posting.
  void Post(QStringView lines);
  // Drops the lines still queued and every line posted from now on.
  void Close();

 private:
  struct TBatch {
    QString text;
    qsizetype lines = 0;
  };

  void Flush();

  TSink sink_;
  std::mutex mutex_;  // guards everything below
  std::deque<TBatch> pending_;
  bool wakePosted_ = false;
  bool closed_ = false;
};
