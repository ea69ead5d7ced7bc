#include "bench/Peers.h"

#include <cstdio>
#include <string>

#include "common/CommandMessage.h"

TBytes NumberedMessages(int peer, int count) {
  TBytes bytes;
  TCommandInfo command{"命令1", "192.168.1." + std::to_string(peer), ""};
  for (int i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", i);
    command.Params = number;
    const TBytes message = WriteCommandMessage(command);
    bytes.insert(bytes.end(), message.begin(), message.end());
  }
  return bytes;
}

std::vector<asio::ip::tcp::socket> ConnectPeers(asio::io_context& io, int count,
                                                std::uint16_t port) {
  std::vector<asio::ip::tcp::socket> peers;
  const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), port);
  for (int i = 0; i < count; ++i) {
    peers.emplace_back(io).connect(server);
  }
  return peers;
}
