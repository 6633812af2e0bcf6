#pragma once

// A sign-in started through `authorize_oauth` with a browser that the test plays: the launcher
// records the page it was asked to open, and raw loopback connections stand for what the
// browser (or anything else on the machine) sends to the callback port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/command_call.h"
#include "common/fake_app.h"
#include "oauth/callback.h"
#include "oauth/oauth_state.h"

namespace yorl::oauth::test {

using Json = shell::Json;

// A port that was free a moment ago.
inline int free_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// A connection to 127.0.0.1:port; -1 when nothing listens there.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return fd;
}

inline void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the listener stopped reading: what it has is what it judges
    sent += static_cast<std::size_t>(n);
  }
}

// Everything the listener writes until it closes the connection.
inline std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends `bytes` as one connection and answers the listener's whole reply.
inline std::string round_trip(int port, const std::string& bytes) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "<no listener>";
  send_all(fd, bytes);
  std::string reply = read_all(fd);
  ::close(fd);
  return reply;
}

// A GET as a browser sends it to the callback at 127.0.0.1:port.
inline std::string get(const std::string& target, int port) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

inline std::string reply_with(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

inline const std::string kStray = reply_with("400 Bad Request", "Invalid authorization callback.");
inline const std::string kFailed = reply_with("400 Bad Request", "Authorization failed. Return to Yorl to try again.");
inline const std::string kDone =
    reply_with("200 OK", "Authorization complete. You can close this tab and return to Yorl.");

// The pages the browser was asked to open, in order.
class Browser {
 public:
  // Runs for each page after it is recorded, on the launcher's thread; empty by default.
  std::function<void(const std::string&)> on_open;
  bool fail = false;

  shell::plugins::UrlLauncher launcher() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        changed_.notify_all();
      }
      if (fail) return std::unexpected(std::string("no browser here"));
      if (on_open) on_open(url);
      return {};
    };
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool wait_opened(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
};

class SignIn : public ::testing::Test {
 protected:
  SignIn() {
    callbacks_ = std::make_shared<OAuthCallbacks>(browser_.launcher());
    app_->add(callbacks_);
  }

  std::shared_ptr<testing::CommandCall> authorize(const std::string& authorization_url, const std::string& redirect_uri,
                                                  const std::string& state,
                                                  const std::string& session_id = "session-1") {
    shell::Invoke invoke;
    invoke.command = "authorize_oauth";
    invoke.args = Json{{"authorizationUrl", authorization_url},
                       {"redirectUri", redirect_uri},
                       {"state", state},
                       {"sessionId", session_id}};
    return testing::start_command(handle_, std::move(invoke));
  }
  void cancel(const std::string& session_id) {
    shell::Invoke invoke;
    invoke.command = "cancel_oauth";
    invoke.args = Json{{"sessionId", session_id}};
    EXPECT_EQ(testing::start_command(handle_, std::move(invoke))->wait(), (std::pair<bool, Json>{true, nullptr}));
  }
  // A sign-in waiting on a fresh port with the state "s-1", the browser already opened.
  std::shared_ptr<testing::CommandCall> waiting(const std::string& path = "/oauth/callback") {
    port_ = free_port();
    const std::size_t before = browser_.opened().size();
    auto call = authorize("https://id.example/authorize", callback(path), "s-1");
    EXPECT_TRUE(browser_.wait_opened(before + 1));
    return call;
  }
  std::string callback(const std::string& path = "/oauth/callback") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::size_t sessions() {
    std::lock_guard lock(callbacks_->mutex);
    return callbacks_->sessions.size();
  }
  // Whether the callback port can be listened on again.
  bool port_free() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound;
  }

  Browser browser_;
  std::shared_ptr<OAuthCallbacks> callbacks_;
  std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>();
  shell::AppHandle handle_{app_};
  int port_ = 0;
};

}  // namespace yorl::oauth::test
