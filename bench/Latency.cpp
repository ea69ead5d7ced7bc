// 3. Latency: from a peer's write to the line in the log.
#include <atomic>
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
#include "net/CommandRun.h"
#include "net/IOHandler.h"
#include "net/SocketStream.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int kLatencyMessages = 1000;
constexpr int kRounds = 5;

}  // namespace

void Latency(QApplication&) {
  std::printf("\n== 3. Latency: %d messages, 1 ms apart, write to line in the log\n",
              kLatencyMessages);
  const TBytes stream = NumberedMessages(1, kLatencyMessages);
  // The messages must all have the same length: message i is then the `size` bytes from i * size.
  const std::size_t size = stream.size() / kLatencyMessages;
  // Send times as clock ticks, indexed by the message's number. They are atomic because the writer
  // thread stores them while another thread reads them.
  std::vector<std::atomic<TClock::rep>> sent(kLatencyMessages);
  const auto sendPaced = [&](tcp::socket& peer) {
    const auto start = TClock::now();
    for (int i = 0; i < kLatencyMessages; ++i) {
      // Each wake-up is reckoned from the common start, so one late write does not push back all
      // that follow.
      std::this_thread::sleep_until(start + i * 1ms);
      // Stored before the write, so that the time is there when the message arrives and the write
      // itself counts as latency.
      sent[i] = TClock::now().time_since_epoch().count();
      asio::write(peer, asio::buffer(stream.data() + i * size, size));
    }
  };
  const auto since = [&](int i, TClock::time_point now) {
    return Milliseconds(now - TClock::time_point(TClock::duration(sent[i].load())));
  };

  const auto serverRound = [&] {
    std::vector<double> server;
    Server::TForm1 form;
    form.show();
    asio::io_context io;
    auto peers = ConnectPeers(io, 1, kServerPort);
    // Without this the system may hold a small write back until the one before it is acknowledged,
    // and the figure would show that wait.
    peers[0].set_option(tcp::no_delay(true));
    WaitForLines(*form.mmo1, 1, 10s);
    qsizetype seen = 1;
    const TLineStore& store = form.mmo1->Document().Store();
    QObject::connect(&form.mmo1->Document(), &TLogDocument::linesAppended, [&] {
      // Taken before the lines are read, so that reading them does not count. One append may bring
      // several messages; they all get this time.
      const auto now = TClock::now();
      const qsizetype count = store.LineCount();
      for (; seen < count; ++seen) {
        // Lines after the connect line come in threes; the third is the number.
        if ((seen - 1) % 3 == 2) {
          server.push_back(since(store.Line(seen).toInt(), now));
        }
      }
    });
    std::thread writer([&] { sendPaced(peers[0]); });
    WaitForLines(*form.mmo1, 1 + 3 * kLatencyMessages, 30s);
    writer.join();
    return server;
  };
  const auto bareRound = [&] {
    std::vector<double> bare;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto peers = ConnectPeers(io, 1, acceptor.local_endpoint().port());
    peers[0].set_option(tcp::no_delay(true));
    TIdIOHandler reader(std::make_unique<TIdSocketStream>(acceptor.accept()));
    TWorkTurns turns(1);
    std::thread writer([&] { sendPaced(peers[0]); });
    for (int i = 0; i < kLatencyMessages; ++i) {
      // A limit of one message a run, so that each message gets its own arrival time even if
      // several are waiting.
      const TCommandRun message(reader, 1, turns);
      std::string params;
      // A text may come in several pieces; they are joined before the number is parsed.
      for (const std::string_view piece : message.Texts().Text(2)) params += piece;
      const int number = std::stoi(params);
      bare.push_back(since(number, TClock::now()));
    }
    writer.join();
    return bare;
  };

  // Rounds, each the server and then the bare reader: an outlier of a round shows beside
  // what the machine did to the bare reader in the same round.
  std::vector<double> server, bare, serverP99, bareP99;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<double> s = serverRound();
    const std::vector<double> b = bareRound();
    server.insert(server.end(), s.begin(), s.end());
    bare.insert(bare.end(), b.begin(), b.end());
    // The p99 is taken per round and the median of the five reported, so that one disturbed round
    // does not set the figure. The p50 is taken over the samples of all rounds together.
    serverP99.push_back(Percentile(s, 0.99));
    bareP99.push_back(Percentile(b, 0.99));
  }
  const std::string rounds =
      std::to_string(kRounds) + " rounds of " + std::to_string(kLatencyMessages) + " messages";
  PrintFigure("latency.server_p50", Percentile(server, 0.5), "ms", rounds);
  PrintFigure("latency.server_p99", Median(serverP99), "ms",
              "median of the rounds' p99; target <= 1");
  PrintFigure("latency.server_p99_worst_round", Percentile(serverP99, 1.0), "ms", "target <= 10");
  PrintFigure("latency.baseline_bare_reader_p50", Percentile(bare, 0.5), "ms", "network + decode");
  PrintFigure("latency.baseline_bare_reader_p99", Median(bareP99), "ms",
              "median of the rounds' p99");
  PrintFigure("latency.baseline_bare_reader_p99_worst_round", Percentile(bareP99, 1.0), "ms");
}
