// The outgoing connection against listeners of the test's own on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include "net/SocketError.h"
#include "net/TCPClient.h"

namespace {

using asio::ip::tcp;

class TCPClientTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  tcp::acceptor listener_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  TIdTCPClient client_;

  void SetUp() override {
    client_.Host = "127.0.0.1";
    client_.Port = listener_.local_endpoint().port();
  }

  // Polls a condition that the network makes true soon; bounded.
  static bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(TCPClientTest, WritesWholeMessagesOnAnOpenConnection) {
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.IOHandler(), nullptr);
  client_.Connect();
  tcp::socket peer = listener_.accept();
  EXPECT_TRUE(client_.Connected());

  const std::vector<std::uint8_t> big(200000, 0x5A);
  client_.IOHandler()->Write(big.data(), big.size());
  std::vector<std::uint8_t> received(big.size());
  asio::read(peer, asio::buffer(received));
  EXPECT_EQ(received, big);
  EXPECT_TRUE(client_.Connected());
}

TEST_F(TCPClientTest, RefusedConnectionIsASocketErrorAndLeavesItUnconnected) {
  listener_.close();
  try {
    client_.Connect();
    FAIL() << "connected to a closed port";
  } catch (const TIdSocketError& error) {
    EXPECT_EQ(error.LastError(), ECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 111\nConnection refused");
  }
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.IOHandler(), nullptr);
}

TEST_F(TCPClientTest, NoticesAtOnceThatTheServerHasClosed) {
  client_.Connect();
  listener_.accept().close();
  EXPECT_TRUE(Eventually([&] { return !client_.Connected(); }));
  EXPECT_NE(client_.IOHandler(), nullptr) << "the connection stays until it is dropped";
}

TEST_F(TCPClientTest, WritingToAServerThatHasGoneFailsWithTheSocketError) {
  client_.Connect();
  listener_.accept().close();
  listener_.close();
  const std::uint8_t byte = 1;
  // The first write after the close may still be taken by the system; a later one fails,
  // as an error and not as a signal that ends the program.
  EXPECT_TRUE(Eventually([&] {
    try {
      client_.IOHandler()->Write(&byte, 1);
      return false;
    } catch (const TIdSocketError& error) {
      return error.LastError() == EPIPE || error.LastError() == ECONNRESET;
    }
  }));
}

}  // namespace
