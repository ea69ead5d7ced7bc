// The hand-over of lines from other threads to the GUI thread, configured as the server's.
#include <QStringDecoder>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "handover/LineHandOver.h"
#include "server/LogLines.h"
#include "support/Eventually.h"

using Server::kLogHandOverLimits;
using test_support::Eventually;

namespace {

// Lines as the hand-over carries them: UTF-8 between separators, and back.
std::string Carried(const QString& lines) {
  std::string utf8 = lines.toStdString();
  std::replace(utf8.begin(), utf8.end(), '\n', TLineQueue::kSeparator);
  return utf8;
}
QString Shown(std::string_view lines) {
  std::string utf8(lines);
  std::replace(utf8.begin(), utf8.end(), TLineQueue::kSeparator, '\n');
  // Exactly: a U+FEFF at the start is a character like any other.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return decoder(utf8);
}

// A sender of lines, as the server's connections are.
TLineQueue::TSender Sender(int n) {
  return reinterpret_cast<TLineQueue::TSender>(static_cast<std::uintptr_t>(n) + 1);
}

}  // namespace

class HandOverTest : public QObject {
  Q_OBJECT

 private slots:
  void handOverKeepsEveryLineInOrderInBoundedBatches() {
    std::vector<QStringList> batches;
    TLineHandOver handOver(kLogHandOverLimits, [&](std::string_view lines) {
      batches.push_back(Shown(lines).split(u'\n'));
    });
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&handOver, t] {
        for (int i = 0; i < kLines; ++i)
          handOver.Post(Sender(t), Carried(QStringLiteral("%1:%2").arg(t).arg(i)));
      });
    }
    posters.emplace_back([&handOver] {
      handOver.Post(Sender(kThreads), std::string());
    });  // an empty line is a line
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
      QVERIFY(batch.size() <= kLogHandOverLimits.batchLines);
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
    bool dropped = false;
    std::thread([&] { dropped = !handOver.Post(Sender(0), "after close"); }).join();
    QVERIFY(dropped);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received(), qsizetype{kThreads * kLines + 1});
  }

  // A post longer than a batch (a message of long fields) is shown a piece at a time:
  // each turn of the event loop gets whole lines, no more than a batch of them or one
  // longer line, so that the window answers between them; what was posted behind it
  // follows, and the close drops whatever is still in hand.
  void aLongPostIsShownALineAtATurnAndWhatFollowsIt() {
    QStringList pieces;
    TLineHandOver handOver({.bytes = 1 << 20, .batchLines = 1000, .batchBytes = 16},
                           [&](std::string_view lines) { pieces += Shown(lines); });
    const QString longLine(40, u'a');
    std::thread([&] {
      handOver.Post(Sender(0),
                    Carried(longLine + u"\nshort\nlines\n"_qs + QString(20, u'b') + u"\nlast"_qs));
      handOver.Post(Sender(0), "next");
    }).join();
    // Each pass over the posted events is one turn of the event loop.
    QStringList turns;
    for (int turn = 0; turn < 8; ++turn) {
      QCoreApplication::sendPostedEvents();
      turns += pieces.join(u'|');
      pieces.clear();
    }
    QCOMPARE(
        turns,
        QStringList(
            {longLine, u"short\nlines"_qs, QString(20, u'b'), u"last"_qs, u"next"_qs, {}, {}, {}}));

    std::thread([&] { handOver.Post(Sender(0), Carried(longLine + u"\nnever shown"_qs)); }).join();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(pieces, QStringList{longLine});
    handOver.Close();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(pieces, QStringList{longLine});
  }

  // A call queued for the GUI thread while a piece is shown (as an assistive technology's
  // request comes from the bus's thread) runs before the next piece, not after it.
  void aCallQueuedWhileAPieceIsShownGoesBeforeTheNextPiece() {
    QStringList order;
    TLineHandOver handOver(
        {.bytes = 1 << 20, .batchLines = 1000, .batchBytes = 16}, [&](std::string_view lines) {
          order += Shown(lines);
          if (order.size() == 1) {
            std::thread([&] {
              QMetaObject::invokeMethod(
                  &handOver, [&] { order += u"request"_qs; }, Qt::QueuedConnection);
            }).join();
          }
        });
    const QString a(20, u'a'), b(20, u'b');
    std::thread([&] { handOver.Post(Sender(0), Carried(a + u'\n' + b)); }).join();
    QTRY_COMPARE(order, QStringList({a, u"request"_qs, b}));
  }

  // While the log cannot keep more, the hand-over is paused: nothing reaches the sink,
  // the event loop runs on, posters wait once it is full; resumed, everything arrives in
  // order.
  // A connection thread may hold the queue just when the window looks: the window goes on
  // and looks again, at once and then every millisecond while it is still held.
  void aQueueFoundBusyIsLookedAtAgain() {
    for (const int looks : {1, 2}) {
      QStringList shown;
      TLineHandOver handOver(kLogHandOverLimits,
                             [&](std::string_view lines) { shown += Shown(lines); });
      std::thread([&] { handOver.Post(Sender(0), Carried(QStringLiteral("a"))); }).join();
      {
        const auto held = handOver.HoldQueue();
        // Each look finds the queue held: the first, and the one after it.
        for (int i = 0; i < looks; ++i) QCoreApplication::sendPostedEvents();
        QVERIFY(shown.isEmpty());
      }
      QTRY_VERIFY2(shown == QStringList{QStringLiteral("a")},
                   qPrintable(QStringLiteral("after finding the queue busy %1 time(s) in a row, "
                                             "the hand-over never looked at it again")
                                  .arg(looks)));
    }
  }

  void aPausedHandOverHoldsItsLinesAndPostersWaitUntilResumed() {
    constexpr int kPosts = 40;
    const std::string line(kLogHandOverLimits.bytes / 16, 'p');
    QStringList received;
    TLineHandOver handOver(kLogHandOverLimits, [&](std::string_view lines) {
      for (const QString& shown : Shown(lines).split(u'\n')) received += shown.left(8);
    });
    handOver.Pause();
    std::jthread poster([&] {
      for (int i = 0; i < kPosts; ++i) handOver.Post(Sender(0), std::to_string(1000 + i) + line);
    });
    // On any way out, the poster waiting for room is let go before it is joined.
    const auto releasePoster = qScopeGuard([&] { handOver.Close(); });
    QVERIFY(Eventually([&] { return handOver.Waiting() == 1; }));
    QCoreApplication::processEvents();
    QCOMPARE(received, QStringList());
    handOver.Resume();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), kPosts, 20000);
    poster.join();
    for (int i = 0; i < kPosts; ++i) QCOMPARE(received[i], QString::number(1000 + i) + u"pppp"_qs);
  }

  // A window closed with lines on their way: nothing runs for it afterwards.
  void linesForAHandOverGoneBeforeTheGuiThreadRunsAreDropped() {
    bool ran = false;
    auto handOver =
        std::make_unique<TLineHandOver>(kLogHandOverLimits, [&](std::string_view) { ran = true; });
    bool posted = false;  // checked here: the test's checks belong to this thread
    std::thread([&] { posted = handOver->Post(Sender(0), "line"); }).join();
    QVERIFY(posted);
    handOver.reset();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
  }

  // A post from the GUI thread into a full hand-over would wait for the GUI thread for
  // ever; it is refused every time, full or not, and nothing of it arrives.
  void aPostFromTheGuiThreadIsRefused() {
    QStringList received;
    TLineHandOver handOver(kLogHandOverLimits,
                           [&](std::string_view lines) { received += Shown(lines); });
    QVERIFY_THROWS_EXCEPTION(std::logic_error, handOver.Post(Sender(0), "from the GUI"));
    bool posted = false;
    std::thread([&] { posted = handOver.Post(Sender(0), "from another thread"); }).join();
    QVERIFY(posted);
    QTRY_COMPARE(received, QStringList{QStringLiteral("from another thread")});
  }

  // The server's lines arrive as they were sent, a U+FEFF at the start of a post as
  // much as anywhere else: nothing a peer sent is taken for a byte-order mark.
  void theServersLinesKeepEveryCharacterAtTheirStart() {
    QStringList received;
    const std::unique_ptr<TIdTCPServer> noListener;
    Server::TLogLines logLines([&](std::string_view lines) { received += Shown(lines); },
                               noListener);
    std::thread([&] {
      // The first text in two pieces, as a message read over two reads holds it.
      const std::string_view pieces[] = {"\uFEFF", "A", "\uFEFFB", "C"};
      const std::size_t ends[] = {2, 3, 4};
      logLines.PostTexts(Sender(0), {pieces, ends});
      for (const char* utf8 : {"\uFEFF\uFEFFdouble", "x\uFEFF", "\uFEFF"})
        logLines.Post(Sender(0), utf8);
    }).join();
    QTRY_COMPARE(received.join(u'\n'),
                 QStringLiteral("\uFEFFA\n\uFEFFB\nC\n\uFEFF\uFEFFdouble\nx\uFEFF\n\uFEFF"));
  }

  // Lines built only once there is room for them: a poster waiting for room holds
  // nothing of its lines, however long they will be; they arrive as built, in order.
  // Room taken by lines that could not be built is given back.
  void postersWaitingForRoomHaveNotBuiltTheirLines() {
    // Each post takes 60% of the bound, so the first goes in and the others wait.
    constexpr qsizetype kBytes = kLogHandOverLimits.bytes * 6 / 10;
    QStringList received;
    TLineHandOver handOver(kLogHandOverLimits,
                           [&](std::string_view lines) { received += Shown(lines.substr(0, 1)); });
    std::atomic<int> built = 0;
    const auto make = [&](char c) {
      return [&, c] {
        ++built;
        return std::string(kBytes, c);
      };
    };
    std::vector<std::jthread> posters;
    // On any way out, the posters waiting for room are let go before they are joined.
    const auto releasePosters = qScopeGuard([&] { handOver.Close(); });
    posters.emplace_back([&] { handOver.Post(Sender(0), kBytes, make('a')); });
    QVERIFY(Eventually([&] { return built == 1; }));
    for (const char c : {'b', 'c', 'd'}) {
      posters.emplace_back([&, c] { handOver.Post(Sender(c), kBytes, make(c)); });
      QVERIFY(Eventually([&] { return handOver.Waiting() == int(posters.size()) - 1; }));
    }
    QCOMPARE(built.load(), 1);  // the waiting ones hold nothing

    QTRY_COMPARE(received, QStringList({u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs}));
    for (auto& poster : posters) poster.join();
    QCOMPARE(built.load(), 4);

    // Lines that fail to be built: the failure passes on and their room is given back.
    std::atomic<bool> refused = false;
    std::thread poster([&] {
      try {
        handOver.Post(Sender(0), kBytes, []() -> std::string { throw std::bad_alloc(); });
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      handOver.Post(Sender(0), kBytes, make('e'));
    });
    const bool arrived = QTest::qWaitFor([&] { return received.size() == 5; }, 10000);
    handOver.Close();  // lets the poster go, had the room not been given back
    poster.join();
    QVERIFY(refused);
    QVERIFY2(arrived, "the room of lines that were never built was kept");
    QCOMPARE(received.last(), u"e"_qs);
  }

  // Posters on other threads fill the hand-over while the GUI thread runs no event loop:
  // it takes their lines up to its bound and no further, and they wait; once the GUI
  // thread runs, every line arrives, in order, and what is queued never passes the bound.
  void aFullHandOverMakesPostersWaitWithinItsBoundAndLosesNothing() {
    constexpr qsizetype kBound = kLogHandOverLimits.bytes;
    constexpr int kPosters = 4;
    constexpr qsizetype kChars = 20000;
    // What a post takes from the bound: its text and a line break.
    constexpr qsizetype kPostBytes = kChars + 1;
    // Each poster alone could pass the bound, so that every one of them is left waiting.
    constexpr int kPosts = int(kBound / kPostBytes) + 2;

    std::atomic<qsizetype> entered = 0;  // bytes of the posts that have returned
    std::atomic<int> finished = 0;
    qsizetype received = 0, mostQueued = 0, lines = 0;
    std::vector<int> next(kPosters, 0);
    QStringList faults;
    TLineHandOver handOver(kLogHandOverLimits, [&](std::string_view batch) {
      for (const QString& line : Shown(batch).split(u'\n')) {
        const int poster = line.section(u':', 0, 0).toInt();
        if (line.size() != kChars || line.section(u':', 1, 1).toInt() != next[poster]++) {
          faults += line.left(20);
        }
        received += kPostBytes;
        ++lines;
      }
      // At least what is still queued: posts count as entered only once they return.
      mostQueued = std::max(mostQueued, entered - received);
    });
    std::vector<std::jthread> posters;
    // On any way out, the posters waiting for room are let go before they are joined.
    const auto releasePosters = qScopeGuard([&] { handOver.Close(); });
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kPosts; ++i) {
          QString line = QStringLiteral("%1:%2:").arg(p).arg(i);
          line.resize(kChars, u'x');
          if (handOver.Post(Sender(p), line.toStdString())) entered += kPostBytes;
        }
        ++finished;
      });
    }
    // Not QTRY: the GUI thread must not take anything yet.
    QVERIFY(Eventually([&] { return handOver.Waiting() == kPosters || finished == kPosters; }));
    const qsizetype full = entered;
    qInfo("queued %lld bytes of a bound of %lld; %d posters waiting", static_cast<long long>(full),
          static_cast<long long>(kBound), handOver.Waiting());
    QCOMPARE(handOver.Waiting(), kPosters);
    QVERIFY2(full <= kBound, "the hand-over took more than its bound");
    QVERIFY2(full > kBound - kPostBytes, "posters waited while there was room");
    QCOMPARE(lines, 0);

    QTRY_COMPARE_WITH_TIMEOUT(lines, qsizetype{kPosters} * kPosts, 60000);
    for (auto& poster : posters) poster.join();
    QCOMPARE(faults, QStringList());
    QVERIFY2(mostQueued <= kBound, qPrintable(QString::number(mostQueued)));
  }
};

QTEST_GUILESS_MAIN(HandOverTest)
#include "HandOverTest.moc"
