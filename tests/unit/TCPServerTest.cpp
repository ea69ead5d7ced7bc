// The listener on loopback, with real sockets: what each connection's handlers see, in
// what order, and what peers see when the listener fails or shuts down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sys/resource.h>
#endif

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "common/CommandMessage.h"
#include "net/HeapArenas.h"
#include "net/SocketError.h"
#include "net/TCPServer.h"
#include "support/AtExit.h"
#include "support/Eventually.h"
#include "support/ReadCommand.h"
#include "support/Sockets.h"

namespace {

using asio::ip::tcp;
using test_support::HasIPv6Loopback;
using test_support::SeesClosed;
using test_support::Send;
using TEvents = std::vector<std::string>;

using TEventsByPeer = std::map<std::uint16_t, TEvents>;

using test_support::Eventually;
using test_support::kPatience;

// What the handlers saw, per connection (keyed by the peer's port), in order.
class TRecorder {
 public:
  void Add(std::uint16_t peerPort, std::string event) {
    std::lock_guard lock(mutex_);
    sequence_.push_back(std::to_string(peerPort) + " " + event);
    events_[peerPort].push_back(std::move(event));
    changed_.notify_all();
  }
  // Every connection's events as they came, each after its peer's port.
  TEvents Sequence() {
    std::lock_guard lock(mutex_);
    return sequence_;
  }
  // Waits (bounded) until `done` holds for the recorded events.
  bool WaitUntil(const std::function<bool(const TEventsByPeer&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done(events_); });
  }
  TEvents Of(std::uint16_t peerPort) {
    std::lock_guard lock(mutex_);
    return EventsOf(events_, peerPort);
  }
  bool Ended(std::uint16_t peerPort) {
    return WaitUntil([&](const TEventsByPeer& events) {
      const TEvents& seen = EventsOf(events, peerPort);
      return !seen.empty() && seen.back().starts_with("disconnect");
    });
  }
  // A peer's events; none before its first.
  static const TEvents& EventsOf(const TEventsByPeer& events, std::uint16_t peerPort) {
    static const TEvents none;
    const auto found = events.find(peerPort);
    return found == events.end() ? none : found->second;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  TEventsByPeer events_;
  TEvents sequence_;
};

// Starts the listener's connection threads as a system would that has only so many of
// them: a start beyond the limit fails as std::thread's does when the system has none.
class TThreadBudget {
 public:
  void SetLimit(int limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  std::thread Start(std::function<void()> body) {
    {
      std::lock_guard lock(mutex_);
      if (alive_ >= limit_) {
        ++refused_;
        changed_.notify_all();
        throw std::system_error(EAGAIN, std::generic_category());
      }
      ++alive_;
    }
    // The thread counts until its last handler has returned, as a thread does until it exits.
    try {
      return std::thread([this, body = std::move(body)] {
        NoteOwnStack();
        body();
        std::lock_guard lock(mutex_);
        --alive_;
      });
    } catch (...) {
      std::lock_guard lock(mutex_);
      --alive_;
      throw;
    }
  }
  // The lowest address of the stack of each thread started, and the size of the last.
  std::pair<std::set<std::uintptr_t>, std::size_t> Stacks() {
    std::lock_guard lock(mutex_);
    return {stacks_, stackBytes_};
  }
  // Waits (bounded) until the listener has been refused a thread `count` times in all.
  bool WaitForRefusals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return refused_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int limit_ = 1'000'000;
  int alive_ = 0;
  int refused_ = 0;
  std::set<std::uintptr_t> stacks_;
  std::size_t stackBytes_ = 0;

  void NoteOwnStack() {
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* lowest = nullptr;
    std::size_t bytes = 0;
    pthread_attr_getstack(&attr, &lowest, &bytes);
    pthread_attr_destroy(&attr);
    std::lock_guard lock(mutex_);
    stacks_.insert(reinterpret_cast<std::uintptr_t>(lowest));
    stackBytes_ = bytes;
#endif
  }
};

// The listener's warnings, kept for the test to read.
class TWarningLog {
 public:
  TIdTCPServer::TWarningSink Sink() {
    return [this](const std::string& warning) {
      std::lock_guard lock(mutex_);
      warnings_.push_back(warning);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

class TCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.SetActive(true); }

  // Each handler records what it saw; warnings are kept for the test to read.
  TIdTCPServer::TSettings Settings() {
    return {
        .OnConnect =
            [this](TIdContext& c) {
              recorder_.Add(c.Binding().PeerPort, "connect " + c.Binding().PeerIP);
            },
        .OnExecute =
            [this](TIdContext& c) {
              const TCommandInfo command = ReadCommand(c.Connection().IOHandler());
              recorder_.Add(c.Binding().PeerPort, "command " + command.CommandName);
            },
        .OnDisconnect =
            [this](TIdContext& c) {
              recorder_.Add(c.Binding().PeerPort, "disconnect " + c.Binding().PeerIP);
            },
        .OnWarning = warnings_.Sink(),
        .StartThread =
            [this](std::function<void()> body) { return budget_.Start(std::move(body)); },
    };
  }

  // The warning of a connection that waits for a thread.
  std::string WaitingForAThread(const std::string& peerIP) const {
    return "no thread could be started for the connection from " + peerIP +
           " (Resource temporarily unavailable); accepting on port " +
           std::to_string(server_.Port()) + " waits until one can";
  }

  tcp::socket Connect(const char* address = "127.0.0.1") {
    return test_support::Connect(io_, address, server_.Port());
  }

  static std::vector<std::uint8_t> Message(const std::string& name) {
    return WriteCommandMessage({name, "192.168.1.5", "112233"});
  }

  std::vector<std::string> Warnings() { return warnings_.Lines(); }

  asio::io_context io_;
  TRecorder recorder_;
  TThreadBudget budget_;
  TWarningLog warnings_;
  TIdTCPServer server_{Settings()};  // last: its threads use everything above
};

TEST_F(TCPServerTest, HandlersRunConnectExecuteDisconnectWithThePeersAddress) {
  std::vector<const char*> families = {"127.0.0.1"};
  if (HasIPv6Loopback()) families.push_back("::1");
  for (const char* address : families) {
    SCOPED_TRACE(address);
    tcp::socket client = Connect(address);
    const auto port = client.local_endpoint().port();
    std::vector<std::uint8_t> both = Message("one");
    const auto second = Message("two");
    both.insert(both.end(), second.begin(), second.end());
    Send(client, both);
    Send(client, Message("three"));
    client.close();
    ASSERT_TRUE(recorder_.Ended(port));
    const std::string ip = address;
    EXPECT_EQ(recorder_.Of(port), (TEvents{"connect " + ip, "command one", "command two",
                                           "command three", "disconnect " + ip}));
  }
  EXPECT_TRUE(Eventually([&] { return server_.ContextCount() == 0; }));
}

TEST_F(TCPServerTest, ServesManyClientsAtOnceEachInItsOwnOrder) {
  constexpr int kClients = 64;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Connect());
  for (int round = 0; round < 3; ++round) {
    for (auto& client : clients) Send(client, Message(std::to_string(round)));
  }
  std::vector<std::uint16_t> ports;
  for (auto& client : clients) {
    ports.push_back(client.local_endpoint().port());
    client.close();
  }
  for (const auto port : ports) {
    ASSERT_TRUE(recorder_.Ended(port));
    EXPECT_EQ(recorder_.Of(port), (TEvents{"connect 127.0.0.1", "command 0", "command 1",
                                           "command 2", "disconnect 127.0.0.1"}));
  }
}

TEST_F(TCPServerTest, BrokenPeersEndOnlyTheirOwnConnection) {
  const auto whole = Message("x");
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> broken = {
      {"half a message, then close", {whole.begin(), whole.begin() + 10}},
      {"half a message, then reset", {whole.begin(), whole.begin() + 10}},
      {"count over the bound", {0x00, 0x10, 0x00, 0x01, 'a', 'b'}},
      {"count of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"malformed UTF-8", {0, 0, 0, 2, 0xC0, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  tcp::socket good = Connect();
  const auto goodPort = good.local_endpoint().port();
  TEvents expected = {"connect 127.0.0.1"};
  for (const auto& [name, bytes] : broken) {
    SCOPED_TRACE(name);
    tcp::socket peer = Connect();
    const auto port = peer.local_endpoint().port();
    Send(peer, bytes);
    if (std::string(name).ends_with("reset")) peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    ASSERT_TRUE(recorder_.Ended(port));
    EXPECT_EQ(recorder_.Of(port), (TEvents{"connect 127.0.0.1", "disconnect 127.0.0.1"}));

    Send(good, Message(name));
    expected.push_back(std::string("command ") + name);
    ASSERT_TRUE(recorder_.WaitUntil([&](const TEventsByPeer& events) {
      return TRecorder::EventsOf(events, goodPort).size() == expected.size();
    }));
  }
  EXPECT_EQ(recorder_.Of(goodPort), expected);
  // Each is an ordinary end of a connection: nothing to warn about.
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
}

// The process's address space, in bytes; 0 where the system does not say.
TEST_F(TCPServerTest, PeersStalledInTheMiddleOfLongTextsHoldUpNoOneElse) {
  // Long texts are copied in turns, one a core at a time: more stalled peers than there
  // are turns, each part-way through a long text, must not keep a turn while they wait.
  const int stalled = static_cast<int>(std::max(1U, std::thread::hardware_concurrency())) + 2;
  const std::string longText(512 * 1024, 'p');
  const auto whole = WriteCommandMessage({"long", "192.168.1.5", longText});
  const std::size_t intoTheThirdField = 4 + 4 + 4 + 11 + 4 + 100 * 1024;
  std::vector<tcp::socket> peers;
  for (int i = 0; i < stalled; ++i) {
    peers.push_back(Connect());
    Send(peers.back(), {whole.begin(), whole.begin() + intoTheThirdField});
  }
  tcp::socket good = Connect();
  const auto port = good.local_endpoint().port();
  Send(good, whole);
  good.close();
  ASSERT_TRUE(recorder_.Ended(port));
  EXPECT_EQ(recorder_.Of(port),
            (TEvents{"connect 127.0.0.1", "command long", "disconnect 127.0.0.1"}));
  // And the stalled peers are served in full once they go on.
  for (auto& peer : peers) Send(peer, {whole.begin() + intoTheThirdField, whole.end()});
  for (auto& peer : peers) {
    const auto stalledPort = peer.local_endpoint().port();
    peer.close();
    ASSERT_TRUE(recorder_.Ended(stalledPort));
    EXPECT_EQ(recorder_.Of(stalledPort),
              (TEvents{"connect 127.0.0.1", "command long", "disconnect 127.0.0.1"}));
  }
}

#if defined(__linux__)
// The threads of this process that the system still runs.
std::size_t TaskCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// How many of these addresses lie in memory that is mapped now.
int MappedOf(const std::set<std::uintptr_t>& addresses) {
  std::ifstream maps("/proc/self/maps");
  int mapped = 0;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2) continue;
    mapped +=
        static_cast<int>(std::distance(addresses.lower_bound(start), addresses.lower_bound(end)));
  }
  return mapped;
}

// A joined thread gives its stack back: glibc keeps up to 40 MiB of them for reuse and
// unmaps the rest. An ended thread that nobody joins keeps its stack for good, though the
// system has let the thread itself go. So the stacks tell joined from merely ended.
TEST_F(TCPServerTest, ThreadsOfEndedConnectionsAreJoinedWithoutWaitingForANewPeer) {
  constexpr int kCrowd = 64;
  const std::size_t tasksBefore = TaskCount();
  std::vector<tcp::socket> crowd;
  for (int i = 0; i < kCrowd; ++i) crowd.push_back(Connect());
  // All at once, each on a stack of its own.
  ASSERT_TRUE(Eventually([&] { return budget_.Stacks().first.size() == kCrowd; }))
      << budget_.Stacks().first.size() << " of " << kCrowd << " connections' threads started";
  for (auto& peer : crowd) {
    const auto port = peer.local_endpoint().port();
    peer.close();
    ASSERT_TRUE(recorder_.Ended(port));
  }
  ASSERT_TRUE(Eventually([&] { return server_.ContextCount() == 0; }));

  std::size_t tasks = 0;
  EXPECT_TRUE(Eventually([&] { return (tasks = TaskCount()) <= tasksBefore; }))
      << tasks - tasksBefore << " more threads run after " << kCrowd << " connections ended";
  const auto [stacks, stackBytes] = budget_.Stacks();
  // Each thread joined the one before it before it left. Left mapped: the stack of the
  // last thread to end, which the next to end (or the listener's stop) joins, and those
  // that glibc keeps for reuse.
  const int allowed = 1 + static_cast<int>((std::size_t{40} << 20) / stackBytes) + 1;
  const int held = MappedOf(stacks);
  EXPECT_LE(held, allowed) << held << " stacks of " << kCrowd
                           << " ended connections' threads are still mapped "
                           << "(at most " << allowed << " expected): their threads were not joined";
}

#if defined(__GLIBC__)
// Each heap reserves 64 MiB of address space, and glibc would make up to eight per core:
// on a machine with many cores, a crowd of connections alone would reserve gigabytes.
TEST_F(TCPServerTest, ConnectionsShareABoundedNumberOfHeapsWhateverTheCores) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator takes the place of glibc's heaps";
#endif
  ASSERT_TRUE(HeapArenasBounded());
  constexpr int kCrowd = 48;
  std::vector<tcp::socket> crowd;
  for (int i = 0; i < kCrowd; ++i) crowd.push_back(Connect());
  // Each thread has allocated as it logged its connection, while all the others lived.
  ASSERT_TRUE(
      recorder_.WaitUntil([&](const TEventsByPeer& events) { return events.size() == kCrowd; }));
  const int heaps = HeapCount();
  EXPECT_GE(heaps, 1) << "malloc_info lists the heaps";
  EXPECT_LE(heaps, static_cast<int>(kHeapArenas))
      << heaps << " heaps for " << kCrowd << " connections on "
      << std::thread::hardware_concurrency() << " cores";
}
#endif

std::size_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Peers send long messages without pause while what the server received piles up
// unread, under a limit on address space (as `ulimit -v` sets one) a little above what
// the process maps when they start: memory runs short on the connections' threads. They
// wait for memory, which comes back once the pile is read, and every message arrives
// whole, in order, with one warning that says so.
TEST(TCPServer, ConnectionsWaitForMemoryUnderAnAddressSpaceLimitAndLoseNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves far more address space than any limit here";
#endif
  if (MappedBytes() == 0) GTEST_SKIP() << "no /proc/self/status here";
  constexpr int kPeers = 16;
  constexpr std::size_t kHeadroom = std::size_t{64} << 20;
  const std::string field(std::size_t{1} << 20, 'm');
  const auto message = WriteCommandMessage({field, field, field});

  // What the connections received, in order, as a log holds it until it is read.
  std::mutex mutex;
  std::map<std::uint16_t, std::list<TCommandInfo>> received;
  std::map<std::uint16_t, bool> ended;
  TWarningLog warnings;
  TIdTCPServer server({
      .OnConnect =
          [&](TIdContext& c) {
            std::lock_guard lock(mutex);
            received[c.Binding().PeerPort];
          },
      .OnExecute =
          [&](TIdContext& c) {
            // Made before the lock is taken: a thread that waited for memory while holding it
            // would keep the reader from freeing any.
            std::list<TCommandInfo> command{ReadCommand(c.Connection().IOHandler())};
            std::lock_guard lock(mutex);
            auto& pile = received.at(c.Binding().PeerPort);
            pile.splice(pile.end(), command);
          },
      .OnDisconnect =
          [&](TIdContext& c) {
            std::lock_guard lock(mutex);
            ended[c.Binding().PeerPort] = true;
          },
      .OnWarning = warnings.Sink(),
  });
  server.SetActive(true);

  asio::io_context io;
  std::vector<tcp::socket> peers;
  for (int i = 0; i < kPeers; ++i)
    peers.push_back(test_support::Connect(io, "127.0.0.1", server.Port()));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return received.size() == kPeers;
  })) << "every peer's connection has its thread";

  std::atomic<bool> stop = false;
  std::vector<int> sent(kPeers, 0);
  std::vector<std::jthread> writers;
  for (int i = 0; i < kPeers; ++i) {
    writers.emplace_back([&, i] {
      while (!stop) {
        asio::error_code error;
        asio::write(peers[i], asio::buffer(message), error);
        if (error) return;
        ++sent[i];
      }
      peers[i].shutdown(tcp::socket::shutdown_send);
    });
  }
  // On any way out, the writers stop (those blocked in a write see their socket shut) before
  // they are joined.
  const test_support::TAtExit releaseWriters([&] {
    if (stop.exchange(true)) return;
    for (auto& peer : peers) {
      asio::error_code ignored;
      peer.shutdown(tcp::socket::shutdown_both, ignored);
    }
  });

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = std::min<rlim_t>(before.rlim_max, MappedBytes() + kHeadroom);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const test_support::TAtExit restoreLimit([&] { setrlimit(RLIMIT_AS, &before); });

  // Nothing is read until a connection waits for memory: the pile can only grow until then.
  const auto endedCount = [&] {
    std::lock_guard lock(mutex);
    return ended.size();
  };
  EXPECT_TRUE(Eventually([&] {
    return server.ConnectionsWaitingForMemory() > 0 || endedCount() > 0;
  })) << "no connection waited for memory under a limit of "
      << (limited.rlim_cur >> 20) << " MiB of address space";
  EXPECT_EQ(endedCount(), 0U) << "a connection ended while memory was short";
  stop = true;

  // Read and checked as they come, each message let go once read.
  std::vector<int> arrived(kPeers, 0);
  bool whole = true;
  const auto readPile = [&] {
    std::lock_guard lock(mutex);
    for (int i = 0; i < kPeers; ++i) {
      std::list<TCommandInfo>& pile = received[peers[i].local_endpoint().port()];
      for (const TCommandInfo& command : pile) {
        whole = whole && command.CommandName == field && command.ClientIP == field &&
                command.Params == field;
      }
      arrived[i] += static_cast<int>(pile.size());
      pile.clear();
    }
  };
  const bool allEnded = Eventually([&] {
    readPile();
    std::lock_guard lock(mutex);
    return ended.size() == kPeers;
  });
  writers.clear();  // joins them: each has sent its last
  readPile();
  setrlimit(RLIMIT_AS, &before);

  EXPECT_TRUE(allEnded) << ended.size() << " of " << kPeers << " connections ended";
  EXPECT_TRUE(whole) << "a message arrived altered";
  EXPECT_EQ(arrived, sent) << "what each peer sent, message for message, arrived";
  // One warning, or one every few seconds on a slow machine, each the same.
  const std::string kShortage =
      "memory ran short: connections wait for it before they read on; nothing received is lost";
  const std::vector<std::string> given = warnings.Lines();
  EXPECT_FALSE(given.empty()) << "no warning said that memory ran short";
  for (const std::string& warning : given) EXPECT_TRUE(warning.starts_with(kShortage)) << warning;
}
#endif

TEST(TCPServer, UnexpectedErrorsAreReportedAndEndOnlyTheirConnection) {
  TWarningLog warnings;
  TIdTCPServer server({
      .OnExecute =
          [](TIdContext& c) {
            const TCommandInfo command = ReadCommand(c.Connection().IOHandler());
            if (command.CommandName == "logic") throw std::logic_error("a fault in the handler");
            if (command.CommandName == "unknown") throw 42;
          },
      .OnDisconnect =
          [](TIdContext& c) {
            if (c.Binding().PeerIP == "::1") throw std::runtime_error("a fault on the way out");
          },
      .OnWarning = warnings.Sink(),
  });
  server.SetActive(true);

  asio::io_context io;
  const auto connect = [&](const char* address) {
    return test_support::Connect(io, address, server.Port());
  };
  tcp::socket bystander = connect("127.0.0.1");
  struct {
    const char* command;
    const char* address;
    std::string warning;
  } cases[] = {
      {"logic", "127.0.0.1",
       "the connection from 127.0.0.1 ended on an unexpected error: a fault in the handler"},
      {"unknown", "127.0.0.1",
       "the connection from 127.0.0.1 ended on an unexpected error: an exception of unknown type"},
      {"fine", "::1",
       "the connection from ::1 ended on an unexpected error: a fault on the way out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (std::string(c.address) == "::1" && !HasIPv6Loopback()) continue;
    tcp::socket peer = connect(c.address);
    Send(peer, WriteCommandMessage({c.command, "", ""}));
    if (std::string(c.command) == "fine") peer.shutdown(tcp::socket::shutdown_send);
    // The warning is given before the connection closes.
    ASSERT_TRUE(SeesClosed(peer));
    const std::vector<std::string> given = warnings.Lines();
    ASSERT_FALSE(given.empty());
    EXPECT_EQ(given.back(), c.warning);
  }
  // The bystander's connection went on all along.
  Send(bystander, WriteCommandMessage({"fine", "", ""}));
  bystander.shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(SeesClosed(bystander));
  EXPECT_EQ(warnings.Lines().size(), HasIPv6Loopback() ? 3u : 2u);
}

TEST(TCPServer, SettingsWithoutAnExecuteHandlerOrAThreadStarterAreRefusedWhenBuilt) {
  const auto execute = [](TIdContext&) {};
  EXPECT_THROW(TIdTCPServer(TIdTCPServer::TSettings{.OnConnect = execute}), std::logic_error);
  EXPECT_THROW(TIdTCPServer(TIdTCPServer::TSettings{.OnExecute = execute, .StartThread = nullptr}),
               std::logic_error);
  EXPECT_NO_THROW(TIdTCPServer(TIdTCPServer::TSettings{.OnExecute = execute}));
}

#if defined(__linux__)
// The stack size of the calling thread.
std::size_t OwnStackBytes() {
  pthread_attr_t attr;
  std::size_t bytes = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
  }
  return bytes;
}

// Connection threads started in the background yield the processor to the process's
// other threads, a window's among them: each runs at a nice value kBackgroundNice above
// the thread that started it, on a small stack, while threads started otherwise keep the
// process's defaults.
TEST(TCPServer, BackgroundThreadsRunBelowTheirStartersPriorityOnSmallStacks) {
  const int starter = getpriority(PRIO_PROCESS, 0);
  pthread_attr_t defaults;
  std::size_t defaultStack = 0;
  ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
  pthread_attr_getstacksize(&defaults, &defaultStack);
  pthread_attr_destroy(&defaults);

  int background = starter;
  std::size_t backgroundStack = 0;
  TIdTCPServer::StartBackgroundThread([&] {
    background = getpriority(PRIO_PROCESS, 0);
    backgroundStack = OwnStackBytes();
  }).join();
  EXPECT_EQ(background, std::min(starter + TIdTCPServer::kBackgroundNice, 19));
  EXPECT_EQ(backgroundStack, TIdTCPServer::kBackgroundStackBytes);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), starter);

  int standard = -100;
  std::size_t standardStack = 0;
  TIdTCPServer::StartStandardThread([&] {
    standard = getpriority(PRIO_PROCESS, 0);
    standardStack = OwnStackBytes();
  }).join();
  EXPECT_EQ(standard, starter);
  EXPECT_EQ(standardStack, defaultStack);
}
#endif

TEST(TCPServer, BindFailureClosesWhatWasOpenedAndReportsTheSocketError) {
  asio::io_context io;
  // Take a port on the last family the listener binds, so that the first succeeds
  // and must be rolled back.
  const bool v6 = HasIPv6Loopback();
  tcp::acceptor squatter(io);
  squatter.open(v6 ? tcp::v6() : tcp::v4());
  if (v6) squatter.set_option(asio::ip::v6_only(true));
  squatter.bind(tcp::endpoint(v6 ? asio::ip::address(asio::ip::address_v6::any())
                                 : asio::ip::address(asio::ip::address_v4::any()),
                              0));
  squatter.listen();
  const auto port = squatter.local_endpoint().port();

  TIdTCPServer server({.DefaultPort = port, .OnExecute = [](TIdContext&) {}});
  try {
    server.SetActive(true);
    FAIL() << "listening on a taken port succeeded";
  } catch (const TIdSocketError& error) {
    EXPECT_EQ(error.LastError(), EADDRINUSE);
    EXPECT_EQ(std::string(error.what()),
              "Socket Error # " + std::to_string(EADDRINUSE) + "\nAddress already in use");
  }
  EXPECT_FALSE(server.Active());
  if (v6) {
    tcp::socket probe(io);
    asio::error_code error;
    probe.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    EXPECT_EQ(error, asio::error::connection_refused) << "the IPv4 socket was left open";
  }
}

TEST_F(TCPServerTest, ConnectionsThatGetNoThreadWaitAndAreServedInTheOrderAccepted) {
  budget_.SetLimit(1);  // one thread left for connections: they can only be served in turn
  constexpr int kPeers = 8;
  std::vector<tcp::socket> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(Connect());
  // The first holds the one thread; the second waits for one and has been tried again.
  ASSERT_TRUE(budget_.WaitForRefusals(2));
  TEvents expected;
  for (auto& peer : peers) {
    const std::string port = std::to_string(peer.local_endpoint().port());
    // A peer whose connection was dropped finds out here, or by its missing events below.
    asio::error_code error;
    asio::write(peer, asio::buffer(Message(port)), error);
    if (!error) peer.shutdown(tcp::socket::shutdown_send, error);
    EXPECT_FALSE(error) << "peer " << port << ": " << error.message();
    expected.insert(expected.end(), {port + " connect 127.0.0.1", port + " command " + port,
                                     port + " disconnect 127.0.0.1"});
  }
  recorder_.WaitUntil([&](const TEventsByPeer& events) {
    return std::all_of(peers.begin(), peers.end(), [&](const tcp::socket& peer) {
      return TRecorder::EventsOf(events, peer.local_endpoint().port()).size() == 3;
    });
  });
  for (auto& peer : peers) EXPECT_TRUE(SeesClosed(peer));
  EXPECT_EQ(recorder_.Sequence(), expected);
  const auto warnings = Warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), WaitingForAThread("127.0.0.1"));
}

TEST_F(TCPServerTest, AConnectionWaitingForAThreadIsClosedWithoutHandlersWhenTheServerStops) {
  budget_.SetLimit(1);
  tcp::socket first = Connect();
  std::vector<tcp::socket> waiting;
  waiting.push_back(Connect());
  ASSERT_TRUE(budget_.WaitForRefusals(2));
  // The other listener's connection waits too; its warning comes within the interval of
  // the first, so it is held back.
  std::vector<std::string> expectedWarnings = {WaitingForAThread("127.0.0.1")};
  if (HasIPv6Loopback()) {
    waiting.push_back(Connect("::1"));
    expectedWarnings.push_back(WaitingForAThread("::1"));
  }
  ASSERT_TRUE(Eventually([&] { return server_.ContextCount() == 1 + waiting.size(); }));
  for (auto& peer : waiting) {
    // Still open: nothing to read, and no end.
    peer.non_blocking(true);
    std::uint8_t byte = 0;
    asio::error_code error;
    peer.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::would_block) << error.message();
    peer.non_blocking(false);
  }
  EXPECT_EQ(Warnings(), std::vector<std::string>{expectedWarnings.front()});

  server_.SetActive(false);

  EXPECT_EQ(server_.ContextCount(), 0u);
  EXPECT_EQ(recorder_.Of(first.local_endpoint().port()),
            (TEvents{"connect 127.0.0.1", "disconnect 127.0.0.1"}));
  EXPECT_TRUE(SeesClosed(first));
  for (auto& peer : waiting) {
    EXPECT_EQ(recorder_.Of(peer.local_endpoint().port()), TEvents{});
    EXPECT_TRUE(SeesClosed(peer));
  }
  // What was held back is told as the server stops.
  EXPECT_EQ(Warnings(), expectedWarnings);
}

TEST_F(TCPServerTest, AWarningHeldBackIsGivenWhenTheIntervalEndsWithoutAnother) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "needs a second listener, on IPv6 loopback";
  budget_.SetLimit(0);  // no thread at all for now
  tcp::socket v4 = Connect();
  ASSERT_TRUE(Eventually([&] { return Warnings().size() == 1; }));
  tcp::socket v6 = Connect("::1");
  ASSERT_TRUE(Eventually([&] { return server_.ContextCount() == 2; }));
  // Held back, as it came within the interval of the first; it is given when the
  // interval ends, though no other trouble comes to carry it.
  EXPECT_EQ(Warnings(), std::vector<std::string>{WaitingForAThread("127.0.0.1")});
  ASSERT_TRUE(Eventually([&] { return Warnings().size() == 2; }));
  EXPECT_EQ(Warnings().back(), WaitingForAThread("::1"));

  budget_.SetLimit(2);
  for (auto* peer : {&v4, &v6}) {
    Send(*peer, Message("late"));
    peer->shutdown(tcp::socket::shutdown_send);
    const auto port = peer->local_endpoint().port();
    ASSERT_TRUE(recorder_.Ended(port));
    const std::string ip = peer == &v4 ? "127.0.0.1" : "::1";
    EXPECT_EQ(recorder_.Of(port), (TEvents{"connect " + ip, "command late", "disconnect " + ip}));
  }
}

TEST_F(TCPServerTest, ShutdownClosesEveryConnectionAndJoinsEveryThread) {
  constexpr int kClients = 20;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect());
    // Every other client is in the middle of a message.
    if (i % 2 == 0) Send(clients.back(), {0, 0, 0, 9, 'p'});
  }
  ASSERT_TRUE(recorder_.WaitUntil([&](const auto& events) { return events.size() == kClients; }));

  server_.SetActive(false);

  EXPECT_FALSE(server_.Active());
  EXPECT_EQ(server_.ContextCount(), 0u);
  for (auto& client : clients) {
    // Every handler has finished: the listener joined every thread before returning.
    EXPECT_EQ(recorder_.Of(client.local_endpoint().port()),
              (TEvents{"connect 127.0.0.1", "disconnect 127.0.0.1"}));
    EXPECT_TRUE(SeesClosed(client));
  }
  tcp::socket late(io_);
  asio::error_code error;
  late.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_.Port()), error);
  EXPECT_EQ(error, asio::error::connection_refused);
}

}  // namespace
