// The server window in-process under hostile peers on port 7788, while one well-behaved
// peer sends commands: every one of its commands is logged once and in order, every
// hostile connection is logged as it opens and closes, and none is left open.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "common/CommandMessage.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr char kGoodName[] = "守规矩的";

tcp::socket Connect(asio::io_context& io) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), kServerPort));
  socket.set_option(tcp::no_delay(true));
  return socket;
}

void Reset(tcp::socket& socket) {
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

// True when the server closes its side within 20 s.
bool SeesClosed(tcp::socket& socket) {
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  std::uint8_t byte;
  asio::error_code result = asio::error::timed_out;
  socket.async_read_some(asio::buffer(&byte, 1),
                         [&](const asio::error_code& error, std::size_t) { result = error; });
  io.restart();
  io.run_for(20s);
  return result == asio::error::eof || result == asio::error::connection_reset;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> bytes) { return bytes; }

}  // namespace

class HostilePeersTest : public QObject {
  Q_OBJECT

 private slots:
  void wellBehavedPeerLosesNothingWhileHostilePeersComeAndGo() {
    Server::TForm1 form;
    form.show();

    std::atomic<int> hostileInputs = 0, connections = 0, failures = 0;
    std::atomic<bool> hostileDone = false;
    const auto check = [&](bool ok) {
      if (!ok) ++failures;
    };
    // Each hostile case on its own thread and socket; the server must close every one.
    const auto closedByServer = [&](const std::vector<std::uint8_t>& bytes) {
      asio::io_context io;
      tcp::socket socket = Connect(io);
      ++connections;
      ++hostileInputs;
      asio::error_code ignored;
      asio::write(socket, asio::buffer(bytes), ignored);
      check(SeesClosed(socket));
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
      check(SeesClosed(socket));
    });
    hostile.push_back([&] {  // half a message, then the close or a reset
      for (bool reset : {false, true}) {
        asio::io_context io;
        tcp::socket socket = Connect(io);
        ++connections;
        ++hostileInputs;
        asio::write(socket, asio::buffer(Bytes({0, 0, 0, 7, 0xe5, 0x91})));
        std::this_thread::sleep_for(20ms);
        reset ? Reset(socket) : socket.close();
      }
    });
    hostile.push_back([&] { closedByServer(Bytes({0xff, 0xff, 0xff, 0xff})); });  // 4 GiB
    hostile.push_back([&] { closedByServer(Bytes({0, 0, 0, 2, 0xc0, 0xaf})); });  // overlong
    hostile.push_back([&] {  // random garbage with a count over the bound somewhere in it
      std::minstd_rand random(7788);
      for (int i = 0; i < 50; ++i) {
        std::vector<std::uint8_t> bytes(4 + random() % 4096);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        bytes.insert(bytes.end(),
                     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
        closedByServer(bytes);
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
    std::thread good([&] {
      asio::io_context io;
      tcp::socket socket = Connect(io);
      ++connections;
      for (int i = 0; i < kCommands; ++i) {
        asio::write(
            socket,
            asio::buffer(WriteCommandMessage({kGoodName, "127.0.0.1", "n=" + std::to_string(i)})));
        std::this_thread::sleep_for(10ms);
      }
      socket.shutdown(tcp::socket::shutdown_send);
      check(SeesClosed(socket));
    });
    std::vector<std::thread> threads;
    std::atomic<int> running = static_cast<int>(hostile.size());
    for (auto& run : hostile) {
      threads.emplace_back([&] {
        try {
          run();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "hostile peer failed: %s\n", error.what());
          ++failures;
        }
        --running;
      });
    }
    // The idle peer leaves once every other hostile peer is done.
    for (int i = 0; i < 1200 && running > 1; ++i) QTest::qWait(50);
    hostileDone = true;
    for (auto& thread : threads) thread.join();
    good.join();
    QCOMPARE(failures.load(), 0);

    // Everyone has gone: every connection was logged as it opened and as it closed.
    const int total = connections;
    const auto count = [&](const QString& prefix) {
      int n = 0;
      for (const QString& line : form.mmo1->toPlainText().split(u'\n'))
        n += line.startsWith(prefix);
      return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("客户端断开:")), total, 30000);
    QCOMPARE(count(QStringLiteral("客户端连接:")), total);
    QCOMPARE(form.idtcpsrvr1->ContextCount(), std::size_t{0});

    // The slow message is logged whole; the good peer's commands once each, in order.
    const QStringList lines = form.mmo1->toPlainText().split(u'\n');
    QVERIFY(lines.contains(QStringLiteral("drip")));
    QStringList seen;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
      if (lines[i] != QString::fromUtf8(kGoodName)) continue;
      QCOMPARE(lines[i + 1], QStringLiteral("127.0.0.1"));
      seen += lines[i + 2];
    }
    QStringList expected;
    for (int i = 0; i < kCommands; ++i) expected += QStringLiteral("n=%1").arg(i);
    QCOMPARE(seen, expected);

    if (const char* stats = std::getenv("RELIABILITY_STATS")) {
      if (std::FILE* out = std::fopen(stats, "a")) {
        std::fprintf(out, "hostile_inputs %d\nconnections %d\ncommands_lost %lld\n",
                     hostileInputs.load(), total, static_cast<long long>(kCommands - seen.size()));
        std::fclose(out);
      }
    }
  }
};

QTEST_MAIN(HostilePeersTest)
#include "HostilePeersTest.moc"
