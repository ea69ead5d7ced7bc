#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

// A failed socket operation. Its message reads "Socket Error # <number>", a line break
// and the system's description, which is what the user is shown.
class TIdSocketError : public std::runtime_error {
 public:
  explicit TIdSocketError(const std::error_code& error);
  int LastError() const noexcept { return lastError_; }

 private:
  int lastError_;
};

// The peer closed the connection while more bytes were expected.
class TIdConnClosedGracefully : public std::runtime_error {
 public:
  TIdConnClosedGracefully() : std::runtime_error("Connection Closed Gracefully") {}
};
