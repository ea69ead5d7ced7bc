// 6. Log memory: what the log holds per line, beside the bare widget.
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

using namespace std::chrono_literals;

void LogMemory(QApplication& app) {
  constexpr int kPeers = 8, kMessages = 125000;
  std::printf("\n== 6. Log memory: %d messages logged\n", kPeers * kMessages);
  std::vector<TBytes> streams;
  for (int peer = 1; peer <= kPeers; ++peer) streams.push_back(NumberedMessages(peer, kMessages));
  const qsizetype lines = kPeers + 3 * qsizetype(kPeers) * kMessages;
  double serverPerLine = 0;
  {
    Server::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    const std::size_t before = ResidentBytes();
    asio::io_context io;
    auto peers = ConnectPeers(io, kPeers, kServerPort);
    std::vector<std::thread> writers;
    for (int i = 0; i < kPeers; ++i) {
      writers.emplace_back([&, i] { asio::write(peers[i], asio::buffer(streams[i])); });
    }
    WaitForLines(*form.mmo1, lines, 120s);
    for (auto& writer : writers) writer.join();
    serverPerLine = double(ResidentBytes() - before) / LogLines(*form.mmo1);
  }
  streams.clear();
  const double barePerLine =
      BareWidget(app, FloodLinesInAppends(kPeers, kMessages)).residentPerLine;
  PrintFigure("log_memory.server_per_line", serverPerLine, "bytes",
              std::to_string(lines) + " lines");
  PrintFigure("log_memory.baseline_bare_widget_per_line", barePerLine, "bytes", "same lines");
  PrintFigure("log_memory.ratio_server_to_bare", serverPerLine / barePerLine, "x");
}
