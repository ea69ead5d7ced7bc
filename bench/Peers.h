#pragma once

#include <cstdint>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

using TBytes = std::vector<std::uint8_t>;

// `count` messages of the fixed command's size and shape from peer `peer` (1-9): its
// ClientIP is "192.168.1.<peer>" and its Params the message's number, six digits, so
// that the log shows which peer sent each line and in what order.
TBytes NumberedMessages(int peer, int count);

// Blocking connections to 127.0.0.1 at `port`.
std::vector<asio::ip::tcp::socket> ConnectPeers(asio::io_context& io, int count,
                                                std::uint16_t port);
