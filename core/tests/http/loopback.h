/*
 * Puts both ends of an HTTP exchange into the test process, so the client is tested over real
 * sockets. A server answers on its own thread while the client reports head, body pieces and end
 * to a CollectingSink, and the test thread sleeps until the end arrives. `perform` ties this
 * together for the plain case: it starts a request, waits and returns a copy of what was
 * collected. Mutexes guard what the raw server and the sink pass between threads.
 */
#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for the transport's tests, and a sink that collects
// one exchange so that a test can wait for it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/transfer.h"

namespace yorl::http::test {

// Add handlers through `routes()` before `start()`, as the serving thread reads them without a
// lock. `port()` and `url()` are of use only after `start()`; until then the port is 0. Copying is
// ruled out because the thread holds `this`.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& routes() { return server_; }

  // Binds a free port and serves on a thread of its own.
  void start() {
    // Binding comes before the thread starts, so the port is known when `start()` returns. On
    // failure the assertion leaves `start()` with no thread running, and `stop()` then has nothing
    // to do.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A test may call this early to take the server away; after the join the thread is no longer
  // joinable, so the destructor's call does nothing.
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Takes one connection, keeps the request head byte for byte and answers an empty 200: for
// what a parsing server would tidy away (empty header values, say).
class RawHeadServer {
 public:
  RawHeadServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system for a free one, which `getsockname` reads back below. Once
    // `listen` succeeds a client can connect, even before the thread reaches `accept`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char buffer[4096];
      // The search covers all bytes gathered so far, so an end mark split between two reads is
      // still found. Body bytes that arrive in the same read stay in `head_` too.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        // Kept before the answer goes out: the client reads the head as soon as it has the answer.
        std::lock_guard lock(mutex_);
        head_ = std::move(head);
      }
      // The size less one drops the string's closing NUL. A zero length lets the client finish at
      // once, and MSG_NOSIGNAL turns a client that has already gone into an error instead of a
      // SIGPIPE that would end the test process.
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(connection, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
      ::close(connection);
    });
  }
  // Shutting the listener down wakes an `accept` that no client ever reached; without it the join
  // would hang. The descriptor is closed only after the join, so its number cannot be reused while
  // the thread still holds it.
  ~RawHeadServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // Empty until a whole head was read or the connection ended, so call it after the client has its
  // answer.
  std::string head() {
    std::lock_guard lock(mutex_);
    return head_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  // Declared before the mutex and the head it uses, but started in the constructor's body, when
  // all members exist.
  std::thread thread_;
  std::mutex mutex_;
  std::string head_;
};

// `head` stays empty when an exchange fails before its response head, and `end` means something
// only once `ended` is true. `pieces` counts deliveries, not bytes.
struct Collected {
  std::optional<ResponseHead> head;
  std::string body;
  TransferEnd end;
  bool ended = false;
  std::size_t pieces = 0;
};

// Collects what the transfer thread delivers; `body_hook` may answer for each piece.
class CollectingSink final : public TransferSink {
 public:
  // Set hooks before the transfer starts. They run with the sink's mutex held, so a hook that
  // calls `wait`, `pieces` or `ended` on the same sink would deadlock.
  std::function<SinkAnswer(const ResponseHead&)> head_hook;
  std::function<SinkAnswer(std::span<const std::uint8_t>)> body_hook;

  SinkAnswer on_head(const ResponseHead& head) override {
    std::lock_guard lock(mutex_);
    collected_.head = head;
    return head_hook ? head_hook(head) : SinkAnswer::proceed;
  }
  SinkAnswer on_body(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    // The piece is recorded before the hook answers, so `body` also holds a piece that the hook
    // turns down.
    collected_.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++collected_.pieces;
    return body_hook ? body_hook(bytes) : SinkAnswer::proceed;
  }
  void on_end(const TransferEnd& end) override {
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(collected_.ended) << "on_end came twice";
    collected_.end = end;
    collected_.ended = true;
    done_.notify_all();
  }

  // Returns at once if the exchange has already ended. On timeout the test is marked failed and
  // the partial state comes back. The 20 seconds outlast the 10 that `get_request` allows, so a
  // slow request can end by its own timeout first.
  Collected wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    const bool ended = done_.wait_for(lock, limit, [&] { return collected_.ended; });
    EXPECT_TRUE(ended) << "the exchange did not end";
    return collected_;
  }
  std::size_t pieces() {
    std::lock_guard lock(mutex_);
    return collected_.pieces;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return collected_.ended;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Collected collected_;
};

// http://127.0.0.1:{port}{path}, built as the URL rule would give it.
inline support::Url loopback_url(int port, std::string path, std::optional<std::string> query = std::nullopt) {
  support::Url url;
  url.scheme = "http";
  url.host = "127.0.0.1";
  url.port = static_cast<std::uint16_t>(port);
  // Path and query are stored apart; a question mark inside `path` is not split off here.
  url.path = std::move(path);
  url.query = std::move(query);
  return url;
}

inline TransferRequest get_request(int port, std::string path) {
  TransferRequest request;
  request.method = "GET";
  request.url = loopback_url(port, std::move(path));
  request.timeout = std::chrono::seconds(10);
  return request;
}

// A failed start marks the test failed and returns an empty result, so callers should check `head`
// before reading it.
inline Collected perform(const HttpClient& client, TransferRequest request) {
  auto sink = std::make_shared<CollectingSink>();
  auto started = client.start(std::move(request), sink);
  EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
  if (!started) return {};
  return sink->wait();
}

// Names are compared with case, and the first match wins: of two Set-Cookie headers only the
// earlier value is returned.
inline std::optional<std::string> header(const ResponseHead& head, const std::string& name) {
  for (const auto& [key, value] : head.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace yorl::http::test
