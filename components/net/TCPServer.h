#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/MemoryWait.h"
#include "net/Context.h"
#include "net/RateLimitedWarning.h"

// A TCP listener with one thread per listening socket and one thread per connection.
// Each connection's thread calls OnConnect once, OnExecute for as long as the connection
// stays open, and OnDisconnect once however it ended. An exception from a handler ends
// that connection only: the expected ones (the peer closed or reset the connection, a
// socket error, bytes that are not a command message) silently, any other with a
// warning. The listener's own troubles (an accept that fails, a connection that gets no
// thread) are warnings too, at most one of each kind every few seconds, with the count of
// those held back given when the few seconds end. A connection that gets no thread is
// not dropped: accepting pauses and starting its thread is tried again until it succeeds,
// so that every connection is served, in the order accepted. Nor does a connection end
// because memory ran short: its thread waits for memory and goes on (TMemoryWait), with a
// warning, so that nothing it has received is lost.
class TIdTCPServer {
 public:
  using THandler = std::function<void(TIdContext&)>;
  // Receives one warning, a line of text for whoever runs the program. Called on the
  // listener's threads, possibly on several at once.
  using TWarningSink = std::function<void(const std::string& warning)>;
  // Starts a thread that runs `body`, or throws (std::system_error) when the system has
  // none to give. Called under the listener's lock: it must not call the listener.
  using TThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // As many pending connections as the system allows: with a short queue, a burst of
  // peers overflows it and the system drops connections that the peers believe open.
  static constexpr int kListenBacklog = asio::socket_base::max_listen_connections;
  // After a failed accept (out of descriptors, for example) or a connection's thread that
  // could not be started, the pause before the next try: the failure would otherwise
  // repeat at once, and the thread would spin.
  static constexpr std::chrono::milliseconds kAcceptRetryPause{50};
  // At most one warning of each kind of the listener's own troubles in this time.
  static constexpr std::chrono::seconds kTroubleReportInterval{5};

  // Writes the warning to standard error, as one line.
  static void WriteWarningToStandardError(const std::string& warning);
  // The standard starter: a std::thread that runs `body`.
  static std::thread StartStandardThread(std::function<void()> body);
  // A std::thread that runs `body` at a lower priority than the process's other threads
  // (nice kBackgroundNice), where the system has per-thread priorities (Linux): however
  // many connections have work, a thread at the normal priority, such as a window's, gets
  // the processor first and is never kept waiting long. Its stack is kBackgroundStackBytes
  // (with glibc), ample for a connection, where the default takes 8 MiB of address space.
  // Elsewhere, as the standard one.
  static std::thread StartBackgroundThread(std::function<void()> body);
  static constexpr int kBackgroundNice = 10;
  static constexpr std::size_t kBackgroundStackBytes = std::size_t{1} << 20;

  // What the listener does, fixed when it is built: its threads read these without a
  // lock, so nothing may change them once they run. Every member has an initializer, so
  // that a designated initializer may leave any of them out.
  struct TSettings {
    // Listens on every IPv4 address and, where the system has IPv6, on every IPv6
    // address (IPv6 only) at this port. Port 0 lets the system pick one port for both.
    std::uint16_t DefaultPort = 0;
    THandler OnConnect{};
    THandler OnExecute{};  // required
    THandler OnDisconnect{};
    TWarningSink OnWarning = WriteWarningToStandardError;
    // Starts each connection's thread; a test gives its own to run out of threads at will.
    TThreadStarter StartThread = StartStandardThread;
  };

  // Throws std::logic_error when the settings have no OnExecute or no StartThread.
  explicit TIdTCPServer(TSettings settings);
  ~TIdTCPServer();
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  // True binds every socket and starts listening, or closes what it opened and throws
  // TIdSocketError. False stops listening, shuts every connection down and joins every
  // thread. Call from one thread only.
  void SetActive(bool active);
  bool Active() const noexcept { return !listeners_.empty(); }

  // The port listened on, once active.
  std::uint16_t Port() const noexcept { return port_; }
  std::size_t ContextCount() const;
  // Connections' threads waiting for memory now.
  int ConnectionsWaitingForMemory() { return memoryWait_.Waiting(); }

 private:
  struct TListener;
  // One open connection and the thread that serves it.
  struct TConnection {
    TConnection(std::unique_ptr<TIdByteStream> stream, TIdSocketHandle binding)
        : context(std::move(stream), std::move(binding)) {}
    TIdContext context;
    std::thread thread;
  };
  using TConnections = std::list<TConnection>;

  void Start();
  void Stop();
  void Accept(TListener& listener);
  // Sets up the accepted connection and starts its thread. False when the thread could not
  // be started: the connection then waits on the listener, and accepting waits with it.
  bool OnAccepted(TListener& listener, asio::ip::tcp::socket socket) noexcept;
  // Tries again, after a pause, to start the thread of the connection waiting on the
  // listener, until it succeeds or the listener stops; then accepting goes on.
  void RetryWaitingConnection(TListener& listener);
  // Starts the connection's thread; false when it cannot, and then `why`, if given, says why.
  bool StartThreadOf(TConnections::iterator connection, std::string* why) noexcept;
  // Closes the connection waiting on a listener that stops; no handler has seen it.
  void CloseWaitingConnection(TListener& listener) noexcept;
  void RunConnection(TConnections::iterator connection) noexcept;
  void EndConnection(TConnections::iterator connection) noexcept;
  void Warn(const std::string& warning) noexcept;
  // A connection's thread found no memory and waits for it.
  void NoteMemoryShort() noexcept;
  void ReportTrouble(TListener& listener, TRateLimitedWarning& trouble,
                     const std::string& warning) noexcept;
  // Has the listener give the troubles held back when their interval ends, unless it will.
  void ScheduleTroubleSummary(TListener& listener);

  const TSettings settings_;
  // Accepted sockets live on this context; they are only used for blocking I/O.
  asio::io_context socketContext_;
  std::vector<std::unique_ptr<TListener>> listeners_;
  std::uint16_t port_ = 0;

  // The listener's own troubles, each reported at most once an interval.
  TRateLimitedWarning acceptFailures_{kTroubleReportInterval};
  TRateLimitedWarning connectionsWithoutThread_{kTroubleReportInterval};
  // Memory that ran short on a connection's thread. Counts held back are given with the
  // next warning of the kind, or as the listener stops.
  TRateLimitedWarning memoryShortages_{kTroubleReportInterval};
  // Where connections' threads wait for memory; stopping the listener ends the waits.
  TMemoryWait memoryWait_{[this] { NoteMemoryShort(); }};

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable connectionsChanged_;
  TConnections connections_;
  // The thread of the connection that ended last. Each connection's thread, as it ends,
  // takes this place and joins the thread that had it, so that no thread that has ended
  // waits long to be joined; Stop joins the last.
  std::thread lastEnded_;
  // The most connections open at once since freed memory was last handed back.
  std::size_t peakSinceRelease_ = 0;
};
