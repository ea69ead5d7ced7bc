// 9. Closing the window under load: the hand-over releases every connection thread that
// waits for room, the listener shuts every connection down and joins every thread.
// (Closing with 5000 peers connected is measured by the many-peers scenario.)
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/Scenarios.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 3;

struct TCloseRun {
  double seconds = 0;
  bool everyPeerSawClose = false;
};

// Closes the window as its close button does, and frees it; returns how long that took.
double Close(std::unique_ptr<Server::TForm1>& form) {
  const auto start = TClock::now();
  form->close();
  form.reset();
  return Seconds(TClock::now() - start);
}

TCloseRun Idle() {
  auto form = std::make_unique<Server::TForm1>();
  form->show();
  QCoreApplication::processEvents();
  return {Close(form), true};
}

// 8 peers flat out for `load`, then the window closes under them.
TCloseRun Flooded(const std::string& name, int perWrite, std::chrono::milliseconds load) {
  constexpr int kPeers = 8;
  auto form = std::make_unique<Server::TForm1>();
  form->show();
  TFloodingPeers peers(kPeers, kServerPort, name, perWrite);
  WaitForLines(*form->mmo1, kPeers, 10s);
  peers.Start();
  RunEventLoopFor(load);
  TCloseRun run{Close(form), false};
  // With no server left, every peer's write fails soon.
  while (!peers.Finished()) std::this_thread::sleep_for(1ms);
  run.everyPeerSawClose = peers.ClosedByServer() == kPeers;
  return run;
}

void Print(const std::string& name, const std::vector<TCloseRun>& runs, const std::string& note) {
  std::vector<double> seconds;
  bool everyPeerSawClose = true;
  for (const TCloseRun& run : runs) {
    seconds.push_back(run.seconds);
    everyPeerSawClose = everyPeerSawClose && run.everyPeerSawClose;
  }
  PrintFigure("closing." + name + ".max", *std::max_element(seconds.begin(), seconds.end()), "s",
              std::to_string(runs.size()) + " runs; " + note);
  if (name != "baseline_idle") {
    PrintFigure("closing." + name + ".every_peer_saw_close", everyPeerSawClose ? 1 : 0, "bool",
                "every run");
  }
}

}  // namespace

void ClosingUnderLoad(QApplication&) {
  std::printf("\n== 9. Closing the window under load, from close() until the window is freed\n");
  std::vector<TCloseRun> idle, flooded, large;
  for (int run = 0; run < kRuns; ++run) {
    idle.push_back(Idle());
    flooded.push_back(Flooded("命令1", 1000, 3s));
    large.push_back(Flooded(Words(1024 * 1024), 1, 3s));
  }
  Print("baseline_idle", idle, "no peers");
  Print("flat_out", flooded, "8 peers flat out with 36-byte messages for 3 s before; target <= 2");
  Print("mib_fields", large,
        "8 peers flat out with a 1 MiB CommandName for 3 s before; target <= 2");
}
