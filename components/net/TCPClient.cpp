/*
 * Connects with a plain blocking call or, under a time limit, by running an asynchronous connect
 * on io_ in the caller's thread. Only a connected socket is wrapped in a TIdIOHandler, so
 * ioHandler_ stays null after a failure.
 */
#include "net/TCPClient.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#include "net/SocketError.h"
#include "net/SocketStream.h"

using asio::ip::tcp;

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

void TIdTCPClient::Connect() {
  if (ConnectTimeout < 0) {
    throw std::invalid_argument("ConnectTimeout " + std::to_string(ConnectTimeout) +
                                " cannot be honoured: give milliseconds, or 0 for no limit");
  }
  if (ReadTimeout != -1) {
    throw std::invalid_argument("ReadTimeout " + std::to_string(ReadTimeout) +
                                " cannot be honoured: reads wait without limit (-1)");
  }
  // Comes after the checks, so a refused setting leaves an earlier connection open.
  Disconnect();
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(Host, error);
  if (error) throw TIdSocketError(error);
  tcp::socket socket(io_);
  // On failure the socket is closed as it goes out of scope.
  const tcp::endpoint server(address, Port);
  if (ConnectTimeout == 0) {
    socket.connect(server, error);
  } else {
    bool done = false;
    socket.async_connect(server, [&](const asio::error_code& result) {
      error = result;
      done = true;
    });
    // An earlier run leaves io_ stopped, and run_for would then return at once.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(ConnectTimeout));
    if (!done) {
      socket.close();  // cancels the attempt
      // The cancelled handler refers to the locals error and done, so it must run before they go.
      // It also writes error, hence timed_out is set afterwards.
      io_.restart();
      io_.run();
      error = asio::error::timed_out;
    }
  }
  if (error) throw TIdSocketError(error);
  ioHandler_ = std::make_unique<TIdIOHandler>(std::make_unique<TIdSocketStream>(std::move(socket)));
}

bool TIdTCPClient::Connected() { return ioHandler_ && ioHandler_->CheckConnected(); }

void TIdTCPClient::Disconnect() noexcept {
  if (ioHandler_) ioHandler_->Close();
  ioHandler_.reset();
}
