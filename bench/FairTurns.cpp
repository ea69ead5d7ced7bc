// 13. Fair turns: one peer sends a command every 50 ms while 8 others send messages of three
// 1 MiB fields of U+0080 (shown as "⟨U+0080⟩") again and again, as fast as the server takes
// them: how long after its write each of its commands is in the log, beside the same peer
// alone in the same run. And how many long messages the 8 got shown meanwhile: they are
// slowed down, not stopped.
#include <atomic>
#include <memory>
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

constexpr int kHeavyPeers = 8;
constexpr int kCommands = 60;
constexpr auto kCommandGap = 50ms;
// The light peer is peer 9: its lines say "192.168.1.9".
constexpr int kLightPeer = 9;

struct TRound {
  std::vector<double> latencies;  // ms, one a command
  qsizetype heavyLinesShown = 0;
  double seconds = 0;
};

TRound Round(int heavyPeers) {
  TRound round;
  auto form = std::make_unique<Server::TForm1>();
  form->show();
  asio::io_context io;
  std::vector<tcp::socket> heavy = ConnectPeers(io, heavyPeers, kServerPort);
  std::vector<tcp::socket> light = ConnectPeers(io, 1, kServerPort);
  light[0].set_option(tcp::no_delay(true));
  WaitForLines(*form->mmo1, heavyPeers + 1, 10s);

  const TBytes storm = LongFieldsMessage("\u0080");
  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  for (tcp::socket& peer : heavy) {
    writers.emplace_back([&] {
      asio::error_code error;
      while (!stop && !error) asio::write(peer, asio::buffer(storm), error);
    });
  }
  // Until the hand-over is full and the heavy peers wait for room.
  if (heavyPeers > 0) {
    const auto deadline = TClock::now() + 10s;
    while (form->LogPostersWaiting() == 0 && TClock::now() < deadline) RunEventLoopFor(10ms);
  }

  const TBytes commands = NumberedMessages(kLightPeer, kCommands);
  const std::size_t size = commands.size() / kCommands;
  std::vector<std::atomic<TClock::rep>> sent(kCommands);
  const TLineStore& store = form->mmo1->Document().Store();
  qsizetype seen = store.LineCount();
  const QString lightIp = QStringLiteral("192.168.1.%1").arg(kLightPeer);
  QObject::connect(&form->mmo1->Document(), &TLogDocument::linesAppended,
                   [&](const TLogDocument::TAppended& change) {
                     const auto now = TClock::now();
                     const qsizetype count = store.LineCount();
                     // A long line is not read: only a short append can be the light peer's.
                     if (store.Length() - change.offset > 4096) {
                       round.heavyLinesShown += count - seen;
                       seen = count;
                       return;
                     }
                     for (; seen + 1 < count; ++seen) {
                       if (store.Line(seen) != lightIp) continue;
                       const int number = store.Line(seen + 1).toInt();
                       round.latencies.push_back(Milliseconds(
                           now - TClock::time_point(TClock::duration(sent[number].load()))));
                     }
                     seen = count;
                   });
  const auto began = TClock::now();
  std::thread lightWriter([&] {
    for (int i = 0; i < kCommands; ++i) {
      std::this_thread::sleep_until(began + i * kCommandGap);
      sent[i] = TClock::now().time_since_epoch().count();
      asio::write(light[0], asio::buffer(commands.data() + i * size, size));
    }
  });
  const auto deadline = TClock::now() + 60s;
  while (round.latencies.size() < std::size_t{kCommands} && TClock::now() < deadline) {
    RunEventLoopFor(10ms);
  }
  round.seconds = Seconds(TClock::now() - began);
  lightWriter.join();
  stop = true;
  form->close();  // shuts every connection: the heavy writers' writes fail
  for (std::thread& writer : writers) writer.join();
  return round;
}

}  // namespace

void FairTurns(QApplication&) {
  std::printf(
      "\n== 13. Fair turns: a command every %lld ms beside %d peers sending three 1 MiB "
      "fields of U+0080 again and again\n",
      static_cast<long long>(kCommandGap.count()), kHeavyPeers);
  const TRound alone = Round(0);
  const TRound beside = Round(kHeavyPeers);
  const std::string of = std::to_string(kCommands) + " commands";
  PrintFigure("fair.light_shown", double(beside.latencies.size()), "commands", of + " sent");
  PrintFigure("fair.light_p50", Percentile(beside.latencies, 0.5), "ms",
              "write to line in the log");
  PrintFigure("fair.light_worst", Percentile(beside.latencies, 1.0), "ms", "target <= 100");
  PrintFigure("fair.baseline_alone_p50", Percentile(alone.latencies, 0.5), "ms",
              "the same peer alone");
  PrintFigure("fair.baseline_alone_worst", Percentile(alone.latencies, 1.0), "ms");
  PrintFigure("fair.heavy_fields_per_s", double(beside.heavyLinesShown) / beside.seconds, "lines/s",
              "the 8 peers' 1 MiB fields shown meanwhile: slowed, not stopped");
}
