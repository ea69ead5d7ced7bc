#include "net/TCPServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#if defined(__GLIBC__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "common/CommandMessage.h"
#include "net/HeapArenas.h"
#include "net/MemoryRelease.h"
#include "net/SocketError.h"
#include "net/SocketStream.h"

using asio::ip::tcp;

struct TIdTCPServer::TListener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // The pause after a failed accept, or between tries to start a waiting connection's thread.
  asio::steady_timer retry{io};
  // The end of the interval in which troubles were held back, when one is due.
  asio::steady_timer troubleSummary{io};
  bool troubleSummaryScheduled = false;
  tcp::endpoint peer;  // filled by each accept
  // The accepted connection whose thread could not be started yet, if any.
  std::optional<TConnections::iterator> waiting;
  std::thread thread;
};

namespace {

// So many connections open at once that what they held is worth giving back once half
// of them have gone.
constexpr std::size_t kCrowd = 16;

// Opens, binds and listens; returns false when the system has no such address family.
bool Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  const bool isV6 = endpoint.protocol() == tcp::v6();
  if (isV6 && error == asio::error::address_family_not_supported) return false;
  if (error) throw TIdSocketError(error);
  // Lets a restarted server bind while old connections linger in TIME_WAIT; on the
  // systems we target it does not let two listeners share the port.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (isV6) acceptor.set_option(asio::ip::v6_only(true));
  acceptor.bind(endpoint, error);
  // Where IPv6 has no address to bind, listen on IPv4 alone.
  if (isV6 && error == std::errc::address_not_available) {
    acceptor.close();
    return false;
  }
  if (error) throw TIdSocketError(error);
  acceptor.listen(TIdTCPServer::kListenBacklog, error);
  if (error) throw TIdSocketError(error);
  return true;
}

// What an exception that ended a connection was, or nothing when it is one of the ways
// a connection is expected to end: the peer closed or reset it, the network failed, or
// the peer's bytes are not a command message.
std::string UnexpectedError(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const TIdConnClosedGracefully&) {
  } catch (const TIdSocketError&) {
  } catch (const TCommandFormatError&) {
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
  return {};
}

}  // namespace

void TIdTCPServer::WriteWarningToStandardError(const std::string& warning) {
  std::fprintf(stderr, "warning: %s\n", warning.c_str());
}

TIdTCPServer::TIdTCPServer(TSettings settings) : settings_(std::move(settings)) {
  if (!settings_.OnExecute) throw std::logic_error("the listener needs an OnExecute handler");
  if (!settings_.StartThread) throw std::logic_error("the listener needs a thread starter");
  // Links the bound on the C library's heaps into every program that listens.
  static_cast<void>(HeapArenasBounded());
}

TIdTCPServer::~TIdTCPServer() { Stop(); }

void TIdTCPServer::SetActive(bool active) {
  if (active && !Active()) {
    Start();
  } else if (!active) {
    Stop();
  }
}

std::size_t TIdTCPServer::ContextCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void TIdTCPServer::Warn(const std::string& warning) noexcept {
  try {
    if (settings_.OnWarning) settings_.OnWarning(warning);
  } catch (...) {
    // Nowhere left to tell; the listener goes on.
  }
}

void TIdTCPServer::NoteMemoryShort() noexcept {
  try {
    if (const auto given = memoryShortages_.Pass(
            "memory ran short: connections wait for it before they read on; nothing received "
            "is lost")) {
      Warn(*given);
    }
  } catch (...) {
    // No memory for the words: waiting matters more.
  }
}

#if defined(__GLIBC__)
namespace {

// While it lives, threads are created with stacks of so many bytes; then as before. If
// the default cannot be changed, threads keep it.
class TDefaultStack {
 public:
  explicit TDefaultStack(std::size_t bytes) {
    if (pthread_getattr_default_np(&before_) != 0) return;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
      changed_ =
          pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_setattr_default_np(&attr) == 0;
      pthread_attr_destroy(&attr);
    }
    held_ = true;
  }
  ~TDefaultStack() {
    if (changed_) pthread_setattr_default_np(&before_);
    if (held_) pthread_attr_destroy(&before_);
  }
  TDefaultStack(const TDefaultStack&) = delete;
  TDefaultStack& operator=(const TDefaultStack&) = delete;

 private:
  pthread_attr_t before_{};
  bool held_ = false;
  bool changed_ = false;
};

}  // namespace
#endif

std::thread TIdTCPServer::StartStandardThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

std::thread TIdTCPServer::StartBackgroundThread(std::function<void()> body) {
  auto run = [body = std::move(body)] {
#if defined(__linux__)
    // On Linux the priority is each thread's own; raising the nice value needs no right.
    // Should it fail, the thread runs at the normal priority, which serves as well.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice + kBackgroundNice);
#endif
    body();
  };
#if defined(__GLIBC__)
  // A std::thread takes the process's default stack, 8 MiB of address space: for a
  // thousand connections 8 GiB, which a limit on address space refuses long before memory
  // runs short. The default is lowered only while this thread is created.
  static std::mutex creating;
  const std::lock_guard lock(creating);
  const TDefaultStack small(kBackgroundStackBytes);
#endif
  return std::thread(std::move(run));
}

void TIdTCPServer::ReportTrouble(TListener& listener, TRateLimitedWarning& trouble,
                                 const std::string& warning) noexcept {
  try {
    if (const auto given = trouble.Pass(warning)) {
      Warn(*given);
    } else {
      // Held back: its count must not wait for a next trouble that may never come.
      ScheduleTroubleSummary(listener);
    }
  } catch (...) {
  }
}

void TIdTCPServer::ScheduleTroubleSummary(TListener& listener) {
  if (listener.troubleSummaryScheduled) return;
  std::optional<TRateLimitedWarning::TClock::time_point> due;
  for (TRateLimitedWarning* trouble : {&acceptFailures_, &connectionsWithoutThread_}) {
    if (const auto troubleDue = trouble->SummaryDue())
      due = std::min(due.value_or(*troubleDue), *troubleDue);
  }
  if (!due) return;  // another listener has given it already
  listener.troubleSummary.expires_at(*due);
  listener.troubleSummary.async_wait([this, &listener](const asio::error_code& error) {
    listener.troubleSummaryScheduled = false;
    if (error) return;
    for (TRateLimitedWarning* trouble : {&acceptFailures_, &connectionsWithoutThread_}) {
      if (const auto summary = trouble->TakeDueSummary()) Warn(*summary);
    }
    ScheduleTroubleSummary(listener);  // for those held back meanwhile
  });
  listener.troubleSummaryScheduled = true;
}

void TIdTCPServer::Start() {
  std::vector<std::unique_ptr<TListener>> opened;
  std::uint16_t port = settings_.DefaultPort;
  try {
    for (const asio::ip::address& any : {asio::ip::address(asio::ip::address_v4::any()),
                                         asio::ip::address(asio::ip::address_v6::any())}) {
      auto listener = std::make_unique<TListener>();
      if (!Listen(listener->acceptor, tcp::endpoint(any, port))) continue;
      port = listener->acceptor.local_endpoint().port();
      opened.push_back(std::move(listener));
    }
  } catch (const asio::system_error& error) {
    throw TIdSocketError(error.code());  // `opened` closes what was bound
  }
  port_ = port;
  listeners_ = std::move(opened);
  memoryWait_.Resume();
  for (auto& listener : listeners_) {
    Accept(*listener);
    listener->thread = std::thread([this, &io = listener->io] {
      // The accept handlers catch what they expect; this guards against the rest.
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& error) {
          Warn(std::string("the listener met an unexpected error: ") + error.what());
        } catch (...) {
          Warn("the listener met an exception of unknown type");
        }
      }
    });
  }
}

void TIdTCPServer::Accept(TListener& listener) {
  // The peer's address comes with the accept itself, so a peer that has already reset
  // is still accepted, logged and closed like any other.
  listener.acceptor.async_accept(
      socketContext_, listener.peer,
      [this, &listener](const asio::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
        if (error) {
          // Out of descriptors or memory: the peer stays queued; pause instead of spinning
          // on the same error, then try again.
          try {
            ReportTrouble(listener, acceptFailures_,
                          "accepting a connection on port " + std::to_string(port_) + " failed (" +
                              error.message() + "); trying again");
          } catch (...) {
            // Out of memory for the words too; trying again matters more.
          }
          listener.retry.expires_after(kAcceptRetryPause);
          listener.retry.async_wait([this, &listener](const asio::error_code& waitError) {
            if (!waitError) Accept(listener);
          });
          return;
        }
        if (OnAccepted(listener, std::move(socket))) Accept(listener);
      });
}

bool TIdTCPServer::OnAccepted(TListener& listener, tcp::socket socket) noexcept {
  const tcp::endpoint& peer = listener.peer;
  TConnections::iterator connection;
  try {
    auto stream = std::make_unique<TIdSocketStream>(std::move(socket));
    TIdSocketHandle binding{peer.address().to_string(), peer.port()};
    std::lock_guard lock(mutex_);
    connection = connections_.emplace(connections_.end(), std::move(stream), std::move(binding));
    peakSinceRelease_ = std::max(peakSinceRelease_, connections_.size());
  } catch (const std::exception& error) {
    // Out of memory: nothing to keep it in.
    try {
      ReportTrouble(listener, connectionsWithoutThread_,
                    "closed the connection from " + peer.address().to_string() +
                        ": it could not be set up (" + error.what() + ")");
    } catch (...) {
    }
    return true;
  }
  std::string why;
  if (StartThreadOf(connection, &why)) return true;
  // Out of threads (or memory for one): the connection waits, and so do the peers behind
  // it, so that every one is served once threads free up, in the order they came.
  listener.waiting = connection;
  try {
    ReportTrouble(listener, connectionsWithoutThread_,
                  "no thread could be started for the connection from " +
                      connection->context.Binding().PeerIP + " (" + why + "); accepting on port " +
                      std::to_string(port_) + " waits until one can");
  } catch (...) {
  }
  RetryWaitingConnection(listener);
  return false;
}

void TIdTCPServer::RetryWaitingConnection(TListener& listener) {
  listener.retry.expires_after(kAcceptRetryPause);
  listener.retry.async_wait([this, &listener](const asio::error_code& error) {
    // Stopping: the listener's stop closes the waiting connection.
    if (error || !listener.acceptor.is_open()) return;
    if (!StartThreadOf(*listener.waiting, nullptr)) {
      RetryWaitingConnection(listener);
      return;
    }
    listener.waiting.reset();
    Accept(listener);
  });
}

bool TIdTCPServer::StartThreadOf(TConnections::iterator connection, std::string* why) noexcept {
  try {
    // Under the lock, so that the connection cannot end before it holds its thread.
    std::lock_guard lock(mutex_);
    connection->thread = settings_.StartThread([this, connection] { RunConnection(connection); });
    return true;
  } catch (const std::exception& error) {
    try {
      if (why) *why = error.what();
    } catch (...) {
    }
  } catch (...) {
    try {
      if (why) *why = "an exception of unknown type";
    } catch (...) {
    }
  }
  return false;
}

void TIdTCPServer::CloseWaitingConnection(TListener& listener) noexcept {
  if (!listener.waiting) return;
  std::lock_guard lock(mutex_);
  (*listener.waiting)->context.Connection().IOHandler().Shutdown();
  connections_.erase(*listener.waiting);
  listener.waiting.reset();
  connectionsChanged_.notify_all();
}

void TIdTCPServer::RunConnection(TConnections::iterator connection) noexcept {
  // What the handlers have received is kept through a shortage of memory: they wait.
  const TMemoryWait::TWaitHere waitForMemory(memoryWait_);
  TIdContext& context = connection->context;
  const auto report = [&](const std::exception_ptr& thrown) {
    try {
      const std::string error = UnexpectedError(thrown);
      if (!error.empty()) {
        Warn("the connection from " + context.Binding().PeerIP +
             " ended on an unexpected error: " + error);
      }
    } catch (...) {
    }
  };
  try {
    if (settings_.OnConnect) settings_.OnConnect(context);
    while (context.Connection().Connected()) settings_.OnExecute(context);
  } catch (...) {
    report(std::current_exception());
  }
  try {
    if (settings_.OnDisconnect) settings_.OnDisconnect(context);
  } catch (...) {
    report(std::current_exception());
  }
  EndConnection(connection);
}

void TIdTCPServer::EndConnection(TConnections::iterator connection) noexcept {
  std::thread predecessor;
  bool releaseMemory = false;
  {
    // Erasing closes the socket; it happens under the lock so that Stop never shuts down
    // a descriptor that has been closed and perhaps reused.
    std::lock_guard lock(mutex_);
    predecessor = std::exchange(lastEnded_, std::move(connection->thread));
    connections_.erase(connection);
    // Once a crowd has half gone, give back what it held, which the allocator would keep.
    if (peakSinceRelease_ >= kCrowd && connections_.size() <= peakSinceRelease_ / 2) {
      peakSinceRelease_ = connections_.size();
      releaseMemory = true;
    }
    connectionsChanged_.notify_all();
  }
  // It has ended, or is about to: it only had to join the one before it.
  if (predecessor.joinable()) predecessor.join();
  if (releaseMemory) ReleaseFreedMemory();
}

void TIdTCPServer::Stop() {
  for (auto& listener : listeners_) {
    asio::post(listener->io, [this, &listener = *listener] {
      asio::error_code ignored;
      listener.acceptor.close(ignored);
      listener.retry.cancel();
      listener.troubleSummary.cancel();
      CloseWaitingConnection(listener);
    });
  }
  for (auto& listener : listeners_) listener->thread.join();
  listeners_.clear();

  std::thread last;
  {
    std::unique_lock lock(mutex_);
    peakSinceRelease_ = 0;  // all of them are ending: handing memory back would only slow that
    memoryWait_.Stop();     // nor do they wait for memory any longer
    for (auto& connection : connections_) connection.context.Connection().IOHandler().Shutdown();
    connectionsChanged_.wait(lock, [this] { return connections_.empty(); });
    last.swap(lastEnded_);
  }
  // Each thread joined the one that ended before it, so this joins them all.
  if (last.joinable()) last.join();
  // What was held back would otherwise never be told; no listener or connection is left
  // to add to it.
  for (TRateLimitedWarning* trouble :
       {&acceptFailures_, &connectionsWithoutThread_, &memoryShortages_}) {
    try {
      if (const auto summary = trouble->TakeSummary()) Warn(*summary);
    } catch (...) {
    }
  }
}
