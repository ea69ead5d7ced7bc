// 8. Reader memory: what a peer costs the server while it holds a connection open: idle,
// having announced a 1 MiB text and sent nothing of it, or part-way through one. And what
// the server keeps once they have gone, round after round.
#include <algorithm>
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

constexpr int kRounds = 5;
constexpr int kStalledPeers = 1000;
constexpr int kPartWayPeers = 200;
constexpr std::size_t kPartWayBytes = 512 * 1024;

// Runs the event loop until resident memory has stopped growing (three samples 200 ms
// apart within 1 MiB), or for at most 20 s; returns it.
std::size_t SettledResident() {
  std::size_t last = ResidentBytesNow();
  int steady = 0;
  for (int i = 0; i < 100 && steady < 3; ++i) {
    RunEventLoopFor(200ms);
    const std::size_t now = ResidentBytesNow();
    steady = (now > last ? now - last : last - now) < 1024 * 1024 ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// `count` peers connect and each sends `bytes`; returns the resident memory that they
// add, per peer, once the server has taken what they sent. They stay connected.
double CostPerPeer(Server::TForm1& form, std::vector<tcp::socket>& peers, asio::io_context& io,
                   int count, const TBytes& bytes) {
  const std::size_t before = ResidentBytes();
  const qsizetype linesBefore = LogLines(*form.mmo1);
  std::thread writers([&] {
    peers = ConnectPeers(io, count, kServerPort);
    if (!bytes.empty()) {
      for (auto& peer : peers) asio::write(peer, asio::buffer(bytes));
    }
  });
  WaitForLines(*form.mmo1, linesBefore + count, 60s);
  writers.join();  // the server's threads take the bytes without the GUI thread
  return (double(SettledResident()) - double(before)) / count;
}

// The peers leave; returns once the server has ended every connection.
void Leave(Server::TForm1& form, std::vector<tcp::socket>& peers) {
  const qsizetype linesBefore = LogLines(*form.mmo1);
  const auto count = static_cast<qsizetype>(peers.size());
  for (auto& peer : peers) peer.close();
  peers.clear();
  WaitForLines(*form.mmo1, linesBefore + count, 60s);
  while (form.idtcpsrvr1->ContextCount() != 0) RunEventLoopFor(10ms);
}

}  // namespace

void ReaderMemory(QApplication&) {
  std::printf(
      "\n== 8. Reader memory: %d peers idle, then %d announcing 1 MiB and sending none of it, "
      "then %d part-way (%zu KiB) through 1 MiB; %d rounds\n",
      kStalledPeers, kStalledPeers, kPartWayPeers, kPartWayBytes / 1024, kRounds);
  Server::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  const TBytes announce = {0x00, 0x10, 0x00, 0x00};  // 1,048,576
  TBytes partWay = announce;
  partWay.resize(announce.size() + kPartWayBytes, 'x');

  const std::size_t start = SettledResident();
  std::vector<double> idle, announced, part, afterLeaving;
  asio::io_context io;
  std::vector<tcp::socket> peers;
  for (int round = 0; round < kRounds; ++round) {
    idle.push_back(CostPerPeer(form, peers, io, kStalledPeers, {}));
    Leave(form, peers);
    announced.push_back(CostPerPeer(form, peers, io, kStalledPeers, announce));
    Leave(form, peers);
    part.push_back(CostPerPeer(form, peers, io, kPartWayPeers, partWay) - double(kPartWayBytes));
    Leave(form, peers);
    // As the system reports it: nothing handed back by the benchmark itself.
    afterLeaving.push_back((double(SettledResident()) - double(start)) / kMiB);
  }
  const std::string rounds = "median of " + std::to_string(kRounds) + " rounds; ";
  PrintFigure("reader.baseline_idle_per_peer", Median(idle) / kKiB, "KiB",
              rounds + "connected, nothing sent");
  PrintFigure("reader.announce_only_per_peer", Median(announced) / kKiB, "KiB",
              rounds + "target <= 64, as idle peers");
  PrintFigure(
      "reader.part_way_per_peer_above_sent", Median(part) / kKiB, "KiB",
      rounds + "beyond the " + std::to_string(kPartWayBytes / 1024) + " KiB it sent; target <= 64");
  std::string eachRound;
  for (const double figure : afterLeaving) {
    eachRound += (eachRound.empty() ? "" : ", ") + std::to_string(static_cast<int>(figure));
  }
  PrintFigure("reader.after_leaving_max",
              *std::max_element(afterLeaving.begin(), afterLeaving.end()), "MiB",
              "above the start once each round's peers left (" + eachRound +
                  "); target <= 64; includes the log's 2 lines a peer");
}
