#include "net/TCPClient.h"

#include <asio/ip/tcp.hpp>

#include "net/SocketError.h"
#include "net/SocketStream.h"

using asio::ip::tcp;

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

void TIdTCPClient::Connect() {
  Disconnect();
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(Host, error);
  if (error) throw TIdSocketError(error);
  tcp::socket socket(io_);
  // On failure the socket is closed as it goes out of scope.
  socket.connect(tcp::endpoint(address, Port), error);
  if (error) throw TIdSocketError(error);
  ioHandler_ = std::make_unique<TIdIOHandler>(std::make_unique<TIdSocketStream>(std::move(socket)));
}

bool TIdTCPClient::Connected() { return ioHandler_ && ioHandler_->CheckConnected(); }

void TIdTCPClient::Disconnect() noexcept {
  if (ioHandler_) ioHandler_->Close();
  ioHandler_.reset();
}
