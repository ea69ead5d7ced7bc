// 4. Many peers: connect at once, send one message each and stay; then the window closes.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/write.hpp>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/Scenarios.h"
#include "common/CommandMessage.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 3;

struct TPeersRun {
  double loggedSeconds = 0;
  // In KiB. The client sockets live in the same process, so their memory is part of it.
  double residentPerConnection = 0;
  double closeSeconds = 0;
  bool everyLine = false;
  bool everyPeerSawClose = false;
};

// Shows the server window, connects `count` clients to it over loopback and then destroys it. This
// thread runs the GUI event loop while a second one drives the client sockets. Each client
// accounts for four log lines, one for the connection and three for its message.
TPeersRun ManyPeersOnce(int count) {
  const TBytes message = WriteCommandMessage({"命令1", "192.168.1.5", "112233"});
  auto form = std::make_unique<Server::TForm1>();
  form->show();
  // Lets the window appear first, so that its own cost falls before the memory baseline.
  QCoreApplication::processEvents();
  const std::size_t before = ResidentBytes();

  asio::io_context io;
  std::vector<tcp::socket> peers;
  // The handlers keep references to the elements, so the vector must not reallocate while it
  // grows.
  peers.reserve(count);
  const tcp::endpoint server(asio::ip::address_v4::loopback(), kServerPort);
  const auto start = TClock::now();
  for (int i = 0; i < count; ++i) {
    tcp::socket& peer = peers.emplace_back(io);
    peer.async_connect(server, [&, &peer = peer](const asio::error_code& error) {
      if (!error) {
        // asio::buffer does not copy: `message` has to outlive the writes, which the join below
        // ensures.
        asio::async_write(peer, asio::buffer(message), [](const asio::error_code&, std::size_t) {});
      }
    });
  }
  // Starts after the last connect is queued, so the loop above never shares `peers` with a
  // handler. run() returns once no connect or write is pending, even though the sockets stay open.
  std::thread network([&] { io.run(); });
  const auto end = WaitForLines(*form->mmo1, 4 * qsizetype(count), 60s);
  network.join();
  TPeersRun run;
  // If the 60 s pass first, the time up to now is used and `everyLine` tells that the run fell
  // short.
  run.loggedSeconds = Seconds(end.value_or(TClock::now()) - start);
  run.everyLine = LogLines(*form->mmo1) == 4 * qsizetype(count);
  run.residentPerConnection = double(ResidentBytes() - before) / count / 1024;

  const auto closing = TClock::now();
  form.reset();
  run.closeSeconds = Seconds(TClock::now() - closing);
  // A peer sees the close as the end of its stream or a reset; none may wait forever.
  std::this_thread::sleep_for(200ms);
  int sawClose = 0;
  for (auto& peer : peers) {
    std::uint8_t byte;
    asio::error_code error;
    // A peer whose connection is still open then gets would_block and is not counted, instead of
    // hanging the check.
    peer.non_blocking(true, error);
    peer.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    sawClose += error == asio::error::eof || error == asio::error::connection_reset;
  }
  run.everyPeerSawClose = sawClose == count;
  return run;
}

void ManyPeersOf(int count) {
  std::printf("\n== 4. Many peers: %d connect at once, each sends one message and stays\n", count);
  std::vector<double> logged, resident, closing;
  bool everyLine = true, everyPeerSawClose = true;
  for (int i = 0; i < kRuns; ++i) {
    const TPeersRun run = ManyPeersOnce(count);
    logged.push_back(run.loggedSeconds);
    resident.push_back(run.residentPerConnection);
    closing.push_back(run.closeSeconds);
    // The timings are medians, which absorb one odd run, but a single failed run turns these flags
    // to 0.
    everyLine = everyLine && run.everyLine;
    everyPeerSawClose = everyPeerSawClose && run.everyPeerSawClose;
  }
  const std::string prefix = "peers_" + std::to_string(count) + ".";
  const std::string runs = "median of " + std::to_string(kRuns) + "; ";
  PrintFigure(prefix + "all_lines_logged", Median(logged), "s", runs + "from the first connect");
  PrintFigure(prefix + "every_line_logged", everyLine ? 1 : 0, "bool",
              "1 = " + std::to_string(4 * count) + " lines, every run");
  PrintFigure(prefix + "resident_per_connection", Median(resident), "KiB",
              runs + "target <= 64; includes its 4 log lines");
  PrintFigure(prefix + "close_window", Median(closing), "s", runs + "target <= 2");
  PrintFigure(prefix + "every_peer_saw_close", everyPeerSawClose ? 1 : 0, "bool", "every run");
}

}  // namespace

void ManyPeers(QApplication&) {
  ManyPeersOf(1000);
  ManyPeersOf(5000);
}
