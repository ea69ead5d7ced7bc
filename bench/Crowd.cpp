// 11. A crowd of stalled peers leaves: 3,000 peers each send 512 KiB of a 1 MiB text,
// stall, then all close. Resident memory 5 s after the last has gone, against the figure
// before they came; 5 rounds.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <asio/write.hpp>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/Scenarios.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 5;
constexpr int kPeers = 3000;
constexpr std::size_t kSentBytes = 512 * 1024;

}  // namespace

void Crowd(QApplication&) {
  std::printf(
      "\n== 11. A crowd leaves: %d peers each send %zu KiB of a 1 MiB text, stall, then "
      "all close; %d rounds\n",
      kPeers, kSentBytes / 1024, kRounds);
  Server::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  TBytes partWay = {0x00, 0x10, 0x00, 0x00};  // 1,048,576
  partWay.resize(partWay.size() + kSentBytes, 'x');

  std::vector<double> held, afterLeaving;
  asio::io_context io;
  for (int round = 0; round < kRounds; ++round) {
    // As the system reports it: nothing handed back by the benchmark itself.
    const std::size_t before = ResidentBytesNow();
    const qsizetype linesBefore = LogLines(*form.mmo1);
    std::vector<tcp::socket> peers;
    std::thread writers([&] {
      peers = ConnectPeers(io, kPeers, kServerPort);
      for (auto& peer : peers) asio::write(peer, asio::buffer(partWay));
    });
    WaitForLines(*form.mmo1, linesBefore + kPeers, 120s);
    writers.join();
    RunEventLoopFor(2s);  // the server's threads take what was sent
    held.push_back((double(ResidentBytesNow()) - double(before)) / kMiB);
    for (auto& peer : peers) peer.close();
    WaitForLines(*form.mmo1, linesBefore + 2 * kPeers, 120s);
    while (form.idtcpsrvr1->ContextCount() != 0) RunEventLoopFor(10ms);
    RunEventLoopFor(5s);
    afterLeaving.push_back((double(ResidentBytesNow()) - double(before)) / kMiB);
  }
  std::string eachRound;
  for (const double figure : afterLeaving) {
    eachRound += (eachRound.empty() ? "" : ", ") + std::to_string(static_cast<int>(figure));
  }
  PrintFigure("crowd.baseline_held", Median(held), "MiB",
              "median of " + std::to_string(kRounds) + " rounds; while they stall");
  PrintFigure("crowd.after_leaving_max",
              *std::max_element(afterLeaving.begin(), afterLeaving.end()), "MiB",
              "5 s after the last left, above before they came (" + eachRound + "); target <= 64");
}
