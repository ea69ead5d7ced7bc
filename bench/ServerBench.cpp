// Benchmarks of the server window under load: the real TForm1 offscreen, in-process, with
// real TCP peers on loopback, each figure next to a baseline measured in the same run.
// Usage: server_bench [scenario]...   (every scenario, each in a process of its own, when
// none is named)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/Scenarios.h"

namespace {

struct TScenario {
  const char* name;
  void (*run)(QApplication&);
};

// In the order a full run takes them.
constexpr TScenario kScenarios[] = {
    {"flood", Flood},
    {"latency", Latency},
    {"peers", ManyPeers},
    {"memory", LogMemory},
    {"sustained", SustainedFlood},
    {"reader", ReaderMemory},
    {"closing", ClosingUnderLoad},
    {"storm", Storms},
    {"crowd", Crowd},
    {"huge", HugeLog},
    {"fair", FairTurns},
};

// Runs each scenario in a process of its own, so that what one leaves in memory does not
// count in the next one's figures. Returns how many failed.
int RunEachAlone(char* program) {
  int failed = 0;
  for (const TScenario& scenario : kScenarios) {
    char* arguments[] = {program, const_cast<char*>(scenario.name), nullptr};
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "scenario %s failed\n", scenario.name);
      ++failed;
    }
  }
  return failed;
}

void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<const TScenario*> chosen;
  for (int i = 1; i < argc; ++i) {
    const TScenario* found = nullptr;
    for (const TScenario& scenario : kScenarios) {
      if (argv[i] == std::string(scenario.name)) found = &scenario;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "unknown scenario %s; the scenarios are:", argv[i]);
      for (const TScenario& scenario : kScenarios) std::fprintf(stderr, " %s", scenario.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(found);
  }
  if (chosen.empty()) return RunEachAlone(argv[0]) == 0 ? 0 : 1;

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  RaiseFileLimit();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  for (const TScenario* scenario : chosen) scenario->run(app);
  return 0;
}
