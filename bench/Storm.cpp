// 10. Storms of long fields: 60 peers each send one message of three 1 MiB fields at once
// and stay connected. Of U+0080, which the log shows as "⟨U+0080⟩", and of 'x', shown as
// sent; the log keeps the bytes that came either way. What the server holds at its peak
// per MiB sent, beside what the log itself keeps once all is shown (memory and file); how
// long the window goes without answering, beside the same message from one peer alone;
// how long closing takes.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/write.hpp>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/ResponsivenessProbe.h"
#include "bench/Scenarios.h"
#include "common/ServerAddress.h"
#include "net/HeapArenas.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int kPeers = 60;
constexpr std::size_t kFieldBytes = 1024 * 1024;

// The highest resident memory of this process since the last reset, as the kernel counts it.
std::size_t PeakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The most address space this process has had mapped, as the kernel counts it.
std::size_t PeakAddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Makes the peak start again from what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct TStormRun {
  qsizetype lines;
  double shownSeconds;  // -1 when not everything was shown in time
  double longestWaitMs;
  double peakBytes;
  double keptBytes;
  double closeSeconds;
};

// `peers` peers each send `message` at once to a fresh window and stay connected.
TStormRun Run(int peers, const TBytes& message) {
  auto form = std::make_unique<Server::TForm1>();
  form->show();
  QCoreApplication::processEvents();
  const std::size_t start = ResidentBytes();
  ResetPeak();

  TResponsivenessProbe probe;
  asio::io_context io;
  std::vector<tcp::socket> sockets;
  std::thread writers([&] {
    sockets = ConnectPeers(io, peers, kServerPort);
    for (auto& peer : sockets) asio::write(peer, asio::buffer(message));
  });
  const auto began = TClock::now();
  const auto shown = WaitForLines(*form->mmo1, peers * 4, 300s);
  writers.join();
  TStormRun run{};
  run.longestWaitMs = probe.LongestWaitMs();
  run.shownSeconds = shown ? Seconds(*shown - began) : -1;
  run.peakBytes = double(PeakResident()) - double(start);
  run.lines = LogLines(*form->mmo1);
  // The log's file counts too: the text lives there.
  run.keptBytes = double(ResidentBytesNow()) - double(start) +
                  double(form->mmo1->Document().Store().FileBytes());

  const auto closing = TClock::now();
  form->close();
  form.reset();
  run.closeSeconds = Seconds(TClock::now() - closing);
  return run;
}

void Storm(const std::string& name, const std::string& character) {
  const TBytes message = LongFieldsMessage(character);
  const double sentMiB = double(message.size()) * kPeers / kMiB;
  // The baseline: the same message from one peer, what showing such lines costs the window
  // when nothing else comes.
  const TStormRun alone = Run(1, message);
  const TStormRun storm = Run(kPeers, message);

  const std::string prefix = "storm." + name + ".";
  PrintFigure(prefix + "lines_shown", double(storm.lines), "lines",
              std::to_string(kPeers * 4) + " expected (a connect line and three a peer)");
  PrintFigure(prefix + "all_shown_after", storm.shownSeconds, "s");
  PrintFigure(prefix + "kept_per_mib_sent", storm.keptBytes / kMiB / sentMiB, "MiB",
              "once everything is shown, memory and file; fixed costs too (growth: 6)");
  PrintFigure(prefix + "peak_per_mib_sent", storm.peakBytes / kMiB / sentMiB, "MiB",
              "resident, at the peak");
  PrintFigure(prefix + "longest_wait", storm.longestWaitMs, "ms", "the window's; target <= 100");
  PrintFigure(prefix + "baseline_one_peer_longest_wait", alone.longestWaitMs, "ms",
              "the same message from one peer alone");
  PrintFigure(prefix + "close", storm.closeSeconds, "s", "with every peer connected; target <= 2");
}

}  // namespace

void Storms(QApplication&) {
  std::printf("\n== 10. Storms: %d peers each send three %zu KiB fields at once and stay\n", kPeers,
              kFieldBytes / 1024);
  Storm("ascii", "x");
  Storm("stand_ins", "\u0080");
  // Each heap reserves 64 MiB of address space; glibc alone would make up to 8 per core.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  PrintFigure("storm.heaps", HeapCount(), "heaps", "the C library's, after both storms");
  PrintFigure("storm.baseline_heaps_glibc_would_allow", 8.0 * cores, "heaps",
              "8 a core on this machine's " + std::to_string(cores));
  PrintFigure("storm.address_space_peak", double(PeakAddressSpace()) / kMiB, "MiB",
              "mapped at the most, both storms; the bound's heaps reserve at most " +
                  std::to_string(kHeapArenas * 64) + " MiB of it");
}
