#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/IOHandler.h"

// One TCP connection as the handlers see it.
class TIdTCPConnection {
 public:
  explicit TIdTCPConnection(std::unique_ptr<TIdByteStream> stream)
      : ioHandler_(std::move(stream)) {}
  TIdIOHandler& IOHandler() noexcept { return ioHandler_; }
  bool Connected() const noexcept { return ioHandler_.Connected(); }

 private:
  TIdIOHandler ioHandler_;
};

// The addresses of a connection's socket, fixed when it was accepted.
struct TIdSocketHandle {
  std::string PeerIP;
  std::uint16_t PeerPort = 0;
};

// What the listener hands to each handler of one connection.
class TIdContext {
 public:
  TIdContext(std::unique_ptr<TIdByteStream> stream, TIdSocketHandle binding)
      : connection_(std::move(stream)), binding_(std::move(binding)) {}
  TIdContext(const TIdContext&) = delete;
  TIdContext& operator=(const TIdContext&) = delete;

  TIdTCPConnection& Connection() noexcept { return connection_; }
  const TIdSocketHandle& Binding() const noexcept { return binding_; }

 private:
  TIdTCPConnection connection_;
  TIdSocketHandle binding_;
};
