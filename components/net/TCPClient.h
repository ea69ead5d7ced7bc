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
  // The only behaviours offered, kept visible in each form's settings: 0, no limit of
  // our own on connecting (the system's connect decides); -1, reads wait without limit.
  int ConnectTimeout = 0;
  int ReadTimeout = -1;

  TIdTCPClient();
  ~TIdTCPClient();

  // Blocks until connected. On failure closes what it opened and throws TIdSocketError,
  // leaving the client unconnected.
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
