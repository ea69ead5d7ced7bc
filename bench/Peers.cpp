/*
 * Builds the benchmark's messages and runs the peers that send them. Sockets connect in the
 * constructor, one after another; Start then gives each a writer thread, which loops in Write
 * until stop_ is set or a write fails. The threads share stop_ and two counters, all atomic, while
 * each keeps to its own element of sent_.
 */
#include "bench/Peers.h"

#include <cstdio>

#include <asio/write.hpp>

#include "common/CommandMessage.h"

TBytes NumberedMessages(int peer, int count, int first, const std::string& name) {
  TBytes bytes;
  TCommandInfo command{name, "192.168.1." + std::to_string(peer), ""};
  for (int i = first; i < first + count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", i % 1000000);
    command.Params = number;
    const TBytes message = WriteCommandMessage(command);
    bytes.insert(bytes.end(), message.begin(), message.end());
  }
  return bytes;
}

TBytes LongFieldsMessage(const std::string& character) {
  // Whole characters only: a three-byte one stops at 1,048,575 bytes, one short of 1 MiB.
  std::string field;
  while (field.size() + character.size() <= 1024 * 1024) field += character;
  TBytes message;
  for (int i = 0; i < 3; ++i) {
    const auto size = static_cast<std::uint32_t>(field.size());
    // Length prefix, high byte first: 1,048,576 goes out as 00 10 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back((size >> shift) & 0xFF);
    message.insert(message.end(), field.begin(), field.end());
  }
  return message;
}

std::string Words(std::size_t bytes) {
  std::string text;
  while (text.size() + 8 <= bytes) text += "abcdefg ";
  return text;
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

TFloodingPeers::TFloodingPeers(int count, std::uint16_t port, std::string name, int perWrite)
    : sockets_(ConnectPeers(io_, count, port)),
      name_(std::move(name)),
      perWrite_(perWrite),
      sent_(count, 0) {}

TFloodingPeers::~TFloodingPeers() {
  stop_ = true;
  // A writer blocked in asio::write cannot see stop_; the shutdown makes that write fail, so the
  // joins below return.
  for (auto& socket : sockets_) {
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
  for (auto& writer : writers_) writer.join();
}

void TFloodingPeers::Start() {
  for (std::size_t peer = 0; peer < sockets_.size(); ++peer) {
    writers_.emplace_back([this, peer] { Write(peer); });
  }
}

void TFloodingPeers::Write(std::size_t peer) {
  while (!stop_) {
    const TBytes bytes =
        NumberedMessages(static_cast<int>(peer) + 1, perWrite_, sent_[peer], name_);
    asio::error_code error;
    asio::write(sockets_[peer], asio::buffer(bytes), error);
    if (error) {
      ++closedByServer_;
      break;
    }
    // Counts whole batches: a failed write adds nothing, though part of it may have gone out.
    sent_[peer] += perWrite_;
  }
  // Raised last, so whoever sees Finished can read sent_ without a lock.
  ++finished_;
}

void TFloodingPeers::Stop() { stop_ = true; }

bool TFloodingPeers::Finished() const { return finished_ == static_cast<int>(sockets_.size()); }

std::vector<int> TFloodingPeers::Sent() const { return sent_; }

int TFloodingPeers::ClosedByServer() const { return closedByServer_; }
