/*
 * Downloads import documents one at a time over a libcurl multi handle, following redirects itself
 * so that each hop passes the same checks. `fetch` starts a worker thread and suspends the caller;
 * on that thread `fetch_blocking` runs one transfer per hop, while the libcurl callbacks fill a
 * `Transfer` and note there why they cut it short. The first answer of the client's life fixes
 * whether later connections may reach restricted addresses, so the root document has to be fetched
 * first. Fetches share the multi handle, the worker and the overall deadline, so each must have
 * answered before the next begins.
 */
#include "importing/import_client.h"

#include "importing/address_rules.h"
#include "importing/import_proxy.h"
#include "importing/records.h"
#include "runtime/runtime.h"
#include "support/utf8.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace yorl::importing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnreachable = "The import URL could not be reached.";
constexpr std::string_view kRestricted =
    "A document imported from a public address may not lead to a private or local network address.";
constexpr int kMaxRedirects = 10;

// Only whole seconds are written as seconds: 1000 gives "1 second", 10000 gives "10 seconds", but
// 1500 gives "1500 milliseconds".
std::string describe(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " milliseconds";
  return ms == 1000 ? "1 second" : std::to_string(ms / 1000) + " seconds";
}

// One name lookup on a thread of its own, so that a stop or a limit answers at once; a lookup
// left behind finishes there and frees what it found.
struct Lookup {
  // Guards `done`, `status` and `found`, which the lookup thread writes and `judge_target` reads.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int status = 0;
  // Owned here and freed with the last holder of the shared `Lookup`, be it the waiting call or
  // the lookup thread.
  addrinfo* found = nullptr;
  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
  }
};

// A libcurl easy handle, removed from its multi handle and cleaned up when it goes away.
struct Easy {
  CURL* handle = curl_easy_init();
  // Set only once the handle has been added, so the destructor removes nothing that was not added.
  // Removal comes before cleanup, the order libcurl requires.
  CURLM* multi = nullptr;
  ~Easy() {
    if (multi != nullptr) curl_multi_remove_handle(multi, handle);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

}  // namespace

// The state of one hop, shared by `fetch_blocking` and the callbacks. A callback can only tell
// libcurl to abort, so the flags carry the actual reason back to the loop.
struct ImportClient::Transfer {
  CURL* easy = nullptr;
  const ImportClient* client = nullptr;
  std::uint64_t budget = 0;
  bool allow_restricted = true;
  bool proxied = false;
  std::string body;
  long status = 0;
  std::string location;
  bool head_done = false;
  // Marks an abort made on purpose after a complete head, so that the error libcurl then reports
  // is not taken for a failed transfer.
  bool stopped_at_head = false;
  bool over_budget = false;
  bool refused_address = false;
};

namespace {

// libcurl hands over one header line per call. Returning anything but the full length aborts the
// transfer, which is how the early exits below work.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<ImportClient::Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // A status line opens a new head, and one transfer can bring several, such as an interim answer
  // before the real one. Clearing the location keeps an earlier head's value from being used as a
  // redirect target.
  if (line.starts_with("HTTP/")) {
    transfer->location.clear();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return length;  // an interim answer; the real head follows
    transfer->status = status;
    transfer->head_done = true;
    if (status > 299) {
      // A redirect or an error: its body is never read.
      transfer->stopped_at_head = true;
      return 0;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    // The declared length is -1 when the server gives none, and then `on_body` alone keeps the
    // limit. With a budget of 100, a declared 101 is refused before any body is stored, while 100
    // goes on.
    if (declared >= 0 && static_cast<std::uint64_t>(declared) > transfer->budget) {
      transfer->over_budget = true;
      return 0;
    }
    return length;
  }
  constexpr std::string_view kLocation = "location:";
  // The name is matched in any letter case. If the header repeats within a head, the last one
  // counts; a blank value leaves the location empty, which `fetch_blocking` does not follow.
  if (line.size() > kLocation.size() && base::ascii_istarts_with(line, kLocation)) {
    std::string_view value = line.substr(kLocation.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    transfer->location = std::string(value);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<ImportClient::Transfer*>(user);
  const std::size_t length = size * count;
  // The stored body never exceeds the budget, so the subtraction cannot wrap, whereas adding the
  // lengths could overflow. With a budget of 10 and 7 bytes stored, a chunk of 3 fits and one of 4
  // is refused whole.
  if (length > transfer->budget - transfer->body.size()) {
    transfer->over_budget = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

// Called with the resolved address just before a connection is opened, so the rule judges the
// address really used and not the host name. libcurl may go on to another address of the host
// after a refusal, but the flag stays set and `fetch_blocking` then rejects the fetch even if that
// one connects.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<ImportClient::Transfer*>(user);
  if (!transfer->allow_restricted && transfer->client->restricted(&address->addr)) {
    transfer->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  // This callback replaces libcurl's own socket creation, so it has to make the socket itself. The
  // close-on-exec flag keeps it from being inherited by programs the process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

bool has_credentials(const support::Url& url) { return !url.username.empty() || !url.password.empty(); }

bool ImportClient::restricted(const sockaddr* address) const {
  return limits_.restricted_rule ? limits_.restricted_rule(address) : is_restricted_address(address);
}

// The global set-up runs once per process and its outcome is kept: after a failure, each later
// call returns null without trying again.
std::unique_ptr<ImportClient> ImportClient::create(FetchLimits limits) {
  static std::once_flag global;
  static bool ready = false;
  std::call_once(global, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ready) return nullptr;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  return std::unique_ptr<ImportClient>(new ImportClient(limits, multi));
}

// The overall limit counts from construction, so time the caller spends between fetches uses it up
// too.
ImportClient::ImportClient(FetchLimits limits, void* multi)
    : limits_(limits), multi_(multi), overall_deadline_(Clock::now() + limits.overall) {}

// The stop flag must be set before the join, or the join could last until a limit runs out. The
// multi handle goes last, since the worker uses it until it ends.
ImportClient::~ImportClient() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool ImportClient::out_of_time() const { return Clock::now() >= overall_deadline_; }

std::string ImportClient::overall_message() const {
  return "The URL import took longer than " + describe(limits_.overall) + " in all.";
}

std::string ImportClient::document_message() const {
  return "An import document took longer than " + describe(limits_.document) + " to download.";
}

// Resolves the host and sums up the rule's verdict on its addresses. The wait ends on a stop or on
// the first limit to pass; a lookup that fails is no error and gives neither `any` nor `all`.
std::expected<ImportClient::Judged, std::string> ImportClient::judge_target(const support::Url& url,
                                                                            Clock::time_point document_deadline) {
  std::string host = url.host.value_or("");
  // IPv6 hosts are bracketed in a URL, but the address functions take the bare form: "[::1]"
  // becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::uint16_t port = url.effective_port();
  std::vector<sockaddr_storage> addresses;
  if (sockaddr_storage numeric{}; numeric_socket_address(host, port, numeric)) {
    addresses.push_back(numeric);
  } else {
    // Shared because the detached thread may outlive this call and even the client. For the same
    // reason it captures copies and not `this`.
    auto lookup = std::make_shared<Lookup>();
    try {
      std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        // Taken only after the lookup has returned; held during it, the lock would keep the
        // waiting side from checking its limits.
        std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->found = found;
        lookup->done = true;
        lookup->finished.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::unexpected(std::string(kUnreachable));
    }
    const auto connect_deadline = Clock::now() + limits_.connect;
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
      const auto now = Clock::now();
      if (stop_) return std::unexpected(std::string(kUnreachable));
      if (now >= overall_deadline_) return std::unexpected(overall_message());
      if (now >= document_deadline) return std::unexpected(document_message());
      if (now >= connect_deadline)
        return std::unexpected("Connecting to the import URL took longer than " + describe(limits_.connect) + ".");
      // Nothing signals the condition on a stop or a passed deadline, so the wait is cut into
      // short slices and the checks above run again after each.
      lookup->finished.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (lookup->status == 0) {
      for (const addrinfo* entry = lookup->found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        addresses.push_back(address);
      }
    }
  }
  // `all` starts out true only if there is an address, so an empty list does not pass for fully
  // restricted. One restricted and one unrestricted address give `any` true and `all` false.
  Judged judged{false, !addresses.empty()};
  for (const sockaddr_storage& address : addresses) {
    const bool refused = restricted(reinterpret_cast<const sockaddr*>(&address));
    judged.any = judged.any || refused;
    judged.all = judged.all && refused;
  }
  return judged;
}

asio::awaitable<std::expected<std::string, std::string>> ImportClient::fetch(support::Url url, std::uint64_t budget) {
  using Result = std::expected<std::string, std::string>;
  // Assigning to a thread object that is still joinable would end the program, so the previous
  // worker is joined first. It has already posted its answer by the time its caller can fetch
  // again, so the wait is short.
  if (worker_.joinable()) worker_.join();
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [this](auto handler, support::Url url, std::uint64_t budget) {
        auto home = asio::get_associated_executor(handler, runtime::executor());
        // A fetch can end, and its answer resume the caller, before the assignment below has
        // finished; the caller's next fetch would then see no thread to join and store its
        // own over this one. The lock keeps the answer back until the assignment is done.
        std::lock_guard lock(worker_mutex_);
        // Shared, not moved into the thread: a thread that cannot be made must still answer.
        auto answer = std::make_shared<decltype(handler)>(std::move(handler));
        try {
          worker_ = std::thread([this, answer, home, url = std::move(url), budget]() mutable {
            Result result = fetch_blocking(std::move(url), budget);
            { std::lock_guard assigned(worker_mutex_); }
            // The caller is resumed on its own executor and not on this thread; otherwise its next
            // fetch would have the worker join itself.
            asio::post(home,
                       [answer, result = std::move(result)]() mutable { std::move (*answer)(std::move(result)); });
          });
        } catch (const std::system_error&) {
          // No thread for the fetch: answered at once, as a connection that never happened.
          asio::post(home,
                     [answer]() mutable { std::move (*answer)(Result(std::unexpected(std::string(kUnreachable)))); });
        }
      },
      asio::use_awaitable, std::move(url), budget);
}

// The document deadline is set once, before the loop, so redirects and name lookups all draw on
// the same time. Each hop gets a fresh handle and a fresh `Transfer`, while the budget applies to
// each hop's body.
std::expected<std::string, std::string> ImportClient::fetch_blocking(support::Url url, std::uint64_t budget) {
  auto* multi = static_cast<CURLM*>(multi_);
  const auto document_deadline = Clock::now() + limits_.document;
  for (int hop = 0;; ++hop) {
    // Hop 0 is the first request, so hop 10 is the tenth redirect and still runs; an eleventh is
    // refused.
    if (hop > kMaxRedirects) return std::unexpected(std::string(kUnreachable));
    // Checked on each hop because a redirect may lead to another scheme or carry a user name.
    if (url.scheme != "http" && url.scheme != "https") return std::unexpected(std::string(kUnreachable));
    if (has_credentials(url)) return std::unexpected(std::string(kCredentials));
    url.fragment.reset();
    const std::string address = url.href();

    Easy easy;
    if (easy.handle == nullptr) return std::unexpected(std::string(kUnreachable));
    Transfer transfer;
    transfer.easy = easy.handle;
    transfer.client = this;
    transfer.budget = budget;
    // Still true by default before the root has answered, so the first direct connection may go
    // anywhere; its address is judged afterwards.
    transfer.allow_restricted = restricted_allowed_;

    // The proxy is chosen here rather than left to libcurl, so that the rule below knows
    // which connections reach the target itself.
    const std::optional<std::string> proxy = environment_proxy(url);
    bool root_restricted = false;
    if (proxy) {
      transfer.proxied = true;
      transfer.allow_restricted = true;  // the socket is the user's proxy, wherever it sits
      // The target is judged while the root is still undecided, or once the root has proved
      // public. After a restricted root the verdict would change nothing, so the lookup is spared.
      if (!root_fetched_ || !restricted_allowed_) {
        auto judged = YORL_TRY(judge_target(url, document_deadline));
        if (root_fetched_ && judged.any) return std::unexpected(std::string(kRestricted));
        // A root counts as local only when every address it has is.
        root_restricted = judged.all;
      }
    }
    // An empty string switches proxies off, whereas leaving the option unset would let libcurl
    // read the environment again. The empty no-proxy list likewise keeps the environment from
    // overriding the choice made above.
    curl_easy_setopt(easy.handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy.handle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy.handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back to this loop, where the scheme, credentials, proxy and address rule are
    // applied anew.
    curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this libcurl may use signals for timeouts, which does not suit a worker thread.
    curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy.handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy.handle, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(easy.handle, CURLOPT_OPENSOCKETDATA, &transfer);
    if (curl_multi_add_handle(multi, easy.handle) != CURLM_OK) return std::unexpected(std::string(kUnreachable));
    easy.multi = multi;

    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) return std::unexpected(std::string(kUnreachable));
      int queued = 0;
      bool finished = false;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy.handle) {
          code = message->data.result;
          finished = true;
        }
      }
      if (finished) break;
      // The limits are checked only after looking for completion, so a transfer that has just
      // finished is kept even if a deadline passed meanwhile.
      const auto now = Clock::now();
      if (stop_) return std::unexpected(std::string(kUnreachable));
      if (now >= overall_deadline_) return std::unexpected(overall_message());
      if (now >= document_deadline) {
        return std::unexpected(document_message());
      }
      // Short waits keep the limits and a stop prompt.
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }

    // The callbacks' reasons are read before libcurl's result, which would show these aborts only
    // as general errors.
    if (transfer.refused_address) return std::unexpected(std::string(kRestricted));
    if (transfer.over_budget) return std::unexpected(std::string(kTooLarge));
    if (!transfer.stopped_at_head && code != CURLE_OK) {
      // The connect limit is the only timeout set on the handle; the loop above enforces the other
      // two.
      if (code == CURLE_OPERATION_TIMEDOUT && !transfer.head_done)
        return std::unexpected("Connecting to the import URL took longer than " + describe(limits_.connect) + ".");
      if (transfer.head_done) return std::unexpected(std::string("The import URL response could not be read."));
      return std::unexpected(std::string(kUnreachable));
    }
    // Decided by the first hop that answers, even with a redirect or an error status, so the
    // redirects of the root document are already bound by it.
    if (!root_fetched_) {
      // The root decides: a root on a restricted address may reach such addresses (a local
      // or intranet service); a public one may not, through redirects or references.
      root_fetched_ = true;
      if (transfer.proxied) {
        restricted_allowed_ = root_restricted;
      } else {
        // The text belongs to the easy handle and is read before that goes away. With no address
        // reported the root counts as public, the stricter outcome.
        char* primary = nullptr;
        long port = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_PRIMARY_IP, &primary);
        curl_easy_getinfo(easy.handle, CURLINFO_PRIMARY_PORT, &port);
        restricted_allowed_ =
            primary != nullptr && numeric_restricted(std::string(primary), static_cast<std::uint16_t>(port),
                                                     [this](const sockaddr* address) { return restricted(address); });
      }
    }
    const long status = transfer.status;
    // Other 3xx codes, and redirects without a location, fall through to the HTTP status message
    // below.
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && !transfer.location.empty()) {
      // A relative location such as "/b" is resolved against the URL of this hop, not that of the
      // first request.
      auto next = support::parse_url(transfer.location, &url);
      if (!next) return std::unexpected(std::string(kUnreachable));
      url = std::move(*next);
      continue;
    }
    if (status < 200 || status > 299)
      return std::unexpected("The import URL returned HTTP " + std::to_string(status) + ".");
    // Checked on the whole body, since a character may be split between two chunks.
    if (!support::is_valid_utf8(transfer.body))
      return std::unexpected(std::string("The import URL must return UTF-8 JSON or YAML."));
    return std::move(transfer.body);
  }
}

}  // namespace yorl::importing
