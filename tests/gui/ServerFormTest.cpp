// The server window in-process: its definition, and exactly what its log shows while
// real peers connect on port 7788.
#include <QScrollBar>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/CommandMessage.h"
#include "common/ServerAddress.h"
#include "net/SocketError.h"
#include "server/Unit1.h"
#include "support/Eventually.h"
#include "support/Sockets.h"

using asio::ip::tcp;
using test_support::HasIPv6Loopback;
using test_support::SeesClosed;
using test_support::SendCommands;

namespace {

tcp::socket Connect(asio::io_context& io, const char* address) {
  return test_support::Connect(io, address, kServerPort);
}

// Ends the test program with a message if it is not destroyed within `bound`, so that a
// deadlock fails the test at once instead of hanging it until CTest's time-out.
class TWatchdog {
 public:
  TWatchdog(std::chrono::seconds bound, const char* what)
      : thread_([this, bound, what] {
          std::unique_lock lock(mutex_);
          if (!finished_.wait_for(lock, bound, [this] { return done_; })) {
            qFatal("%s did not return within %lld s", what, static_cast<long long>(bound.count()));
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

class ServerFormTest : public QObject {
  Q_OBJECT

  asio::io_context io_;

 private slots:
  void theWindowIsTheLogAlone() {
    Server::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.size(), QSize(635, 439));
    QCOMPARE(form.mmo1->geometry(), form.rect());
    QCOMPARE(form.mmo1->toPlainText(), QString());
    QCOMPARE(form.mmo1->objectName(), QStringLiteral("mmo1"));
    QVERIFY(form.mmo1->findChildren<QScrollBar*>().isEmpty());  // typing, wrapping: LogViewTest
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 11);

    form.resize(800, 300);
    QTRY_COMPARE(form.mmo1->geometry(), form.rect());
  }

  void theLogShowsEveryConnectionAndEveryCommand() {
    Server::TForm1 form;
    form.show();
    QStringList expected;
// The log must come to show what it showed before and then these lines.
#define LOG_APPENDS(...)                \
  expected += QStringList{__VA_ARGS__}; \
  QTRY_COMPARE(form.mmo1->toPlainText(), expected.join(u'\n'))

    tcp::socket first = Connect(io_, "127.0.0.1");
    LOG_APPENDS("客户端连接:127.0.0.1");
    SendCommands(first, {{"命令1", "192.168.1.5", "112233"}});
    LOG_APPENDS("命令1", "192.168.1.5", "112233");
    // Sent together: every message is logged, in order; an empty field is an empty line.
    SendCommands(first, {{"a", "", "c"}, {"", "", ""}, {"第三", "x", "😀"}});
    LOG_APPENDS("a", "", "c", "", "", "", "第三", "x", "😀");
    // A field is one line whatever it holds, so no peer can forge a line.
    SendCommands(first, {{"line\nbreak", "\r\n客户端连接:6.6.6.6", "tab\there"}});
    LOG_APPENDS("line␊break", "␍␊客户端连接:6.6.6.6", "tab␉here");
    // Nothing hides in a field, and nothing at the start of the first is lost.
    SendCommands(first, {{"\uFEFFA", "\uFEFFB", "C\U000E0041"}});
    LOG_APPENDS("⟨U+FEFF⟩A", "⟨U+FEFF⟩B", "C⟨U+E0041⟩");

    if (HasIPv6Loopback()) {
      tcp::socket second = Connect(io_, "::1");
      LOG_APPENDS("客户端连接:::1");
      SendCommands(second, {{"v6", "::1", ""}});
      LOG_APPENDS("v6", "::1", "");
      second.close();
      LOG_APPENDS("客户端断开:::1");
    }

    // Half a message and then the close: nothing of it is shown.
    const std::uint8_t half[] = {0, 0, 0, 5, 'a', 'b'};
    asio::write(first, asio::buffer(half));
    first.close();
    LOG_APPENDS("客户端断开:127.0.0.1");
  }

  void whatTheUserTypedStaysAndLinesGoAtTheEnd() {
    Server::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.mmo1->setFocus();
    QTest::keyClicks(form.mmo1, "note");
    QTest::keyClick(form.mmo1, Qt::Key_Home);  // the caret away from the end
    tcp::socket client = Connect(io_, "127.0.0.1");
    QTRY_COMPARE(form.mmo1->toPlainText(), QStringLiteral("note\n客户端连接:127.0.0.1"));
    QTest::keyClicks(form.mmo1, ">");
    client.close();
    QTRY_COMPARE(form.mmo1->toPlainText(),
                 QStringLiteral(">note\n客户端连接:127.0.0.1\n客户端断开:127.0.0.1"));
  }

  void closingTheWindowClosesEveryConnectionAndLogsNoMore() {
    auto form = std::make_unique<Server::TForm1>();
    form->show();
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(Connect(io_, "127.0.0.1"));
    const std::uint8_t partial[] = {0, 0, 0, 9, 'p'};
    asio::write(clients[1], asio::buffer(partial));
    QTRY_COMPARE(form->mmo1->toPlainText().count(u'\n'), 4);
    const QString before = form->mmo1->toPlainText();

    form->close();
    // Closing shuts every connection down at once, and the lines of their ends are not
    // shown: once every call queued for the GUI thread has run, the log shows what it did.
    QCOMPARE(form->idtcpsrvr1->ContextCount(), std::size_t{0});
    for (auto& client : clients) QVERIFY(SeesClosed(client));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(form->mmo1->toPlainText(), before);

    form.reset();
    // The port is free again at once: a new window listens on it.
    Server::TForm1 again;
    tcp::socket next = Connect(io_, "127.0.0.1");
    QTRY_COMPARE(again.mmo1->toPlainText(), QStringLiteral("客户端连接:127.0.0.1"));
  }

  // Peers fill the log's hand-over while the GUI thread takes nothing, so that every
  // connection thread waits for room; destroying the window must release them and return.
  // When the log's file cannot grow (here, past a file size limit), the server takes no
  // more from its peers, which wait; it says so once on standard error, answers meanwhile
  // and loses nothing; once there is room it goes on by itself, every line in order.
  void aLogThatCannotGrowHoldsPeersBackUntilThereIsRoomAndLosesNothing() {
    constexpr int kMessages = 200;
    const auto field = [](int message, int n) {
      std::string text = std::to_string(message) + ':' + std::to_string(n) + ':';
      text.resize(64 * 1024, static_cast<char>('a' + message % 26));
      return text;
    };
    // What the server writes to standard error goes to a file of the test's meanwhile.
    QTemporaryFile errors;
    QVERIFY(errors.open());
    const int savedStderr = dup(STDERR_FILENO);
    dup2(errors.handle(), STDERR_FILENO);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit small{1 << 20, saved.rlim_max};
    const auto restore = [&] {
      setrlimit(RLIMIT_FSIZE, &saved);
      dup2(savedStderr, STDERR_FILENO);
    };
    {
      Server::TForm1 form;
      form.show();
      setrlimit(RLIMIT_FSIZE, &small);
      std::thread peer([&] {
        asio::io_context io;
        tcp::socket socket = Connect(io, "127.0.0.1");
        asio::error_code error;
        for (int m = 0; m < kMessages && !error; ++m) {
          const test_support::TBytes message =
              WriteCommandMessage({field(m, 0), field(m, 1), field(m, 2)});
          asio::write(socket, asio::buffer(message), error);
        }
      });
      const TLineStore& store = form.mmo1->Document().Store();
      const bool stopped = QTest::qWaitFor(
          [&] { return store.WaitingForRoom() && form.LogPostersWaiting() == 1; }, 20000);
      const qsizetype linesWhileFull = store.LineCount();
      // The window answers: the user types into the log meanwhile.
      QTest::keyClick(form.mmo1, Qt::Key_Home, Qt::ControlModifier);
      QTest::keyClicks(form.mmo1, QStringLiteral("note"));
      // The lines would move on now, were any taken.
      for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
      const qsizetype linesLater = store.LineCount();
      setrlimit(RLIMIT_FSIZE, &saved);
      const bool all =
          QTest::qWaitFor([&] { return store.LineCount() >= 1 + 3 * kMessages; }, 30000);
      peer.join();
      restore();
      QVERIFY2(stopped, "the peer was never held back");
      QCOMPARE(linesLater, linesWhileFull);
      QVERIFY(linesWhileFull < 3 * kMessages);
      QVERIFY2(all, qPrintable(QString::number(store.LineCount())));
      QVERIFY(!store.WaitingForRoom());
      QCOMPARE(store.Line(0), u"note客户端连接:127.0.0.1"_qs);
      for (int m = 0; m < kMessages; ++m) {
        for (int n = 0; n < 3; ++n) {
          const QStringView line = store.Line(1 + 3 * m + n);
          if (line != QString::fromStdString(field(m, n))) {
            QFAIL(
                qPrintable(QStringLiteral("line %1 is %2").arg(1 + 3 * m + n).arg(line.left(20))));
          }
        }
      }
    }
    restore();
    errors.seek(0);
    const QStringList warnings =
        QString::fromUtf8(errors.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(warnings.filter(u"the log's file cannot grow"_qs).size(), 1);
  }

  void destroyingTheWindowWhileConnectionsWaitForTheLogReturnsWithinSeconds() {
    using namespace std::chrono;
    constexpr int kPeers = 4;
    // Each message is 6 MiB in the hand-over: a few fill its 16 MiB, and each peer alone
    // sends more than its room and the sockets' buffers hold.
    constexpr int kMessages = 16;
    const std::string text(kMaxCommandTextBytes, 'x');
    const test_support::TBytes message = WriteCommandMessage({text, text, text});

    auto form = std::make_unique<Server::TForm1>();
    std::atomic<int> cutOff = 0;
    std::vector<std::jthread> peers;
    // On any way out, the window goes first: its connections end, and with them the peers'
    // writes, before the peers are joined.
    const auto releasePeers = qScopeGuard([&] { form.reset(); });
    for (int p = 0; p < kPeers; ++p) {
      peers.emplace_back([&] {
        asio::io_context io;
        tcp::socket socket = Connect(io, "127.0.0.1");
        asio::error_code error;
        for (int i = 0; i < kMessages && !error; ++i)
          asio::write(socket, asio::buffer(message), error);
        if (error) ++cutOff;
      });
    }
    // Not QTRY: the event loop must not run, so nothing leaves the hand-over.
    QVERIFY(test_support::Eventually([&] { return form->LogPostersWaiting() == kPeers; }));

    const auto start = steady_clock::now();
    {
      TWatchdog watchdog(60s, "destroying the window");
      form.reset();
    }
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    qInfo("destroying the window with %d connection threads waiting took %lld ms", kPeers,
          static_cast<long long>(took.count()));
    for (auto& peer : peers) peer.join();
    QCOMPARE(cutOff.load(), kPeers);
    QVERIFY2(took < 20s, "destroying the window took too long");
  }

  void aTakenPortFailsTheWindowWithTheSocketError() {
    tcp::acceptor squatter(io_, tcp::endpoint(tcp::v4(), kServerPort));
    try {
      Server::TForm1 form;
      QFAIL("the window was built on a taken port");
    } catch (const TIdSocketError& error) {
      QCOMPARE(QString::fromUtf8(error.what()),
               QStringLiteral("Socket Error # 98\nAddress already in use"));
    }
  }
};

QTEST_MAIN(ServerFormTest)
#include "ServerFormTest.moc"
