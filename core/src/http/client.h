#pragma once

// The HTTP client: libcurl easy handles driven through one multi handle by one transfer
// thread of our own, so that slow exchanges hold no thread of the async runtime or of the
// blocking pool. The thread starts with the first exchange and lives until the process ends.
//
// What every client does: no redirects followed (a 3xx is handed back as received), only
// http and https, certificates checked against the system's trust store unless turned off,
// proxies from the standard environment variables (http_proxy, https_proxy, all_proxy,
// no_proxy), HTTP/2 negotiated over TLS by default, gzip, deflate and br asked for and
// decoded. libcurl's cookie engine, .netrc, HSTS and alt-svc caches stay off, and its default
// Accept, Expect and form Content-Type headers are never added.
//
// A client owns one pool (connections, DNS answers, TLS sessions); copies share it. The
// shared client lives in `HttpRuntimeState`; a request with other settings gets a client of
// its own, and its connections go away with it.

#include "http/transfer.h"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace yorl::http {

enum class HttpVersionPolicy { automatic, http1, http2 };

struct ClientOptions {
  bool verify_certificates = true;
  HttpVersionPolicy version = HttpVersionPolicy::automatic;
  // The limit of a request that brings none.
  std::optional<std::chrono::milliseconds> default_timeout;
};

class HttpClient {
 public:
  // The shared client: verification on, version negotiated, 60 s for a request without a limit.
  static std::expected<HttpClient, std::string> create_shared();
  static std::expected<HttpClient, std::string> create(const ClientOptions& options);

  // Starts the exchange on the transfer thread. Refuses a method or header field that cannot
  // be sent ("Invalid HTTP method.", "Invalid HTTP header name.", "Invalid HTTP header
  // value.") or a body the client cannot build; the sink is then never called.
  std::expected<std::shared_ptr<TransferControl>, std::string> start(TransferRequest request,
                                                                     std::shared_ptr<TransferSink> sink) const;

  const ClientOptions& options() const;
  // True when both handles use the same pool.
  bool same_pool(const HttpClient& other) const { return core_ == other.core_; }

  struct Core;

 private:
  explicit HttpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace yorl::http
