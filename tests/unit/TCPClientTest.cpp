// The outgoing connection against listeners of the test's own on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include "net/SocketError.h"
#include "net/TCPClient.h"
#include "support/Eventually.h"

namespace {

using asio::ip::tcp;
using test_support::Eventually;

class TCPClientTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  tcp::acceptor listener_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  TIdTCPClient client_;

  void SetUp() override {
    client_.Host = "127.0.0.1";
    client_.Port = listener_.local_endpoint().port();
  }

  // Closes the server's end and returns once the client's system has acknowledged the
  // end of the stream (a lingering close waits for that), so the client can know.
  static void CloseAndWaitForTheAcknowledgement(tcp::socket peer) {
    peer.set_option(asio::socket_base::linger(true, 30));
    peer.close();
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
  tcp::socket peer = listener_.accept();
  EXPECT_TRUE(client_.Connected());
  CloseAndWaitForTheAcknowledgement(std::move(peer));
  EXPECT_FALSE(client_.Connected());
  EXPECT_NE(client_.IOHandler(), nullptr) << "the connection stays until it is dropped";
}

TEST_F(TCPClientTest, WritingToAServerThatHasGoneFailsWithTheSocketError) {
  client_.Connect();
  CloseAndWaitForTheAcknowledgement(listener_.accept());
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

TEST_F(TCPClientTest, ConnectTimeoutEndsAnAttemptThatTheServerNeverAnswers) {
  // A listener whose queue is full: the system drops further attempts unanswered.
  tcp::acceptor full(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0), false);
  full.listen(0);
  tcp::socket queued(io_);
  queued.connect(full.local_endpoint());
  full.wait(tcp::acceptor::wait_read);  // the queued connection is in place
  client_.Port = full.local_endpoint().port();
  client_.ConnectTimeout = 100;
  try {
    client_.Connect();
    FAIL() << "connected past a full queue";
  } catch (const TIdSocketError& error) {
    EXPECT_EQ(error.LastError(), ETIMEDOUT);
    EXPECT_STREQ(error.what(), "Socket Error # 110\nConnection timed out");
  }
  EXPECT_FALSE(client_.Connected());
  // The client can connect again once the server answers.
  client_.Port = listener_.local_endpoint().port();
  client_.Connect();
  EXPECT_TRUE(client_.Connected());
}

TEST_F(TCPClientTest, SettingsItCannotHonourAreRefusedBeforeConnecting) {
  const struct {
    int connectTimeout, readTimeout;
  } refused[] = {{-1, -1}, {0, 0}, {0, 5000}, {0, -2}};
  for (const auto& settings : refused) {
    SCOPED_TRACE(std::to_string(settings.connectTimeout) + ", " +
                 std::to_string(settings.readTimeout));
    client_.ConnectTimeout = settings.connectTimeout;
    client_.ReadTimeout = settings.readTimeout;
    EXPECT_THROW(client_.Connect(), std::invalid_argument);
    EXPECT_FALSE(client_.Connected());
  }
  // Nothing reached the listener.
  listener_.non_blocking(true);
  asio::error_code error;
  listener_.accept(error);
  EXPECT_EQ(error, asio::error::would_block);
}

}  // namespace
