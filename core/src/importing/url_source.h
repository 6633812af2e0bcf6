#pragma once

// Loading an import from an http or https address, with the documents its OpenAPI
// references reach. Fetches run one at a time on a thread of the import's own client, never
// on the blocking pool; parsing runs there.

#include "importing/records.h"
#include "support/url.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct sockaddr;

namespace yorl::importing {

struct FetchLimits {
  std::chrono::milliseconds connect{10'000};   // each connection
  std::chrono::milliseconds document{60'000};  // one document, its redirects included
  std::chrono::milliseconds overall{300'000};  // the whole URL import
  // Which connected addresses (with their ports) count as restricted; is_restricted_address
  // when empty, as in the product. Tests set it so that a loopback server on one port can
  // stand in for a public address.
  std::function<bool(const sockaddr*)> restricted_rule;
};

// Loopback, private, shared, link-local, multicast, unspecified and reserved addresses
// (IPv4-mapped and NAT64 IPv6 addresses by the IPv4 address they carry).
bool is_restricted_address(const sockaddr* address);
// The same for a numeric address text ("127.0.0.1", "::1"); false when it is not one.
bool is_restricted_address(const std::string& numeric);

// The proxy libcurl would take from the standard environment variables for this URL, or
// none: "http_proxy" for http (only in lower case, as libcurl reads it), "https_proxy" or
// "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; none when "no_proxy" (or
// "NO_PROXY") names the host: "*", a domain and its subdomains, or an address or address
// range ("10.0.0.0/8", "::1"). The import client applies this choice itself, so the
// private-address rule knows whether a connection reaches the target or a proxy.
std::optional<std::string> environment_proxy(const support::Url& url);

// The HTTP client of one URL import: follows at most 10 redirects itself, sends no
// credentials, and keeps a document of a public root from reaching a restricted address.
class ImportClient {
 public:
  // Null when libcurl cannot be set up.
  static std::unique_ptr<ImportClient> create(FetchLimits limits);
  ~ImportClient();
  ImportClient(const ImportClient&) = delete;
  ImportClient& operator=(const ImportClient&) = delete;

  // The body of a 2xx answer as UTF-8 text, at most `budget` bytes, or the sentence that says
  // why not. The first fetch is the root's: its connected address decides whether later
  // connections may reach restricted addresses.
  asio::awaitable<std::expected<std::string, std::string>> fetch(support::Url url, std::uint64_t budget);

  // Whether the overall limit has passed; its message.
  bool out_of_time() const;
  std::string overall_message() const;

  // Whether a connected address counts as restricted under this client's rule.
  bool restricted(const sockaddr* address) const;

  struct Transfer;

 private:
  explicit ImportClient(FetchLimits limits, void* multi);
  std::expected<std::string, std::string> fetch_blocking(support::Url url, std::uint64_t budget);
  // Whether any, and whether all, of the addresses a URL's host stands for are restricted.
  struct Judged {
    bool any = false;
    bool all = false;
  };
  // Through a proxy the connected address is the proxy's, so the target's own addresses are
  // judged instead: the host resolved here. A name that does not resolve here has no address
  // to judge (behind a proxy, outside names often resolve only there).
  std::expected<Judged, std::string> judge_target(const support::Url& url,
                                                  std::chrono::steady_clock::time_point document_deadline);
  std::string document_message() const;

  FetchLimits limits_;
  void* multi_;
  std::chrono::steady_clock::time_point overall_deadline_;
  std::atomic<bool> stop_{false};
  // Held while a fetch's thread is made and stored in `worker_`; the thread takes it before
  // it answers, so the next fetch never finds `worker_` still being assigned.
  std::mutex worker_mutex_;
  std::thread worker_;
  bool root_fetched_ = false;
  bool restricted_allowed_ = true;  // until the root's address says otherwise
};

asio::awaitable<std::expected<LoadedSource, std::string>> load_url(ImportSource source, FetchLimits limits = {});

}  // namespace yorl::importing
