#include "net/TCPServer.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "net/SocketError.h"
#include "net/SocketStream.h"

using asio::ip::tcp;

struct TIdTCPServer::TListener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  tcp::endpoint peer;  // filled by each accept
  std::thread thread;
};

TIdTCPServer::TIdTCPServer() = default;

TIdTCPServer::~TIdTCPServer() { Stop(); }

void TIdTCPServer::SetActive(bool active) {
  if (active && !Active()) {
    Start();
  } else if (!active) {
    Stop();
  }
}

std::size_t TIdTCPServer::ContextCount() const {
  std::lock_guard lock(mutex_);
  return contexts_.size();
}

namespace {

// Opens, binds and listens; returns false when the system has no such address family.
bool Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  const bool isV6 = endpoint.protocol() == tcp::v6();
  if (isV6 && error == asio::error::address_family_not_supported) return false;
  if (error) throw TIdSocketError(error);
  // Lets a restarted server bind while old connections linger in TIME_WAIT; on the
  // systems we target it does not let two listeners share the port.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (isV6) acceptor.set_option(asio::ip::v6_only(true));
  acceptor.bind(endpoint, error);
  // Where IPv6 has no address to bind, listen on IPv4 alone.
  if (isV6 && error == std::errc::address_not_available) {
    acceptor.close();
    return false;
  }
  if (error) throw TIdSocketError(error);
  acceptor.listen(TIdTCPServer::kListenBacklog, error);
  if (error) throw TIdSocketError(error);
  return true;
}

}  // namespace

void TIdTCPServer::Start() {
  if (!OnExecute) throw std::logic_error("the listener needs an OnExecute handler");
  std::vector<std::unique_ptr<TListener>> opened;
  std::uint16_t port = DefaultPort;
  try {
    for (const asio::ip::address& any : {asio::ip::address(asio::ip::address_v4::any()),
                                         asio::ip::address(asio::ip::address_v6::any())}) {
      auto listener = std::make_unique<TListener>();
      if (!Listen(listener->acceptor, tcp::endpoint(any, port))) continue;
      port = listener->acceptor.local_endpoint().port();
      opened.push_back(std::move(listener));
    }
  } catch (const asio::system_error& error) {
    throw TIdSocketError(error.code());  // `opened` closes what was bound
  }
  port_ = port;
  listeners_ = std::move(opened);
  for (auto& listener : listeners_) {
    Accept(*listener);
    listener->thread = std::thread([&io = listener->io] {
      // Handlers catch their own errors; this only guards against the unforeseen.
      for (;;) {
        try {
          io.run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

void TIdTCPServer::Accept(TListener& listener) {
  // The peer's address comes with the accept itself, so a peer that has already reset
  // is still accepted, logged and closed like any other.
  listener.acceptor.async_accept(
      socketContext_, listener.peer,
      [this, &listener](const asio::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
        if (error) {
          // Out of descriptors or memory: pause instead of spinning on the same error.
          listener.retry.expires_after(std::chrono::milliseconds(50));
          listener.retry.async_wait([this, &listener](const asio::error_code& waitError) {
            if (!waitError) Accept(listener);
          });
          return;
        }
        OnAccepted(std::move(socket), listener.peer);
        JoinFinished();
        Accept(listener);
      });
}

void TIdTCPServer::OnAccepted(tcp::socket socket, const tcp::endpoint& peer) {
  try {
    auto context =
        std::make_unique<TIdContext>(std::make_unique<TIdSocketStream>(std::move(socket)),
                                     TIdSocketHandle{peer.address().to_string(), peer.port()});
    std::lock_guard lock(mutex_);
    const auto entry = contexts_.insert(contexts_.end(), std::move(context));
    try {
      (*entry)->thread_ = std::thread([this, entry] { RunConnection(entry); });
    } catch (const std::system_error&) {
      // No thread to serve it: close this connection and go on listening.
      contexts_.erase(entry);
    }
  } catch (const std::exception&) {
    // Out of memory: drop this connection and go on listening.
  }
}

void TIdTCPServer::RunConnection(std::list<std::unique_ptr<TIdContext>>::iterator entry) noexcept {
  TIdContext& context = **entry;
  try {
    if (OnConnect) OnConnect(context);
    while (context.Connection().Connected()) OnExecute(context);
  } catch (...) {
    // A closed or broken connection, or a failing handler: it ends this connection only.
  }
  try {
    if (OnDisconnect) OnDisconnect(context);
  } catch (...) {
  }

  // Erasing closes the socket; it happens under the lock so that Stop never shuts down
  // a descriptor that has been closed and perhaps reused.
  std::lock_guard lock(mutex_);
  finished_.push_back(std::move(context.thread_));
  contexts_.erase(entry);
  contextsChanged_.notify_all();
}

void TIdTCPServer::JoinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(finished_);
  }
  for (auto& thread : finished) thread.join();
}

void TIdTCPServer::Stop() {
  for (auto& listener : listeners_) {
    asio::post(listener->io, [&listener = *listener] {
      asio::error_code ignored;
      listener.acceptor.close(ignored);
      listener.retry.cancel();
    });
  }
  for (auto& listener : listeners_) listener->thread.join();
  listeners_.clear();

  {
    std::unique_lock lock(mutex_);
    for (auto& context : contexts_) context->Connection().IOHandler().Shutdown();
    contextsChanged_.wait(lock, [this] { return contexts_.empty(); });
  }
  JoinFinished();
}
