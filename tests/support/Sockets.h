#pragma once

// A test's own end of a TCP connection on loopback: connecting, sending, reading with a
// bound, and seeing the other end close. Every wait is bounded, so that a fault fails the
// test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "common/CommandMessage.h"

namespace test_support {

using asio::ip::tcp;
using TBytes = std::vector<std::uint8_t>;

inline constexpr std::chrono::seconds kPeerTimeout{20};

inline tcp::socket Connect(asio::io_context& io, const char* address, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address(address), port));
  socket.set_option(tcp::no_delay(true));
  return socket;
}

inline void Send(tcp::socket& socket, const TBytes& bytes) {
  asio::write(socket, asio::buffer(bytes));
}

// Several messages in one write, so that they arrive together.
inline void SendCommands(tcp::socket& socket, std::initializer_list<TCommandInfo> commands) {
  TBytes bytes;
  for (const auto& command : commands) {
    const TBytes one = WriteCommandMessage(command);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  Send(socket, bytes);
}

// Closes with a reset instead of an orderly close.
inline void Reset(tcp::socket& socket) {
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

namespace detail {

// Runs `start(done)`, an asynchronous operation on `socket`, for at most `timeout`; an
// operation still pending then is cancelled. Returns the operation's result.
template <class TStart>
asio::error_code RunBounded(tcp::socket& socket, std::chrono::steady_clock::duration timeout,
                            TStart start) {
  // The socket's own context; tests use one context per thread and no other work on it.
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  std::optional<asio::error_code> result;
  start([&](const asio::error_code& error, std::size_t) { result = error; });
  io.restart();
  io.run_for(timeout);
  if (!result) {
    socket.cancel();
    io.restart();
    io.run();  // the cancelled handler
  }
  return *result;
}

}  // namespace detail

// Exactly `count` bytes; fewer when the other end closes or the timeout passes first.
inline TBytes Receive(tcp::socket& socket, std::size_t count,
                      std::chrono::steady_clock::duration timeout = kPeerTimeout) {
  TBytes bytes(count);
  std::size_t got = 0;
  detail::RunBounded(socket, timeout, [&](auto done) {
    asio::async_read(socket, asio::buffer(bytes),
                     [&, done](const asio::error_code& error, std::size_t n) {
                       got = n;
                       done(error, n);
                     });
  });
  bytes.resize(got);
  return bytes;
}

// Everything until the other end closes. Empty (and the test fails on what it expected)
// when the end does not come within the timeout.
inline std::optional<TBytes> ReceiveToEnd(
    tcp::socket& socket, std::chrono::steady_clock::duration timeout = kPeerTimeout) {
  TBytes bytes;
  auto buffer = asio::dynamic_buffer(bytes);
  const asio::error_code error = detail::RunBounded(
      socket, timeout, [&](auto done) { asio::async_read(socket, buffer, done); });
  if (error != asio::error::eof && error != asio::error::connection_reset) return std::nullopt;
  return bytes;
}

// True when the other end closes the connection (end of stream or reset) within the
// timeout, having sent nothing.
inline bool SeesClosed(tcp::socket& socket,
                       std::chrono::steady_clock::duration timeout = kPeerTimeout) {
  const std::optional<TBytes> rest = ReceiveToEnd(socket, timeout);
  return rest && rest->empty();
}

// Whether this machine has an IPv6 loopback address; probed without touching any port
// that a test uses.
inline bool HasIPv6Loopback() {
  asio::io_context io;
  tcp::acceptor probe(io);
  asio::error_code error;
  probe.open(tcp::v6(), error);
  if (!error) probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), error);
  return !error;
}

}  // namespace test_support
