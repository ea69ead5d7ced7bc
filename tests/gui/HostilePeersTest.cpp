// The server window in-process under hostile peers on port 7788, while one well-behaved
// peer sends commands: every one of its commands is logged once and in order, every
// hostile connection is logged as it opens and closes, and none is left open. This is the
// whole hostile-peer plan; the end-to-end test only checks what needs the built program.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "common/CommandMessage.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"
#include "support/Sockets.h"

using asio::ip::tcp;
using test_support::Reset;
using test_support::SeesClosed;
using test_support::TBytes;
using namespace std::chrono_literals;

namespace {

constexpr char kGoodName[] = "守规矩的";

tcp::socket Connect(asio::io_context& io) {
  return test_support::Connect(io, "127.0.0.1", kServerPort);
}

// Adds the figures to the file that RELIABILITY_STATS names, for the reliability summary.
// False when they could not be written.
bool Record(int hostileInputs, int connections, int commandsLost) {
  const char* stats = std::getenv("RELIABILITY_STATS");
  if (stats == nullptr) return true;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(stats).parent_path(), ignored);
  std::ofstream out(stats, std::ios::app);
  out << "hostile_inputs " << hostileInputs << "\nconnections " << connections << "\ncommands_lost "
      << commandsLost << "\n";
  return static_cast<bool>(out.flush());
}

// What went wrong on the peers' threads, in words.
class TFailures {
 public:
  void Add(const QString& what) {
    std::lock_guard lock(mutex_);
    list_ += what;
  }
  QString Text() {
    std::lock_guard lock(mutex_);
    return list_.join(QStringLiteral("; "));
  }

 private:
  std::mutex mutex_;
  QStringList list_;
};

}  // namespace

class HostilePeersTest : public QObject {
  Q_OBJECT

 private slots:
  void wellBehavedPeerLosesNothingWhileHostilePeersComeAndGo() {
    Server::TForm1 form;
    form.show();

    std::atomic<int> hostileInputs = 0, connections = 0;
    std::atomic<bool> hostileDone = false;
    TFailures failures;
    const auto expectClosed = [&](tcp::socket& socket, const char* peer) {
      if (!SeesClosed(socket)) failures.Add(QStringLiteral("%1 was left open").arg(peer));
    };
    // Each hostile case on its own thread and socket; the server must close every one.
    const auto closedByServer = [&](const TBytes& bytes, const char* peer) {
      asio::io_context io;
      tcp::socket socket = Connect(io);
      ++connections;
      ++hostileInputs;
      asio::error_code ignored;
      asio::write(socket, asio::buffer(bytes), ignored);
      expectClosed(socket, peer);
    };
    std::vector<std::function<void()>> hostile;
    hostile.push_back([&] {  // one byte every 50 ms: a whole message, slowly
      asio::io_context io;
      tcp::socket socket = Connect(io);
      ++connections;
      ++hostileInputs;
      for (std::uint8_t byte : WriteCommandMessage({"慢", "10.0.0.1", "drip"})) {
        asio::write(socket, asio::buffer(&byte, 1));
        std::this_thread::sleep_for(50ms);
      }
      socket.shutdown(tcp::socket::shutdown_send);
      expectClosed(socket, "the slow peer");
    });
    hostile.push_back([&] {  // half a message, then the close or a reset
      for (bool reset : {false, true}) {
        asio::io_context io;
        tcp::socket socket = Connect(io);
        ++connections;
        ++hostileInputs;
        test_support::Send(socket, {0, 0, 0, 7, 0xe5, 0x91});
        std::this_thread::sleep_for(20ms);
        reset ? Reset(socket) : socket.close();
      }
    });
    hostile.push_back([&] { closedByServer({0xff, 0xff, 0xff, 0xff}, "a count of 4 GiB"); });
    hostile.push_back([&] { closedByServer({0, 0, 0, 2, 0xc0, 0xaf}, "an overlong form"); });
    hostile.push_back([&] { closedByServer({0, 0, 0, 3, 0xed, 0xa0, 0x80}, "a surrogate"); });
    hostile.push_back([&] {  // random garbage with a count over the bound somewhere in it
      std::minstd_rand random(7788);
      for (int i = 0; i < 50; ++i) {
        TBytes bytes(4 + random() % 4096);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        bytes.insert(bytes.end(), 12, 0xff);
        closedByServer(bytes, "random garbage");
      }
    });
    hostile.push_back([&] {  // connects and never sends, until everyone else is done
      asio::io_context io;
      tcp::socket socket = Connect(io);
      ++connections;
      ++hostileInputs;
      for (int i = 0; i < 600 && !hostileDone; ++i) std::this_thread::sleep_for(100ms);
    });
    hostile.push_back([&] {  // connect and close, again and again
      asio::io_context io;
      for (int i = 0; i < 2000; ++i) {
        tcp::socket socket = Connect(io);
        ++connections;
      }
    });
    hostile.push_back([&] {  // many peers connected at once
      asio::io_context io;
      std::vector<tcp::socket> peers;
      for (int i = 0; i < 1000; ++i) {
        peers.push_back(Connect(io));
        ++connections;
      }
      std::this_thread::sleep_for(500ms);
    });

    constexpr int kCommands = 300;
    const auto good = [&] {
      asio::io_context io;
      tcp::socket socket = Connect(io);
      ++connections;
      for (int i = 0; i < kCommands; ++i) {
        test_support::Send(socket,
                           WriteCommandMessage({kGoodName, "127.0.0.1", "n=" + std::to_string(i)}));
        std::this_thread::sleep_for(10ms);
      }
      socket.shutdown(tcp::socket::shutdown_send);
      expectClosed(socket, "the well-behaved peer");
    };

    std::atomic<int> hostileRunning = static_cast<int>(hostile.size());
    const auto guarded = [&](const std::function<void()>& run, bool isHostile) {
      try {
        run();
      } catch (const std::exception& error) {
        failures.Add(QStringLiteral("a peer failed: %1").arg(QString::fromUtf8(error.what())));
      }
      if (isHostile) --hostileRunning;
    };
    std::vector<std::thread> threads;
    threads.emplace_back(guarded, good, false);
    for (const auto& run : hostile) threads.emplace_back(guarded, run, true);
    // The idle peer leaves once every other hostile peer is done.
    const bool hostileFinished = QTest::qWaitFor([&] { return hostileRunning <= 1; }, 120000);
    hostileDone = true;
    for (auto& thread : threads) thread.join();

    // Everyone has gone: every connection comes to be logged as it opened and closed.
    const int total = connections;
    const auto count = [&](const QString& prefix) {
      int n = 0;
      for (const QString& line : form.mmo1->toPlainText().split(u'\n'))
        n += line.startsWith(prefix);
      return n;
    };
    const bool allClosed =
        QTest::qWaitFor([&] { return count(QStringLiteral("客户端断开:")) >= total; }, 30000);

    // The good peer's commands as logged: name, its address, and "n=<i>".
    const QStringList lines = form.mmo1->toPlainText().split(u'\n');
    QStringList seen;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
      if (lines[i] == QString::fromUtf8(kGoodName) && lines[i + 1] == u"127.0.0.1")
        seen += lines[i + 2];
    }
    QStringList expected;
    int lost = 0;
    for (int i = 0; i < kCommands; ++i) {
      expected += QStringLiteral("n=%1").arg(i);
      lost += !seen.contains(expected.back());
    }
    // The figures first, so that a loss is counted as well as failed.
    QVERIFY2(Record(hostileInputs, total, lost), "the figures could not be recorded");

    QVERIFY2(hostileFinished, "the hostile peers did not finish within 2 minutes");
    QVERIFY2(failures.Text().isEmpty(), qPrintable(failures.Text()));
    QVERIFY2(allClosed, "not every connection was logged as closed within 30 s");
    QCOMPARE(count(QStringLiteral("客户端断开:")), total);
    QCOMPARE(count(QStringLiteral("客户端连接:")), total);
    // A connection's thread leaves the list just after it has handed over its last line.
    QTRY_COMPARE(form.idtcpsrvr1->ContextCount(), std::size_t{0});
    // The slow message is logged whole; the good peer's commands once each, in order.
    QVERIFY(lines.contains(QStringLiteral("drip")));
    QCOMPARE(seen, expected);
  }

  // Sixty peers each send one message of three 1 MiB fields of U+0080 and stay: the log
  // shows each as "⟨U+0080⟩", so 180 MiB sent make 1.4 GiB of log. Under a limit of 3 GiB
  // of address space (the process's own limit, as `ulimit -v` sets it), every line
  // arrives whole, and the window still closes with every peer connected.
  void aStormOfStandInsLosesNothingUnderAnAddressSpaceLimit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer reserves far more address space than the limit");
#endif
    constexpr int kPeers = 60;
    constexpr std::size_t kFieldBytes = 1 << 20;
    std::string text;
    while (text.size() + 2 <= kFieldBytes) text += "\u0080";
    const TBytes message = WriteCommandMessage({text, text, text});
    const QString shown = QStringLiteral("\u27E8U+0080\u27E9").repeated(qsizetype(text.size() / 2));

    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_AS, &before) == 0);
    rlimit limited = before;
    limited.rlim_cur = std::min<rlim_t>(before.rlim_max, rlim_t{3} << 30);
    QVERIFY(setrlimit(RLIMIT_AS, &limited) == 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_AS, &before); });

    auto form = std::make_unique<Server::TForm1>();
    form->show();
    asio::io_context io;
    std::vector<tcp::socket> peers;
    for (int i = 0; i < kPeers; ++i) peers.push_back(Connect(io));
    std::atomic<int> written = 0;
    std::jthread writer([&] {
      for (auto& peer : peers) {
        asio::error_code error;
        asio::write(peer, asio::buffer(message), error);
        written += !error;
      }
    });
    // On any way out, a write still blocked sees its socket shut before the writer is joined.
    const auto releaseWriter = qScopeGuard([&] {
      for (auto& peer : peers) {
        asio::error_code ignored;
        peer.shutdown(tcp::socket::shutdown_both, ignored);
      }
    });
    const TLogView& log = *form->mmo1;
    const bool arrived =
        QTest::qWaitFor([&] { return log.Document().Store().LineCount() >= kPeers * 4; }, 240000);
    if (arrived) writer.join();
    QCOMPARE(written.load(), kPeers);
    QVERIFY2(arrived, qPrintable(QStringLiteral("%1 of %2 lines arrived within 4 minutes")
                                     .arg(log.Document().Store().LineCount())
                                     .arg(kPeers * 4)));
    // Read in place: a copy of the whole log would not fit under the limit.
    int connects = 0, fields = 0;
    for (qsizetype line = 0; line < log.Document().Store().LineCount(); ++line) {
      const QStringView text = log.Document().Store().Line(line);
      connects += text == u"客户端连接:127.0.0.1";
      fields += text == shown;
    }
    QCOMPARE(log.Document().Store().LineCount(), qsizetype{kPeers * 4});
    QCOMPARE(connects, kPeers);
    QCOMPARE(fields, kPeers * 3);

    form->close();
    QCOMPARE(form->idtcpsrvr1->ContextCount(), std::size_t{0});
    form.reset();
  }
};

QTEST_MAIN(HostilePeersTest)
#include "HostilePeersTest.moc"
