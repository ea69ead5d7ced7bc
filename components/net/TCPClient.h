#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "net/IOHandler.h"

// One outgoing TCP connection, opened and used on the caller's thread.
class TIdTCPClient {
 public:
  // An IP address literal: no name is looked up.
  std::string Host;
  std::uint16_t Port = 0;
  // Milliseconds that Connect waits before it gives up with "Connection timed out"; 0
  // sets no limit of our own (the system's connect decides). Connect refuses a negative.
  int ConnectTimeout = 0;
  // -1: reads wait without limit, which is how this client reads; Connect refuses any
  // other value rather than ignore it.
  int ReadTimeout = -1;

  TIdTCPClient();
  ~TIdTCPClient();

  // Blocks until connected, or until ConnectTimeout has passed. On failure closes what it
  // opened and throws TIdSocketError, leaving the client unconnected; throws
  // std::invalid_argument, without connecting, for a setting it cannot honour.
  void Connect();
  // Answers at once: false when never connected, after Disconnect, or once the peer has
  // closed the connection.
  bool Connected();
  // The connection's I/O handler, or null while unconnected.
  TIdIOHandler* IOHandler() noexcept { return ioHandler_.get(); }
  void Disconnect() noexcept;

 private:
  asio::io_context io_;
  std::unique_ptr<TIdIOHandler> ioHandler_;
};
