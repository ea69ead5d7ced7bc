#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "net/Context.h"

// A TCP listener with one thread per listening socket and one thread per connection.
// Each connection's thread calls OnConnect once, OnExecute for as long as the connection
// stays open, and OnDisconnect once however it ended. An exception from a handler ends
// that connection only.
class TIdTCPServer {
 public:
  using THandler = std::function<void(TIdContext&)>;

  // As many pending connections as the system allows: with a short queue, a burst of
  // peers overflows it and the system drops connections that the peers believe open.
  static constexpr int kListenBacklog = asio::socket_base::max_listen_connections;

  TIdTCPServer();
  ~TIdTCPServer();
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  // Listens on every IPv4 address and, where the system has IPv6, on every IPv6 address
  // (IPv6 only) at this port. Port 0 lets the system pick one port for both.
  std::uint16_t DefaultPort = 0;
  THandler OnConnect;
  THandler OnExecute;
  THandler OnDisconnect;

  // True binds every socket and starts listening, or closes what it opened and throws
  // TIdSocketError. False stops listening, shuts every connection down and joins every
  // thread. Call from one thread only.
  void SetActive(bool active);
  bool Active() const noexcept { return !listeners_.empty(); }

  // The port listened on, once active.
  std::uint16_t Port() const noexcept { return port_; }
  std::size_t ContextCount() const;

 private:
  struct TListener;

  void Start();
  void Stop();
  void Accept(TListener& listener);
  void OnAccepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
  void RunConnection(std::list<std::unique_ptr<TIdContext>>::iterator context) noexcept;
  void JoinFinished();

  // Accepted sockets live on this context; they are only used for blocking I/O.
  asio::io_context socketContext_;
  std::vector<std::unique_ptr<TListener>> listeners_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable contextsChanged_;
  std::list<std::unique_ptr<TIdContext>> contexts_;
  std::vector<std::thread> finished_;  // threads that have left their handlers
};
