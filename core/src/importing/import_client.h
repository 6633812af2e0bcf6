#pragma once

// The HTTP client a URL import fetches its documents with: its limits, the redirects it
// follows itself and the private-address rule it keeps.

#include "support/url.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

struct sockaddr;

namespace yorl::importing {

inline constexpr std::string_view kCredentials = "Import URLs may not contain a user name or password.";

// Whether a URL carries a user name or password, which an import never sends.
bool has_credentials(const support::Url& url);

struct FetchLimits {
  std::chrono::milliseconds connect{10'000};   // each connection
  std::chrono::milliseconds document{60'000};  // one document, its redirects included
  std::chrono::milliseconds overall{300'000};  // the whole URL import
  // Which connected addresses (with their ports) count as restricted; is_restricted_address
  // when empty, as in the product. Tests set it so that a loopback server on one port can
  // stand in for a public address.
  std::function<bool(const sockaddr*)> restricted_rule;
};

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

}  // namespace yorl::importing
