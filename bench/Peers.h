#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

using TBytes = std::vector<std::uint8_t>;

// `count` messages from peer `peer` (1-9), numbered from `first`: its CommandName is
// `name`, its ClientIP "192.168.1.<peer>" and its Params the message's number modulo
// 1,000,000 in six digits, so that the log shows which peer sent each line and in what
// order. With the default name every message has the fixed command's 36 bytes.
TBytes NumberedMessages(int peer, int count, int first = 0, const std::string& name = "命令1");

// One message of three fields, each `character` repeated to fill 1 MiB: the largest
// message there is.
TBytes LongFieldsMessage(const std::string& character);
// About `bytes` of short words: a long text that a log widget can still wrap.
std::string Words(std::size_t bytes);

// Blocking connections to 127.0.0.1 at `port`.
std::vector<asio::ip::tcp::socket> ConnectPeers(asio::io_context& io, int count,
                                                std::uint16_t port);

// Peers that each write numbered messages (see NumberedMessages) as fast as the server
// takes them, each on a thread of its own, until told to stop or until the server closes
// their connection.
class TFloodingPeers {
 public:
  // Connects `count` peers to 127.0.0.1 at `port`; each write carries `perWrite` messages.
  TFloodingPeers(int count, std::uint16_t port, std::string name = "命令1", int perWrite = 1000);
  ~TFloodingPeers();
  TFloodingPeers(const TFloodingPeers&) = delete;
  TFloodingPeers& operator=(const TFloodingPeers&) = delete;

  void Start();
  // Asks them to stop after the write under way, which ends only once the server has
  // taken it: keep the server's event loop running until Finished.
  void Stop();
  bool Finished() const;
  // Once finished: the messages each peer wrote in full, and how many peers found their
  // connection closed by the server.
  std::vector<int> Sent() const;
  int ClosedByServer() const;

 private:
  void Write(std::size_t peer);

  asio::io_context io_;
  std::vector<asio::ip::tcp::socket> sockets_;
  std::string name_;
  int perWrite_;
  std::vector<int> sent_;
  std::vector<std::thread> writers_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> finished_ = 0;
  std::atomic<int> closedByServer_ = 0;
};
