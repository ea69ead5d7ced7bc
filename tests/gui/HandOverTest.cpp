// The hand-over of lines from other threads to the GUI thread, on Qt Core alone.
#include <QtTest>

#include <thread>
#include <vector>

#include "handover/LineHandOver.h"

class HandOverTest : public QObject {
  Q_OBJECT

 private slots:
  void handOverKeepsEveryLineInOrderInBoundedBatches() {
    std::vector<QStringList> batches;
    TLineHandOver handOver([&](const QString& lines) { batches.push_back(lines.split(u'\n')); });
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&handOver, t] {
        for (int i = 0; i < kLines; ++i) handOver.Post(QStringLiteral("%1:%2").arg(t).arg(i));
      });
    }
    handOver.Post(QString());  // an empty line is a line too
    for (auto& poster : posters) poster.join();

    const auto received = [&] {
      qsizetype total = 0;
      for (const auto& batch : batches) total += batch.size();
      return total;
    };
    QTRY_COMPARE_WITH_TIMEOUT(received(), qsizetype{kThreads * kLines + 1}, 20000);
    std::vector<int> next(kThreads, 0);
    int empty = 0;
    for (const auto& batch : batches) {
      QVERIFY(batch.size() <= TLineHandOver::kLinesPerBatch);
      for (const QString& line : batch) {
        if (line.isEmpty()) {
          ++empty;
          continue;
        }
        const int thread = line.section(u':', 0, 0).toInt();
        QCOMPARE(line.section(u':', 1).toInt(), next[thread]++);
      }
    }
    QCOMPARE(empty, 1);

    // Once every call queued for the GUI thread has run, nothing posted after the close
    // has arrived.
    handOver.Close();
    handOver.Post(QStringLiteral("after close"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received(), qsizetype{kThreads * kLines + 1});
  }
};

QTEST_GUILESS_MAIN(HandOverTest)
#include "HandOverTest.moc"
