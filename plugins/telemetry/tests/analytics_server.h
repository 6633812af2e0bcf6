#pragma once

// Stand-ins for the analytics service on 127.0.0.1: a real HTTP server that records every
// batch and answers with the status (and after the delay) a test sets, and a listener that
// takes requests and never answers, noting when the client gives up on a connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "yorl/base/json_decode.h"

namespace yorl::telemetry::testing {

struct Posted {
  std::string path;
  std::string content_type;
  base::Json body;
};

class AnalyticsServer {
 public:
  AnalyticsServer() {
    server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      int status;
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        status = status_;
        delay = delay_;
        posts_.push_back(Posted{request.path, request.get_header_value("Content-Type"),
                                base::parse_json(request.body).value_or(base::Json())});
        changed_.notify_all();
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      response.status = status;
      response.set_header("Connection", "close");
      if (status >= 300 && status < 400) response.set_header("Location", "/batch/");
      std::lock_guard lock(mutex_);
      ++answered_;
      changed_.notify_all();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AnalyticsServer() {
    server_.stop();
    thread_.join();
  }
  AnalyticsServer(const AnalyticsServer&) = delete;
  AnalyticsServer& operator=(const AnalyticsServer&) = delete;

  std::string url(const std::string& suffix = "") const { return "http://127.0.0.1:" + std::to_string(port_) + suffix; }

  void answer(int status, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mutex_);
    status_ = status;
    delay_ = delay;
  }

  std::vector<Posted> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  // Waits until `count` posts have arrived (at most `limit`); all posts so far.
  std::vector<Posted> wait_for_posts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return posts_.size() >= count; });
    return posts_;
  }
  // Waits until a post carries an event named `event` (at most `limit`); all posts so far. How
  // many posts that takes depends on the sender's pace: a publication that comes while an
  // earlier one waits to be sent replaces it, so its events may arrive in one batch.
  std::vector<Posted> wait_for_event(const std::string& event,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      for (const Posted& post : posts_) {
        if (!post.body.is_object() || !post.body.contains("batch") || !post.body.at("batch").is_array()) continue;
        for (const base::Json& entry : post.body.at("batch")) {
          if (entry.is_object() && entry.value("event", std::string()) == event) return true;
        }
      }
      return false;
    });
    return posts_;
  }
  bool wait_for_answers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answered_ >= count; });
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 204;
  std::chrono::milliseconds delay_{0};
  std::vector<Posted> posts_;
  std::size_t answered_ = 0;
};

// Accepts connections and reads what comes, but never answers.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::lock_guard lock(mutex_);
        readers_.emplace_back([this, connection] { read_until_closed(connection); });
      }
    });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> readers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
      readers = std::move(readers_);
    }
    for (auto& reader : readers) reader.join();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` requests have been received (their first bytes), at most `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_ >= count; });
  }
  // When the client closed the connection of the `index`th request (0 first), if it has.
  std::optional<std::chrono::steady_clock::time_point> wait_for_close(std::size_t index,
                                                                      std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closes_.size() > index && closes_[index]; });
    if (closes_.size() > index) return closes_[index];
    return std::nullopt;
  }

 private:
  void read_until_closed(int connection) {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(connection);
        return;
      }
      open_.push_back(connection);
      index = closes_.size();
      closes_.emplace_back();
    }
    char buffer[4096];
    bool counted = false;
    for (;;) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      if (!counted) {
        counted = true;
        std::lock_guard lock(mutex_);
        ++requests_;
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    closes_[index] = std::chrono::steady_clock::now();
    std::erase(open_, connection);
    ::close(connection);
    changed_.notify_all();
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> readers_;
  std::vector<int> open_;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> closes_;
  std::size_t requests_ = 0;
  bool stopping_ = false;
};

}  // namespace yorl::telemetry::testing
