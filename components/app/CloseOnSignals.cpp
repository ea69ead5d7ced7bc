#include "app/CloseOnSignals.h"

#include <QApplication>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

// The pipe from the handler to the GUI thread. It is made once and stays open for the
// rest of the process, so that a handler that runs late on another thread never writes
// to a closed descriptor.
int pipeEnds[2] = {-1, -1};  // read end, write end
std::atomic<int> handlerPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only use lock-free atomics");

// Runs on whichever thread the signal interrupts: only async-signal-safe calls.
void WriteToPipe(int signalNumber) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // Never waits: with the pipe full, a byte is waiting already, which is enough.
  [[maybe_unused]] const ssize_t written = ::write(handlerPipe.load(), &byte, 1);
  errno = savedErrno;
}

bool OpenPipe() {
  if (pipeEnds[0] >= 0) return true;
  if (::pipe(pipeEnds) != 0) return false;
  for (const int end : pipeEnds) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  handlerPipe.store(pipeEnds[1]);
  return true;
}

void DrainPipe() {
  unsigned char bytes[64];
  while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

TCloseOnSignals::TCloseOnSignals() {
  if (!OpenPipe()) return;  // the signals keep their default action
  DrainPipe();
  notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    DrainPipe();
    CloseWindows();
  });

  struct sigaction action = {};
  action.sa_handler = WriteToPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // blocking calls on every other thread go on undisturbed
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &previousActions[i]) != 0) continue;
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

TCloseOnSignals::~TCloseOnSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previousActions[i], nullptr);
    installed[i] = false;
  }
}

#else

TCloseOnSignals::TCloseOnSignals() = default;
TCloseOnSignals::~TCloseOnSignals() = default;

#endif

void TCloseOnSignals::CloseWindows() {
  received_ = true;
  // Qt closes a modal box first, which ends the event loop that the box runs, so that
  // the code that opened it goes on; then every window, as its close button does.
  QApplication::closeAllWindows();
}
