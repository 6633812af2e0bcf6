#include "updater/fetch.h"

#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace yorl::shell::updater {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool is_redirect(long status) { return status >= 300 && status <= 399; }

using Clock = std::chrono::steady_clock;

FetchFailure status_failure(long status) {
  FetchFailure failure{FetchFailure::Kind::status, "the server answered with status " + std::to_string(status)};
  failure.status = status;
  return failure;
}

// The bytes received over the last window, from samples taken at most every window/32: a few
// dozen of them however fast the link, so the check costs the same per chunk at any speed.
class RateFloor {
 public:
  RateFloor(std::uint64_t floor, std::chrono::milliseconds window) : floor_(floor), window_(window) {}

  // Whether the transfer, having received `total` bytes by `now`, fell below the floor over
  // the whole of the last window.
  bool below(Clock::time_point now, std::uint64_t total) {
    if (floor_ == 0 || window_.count() <= 0) return false;
    if (samples_.empty() || now - samples_.back().at >= window_ / 32) samples_.push_back({now, total});
    // The newest sample at least a window old is where the window starts.
    while (samples_.size() > 1 && now - samples_[1].at >= window_) samples_.pop_front();
    const Sample& start = samples_.front();
    const auto span = now - start.at;
    if (span < window_) return false;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(total - start.total) < static_cast<double>(floor_) * seconds;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t total;
  };
  std::uint64_t floor_;
  std::chrono::milliseconds window_;
  std::deque<Sample> samples_;
};

struct Transfer {
  CURL* handle = nullptr;
  const FetchOptions* options = nullptr;
  const ChunkSink* sink = nullptr;
  std::uint64_t received = 0;
  bool response_seen = false;  // the current response has sent its first body byte
  bool started = false;        // `on_started` was called, once over every hop
  std::optional<FetchFailure> failure;
  std::optional<RateFloor> floor;  // from the first hop's start, over every hop
};

// Whether the current hop reached a server that has sent nothing yet: not a status line, not a
// byte of a TLS handshake's answer, when no earlier hop's body started either.
bool silent_so_far(const Transfer& transfer) {
  if (transfer.started) return false;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) return false;
  curl_off_t connected = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONNECT_TIME_T, &connected);
  return connected > 0;
}

// libcurl calls this about once a second even while nothing arrives, and on every chunk.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.options->cancelled && transfer.options->cancelled()) {
    transfer.failure = FetchFailure{FetchFailure::Kind::cancelled, "the download was cancelled"};
    return 1;
  }
  if (transfer.floor && transfer.floor->below(Clock::now(), transfer.received)) {
    // Nothing at all from a server that took the connection is not a slow answer.
    transfer.failure = silent_so_far(transfer)
                           ? FetchFailure{FetchFailure::Kind::silent, "the server sent nothing"}
                           : FetchFailure{FetchFailure::Kind::too_slow, "the transfer stayed below its rate floor"};
    return 1;
  }
  return 0;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.response_seen) {
    transfer.response_seen = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's own body is not the download: stop reading it; the caller decides
    // from the status and the location whether to go on.
    if (is_redirect(status)) return CURL_WRITEFUNC_ERROR;
    if (status < 200 || status > 299) {
      transfer.failure = status_failure(status);
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) > transfer.options->max_bytes) {
      transfer.failure = FetchFailure{FetchFailure::Kind::too_large, "the announced length is larger than allowed"};
      return CURL_WRITEFUNC_ERROR;
    }
    transfer.started = true;
    if (transfer.options->on_started) {
      transfer.options->on_started(announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                                  : std::nullopt);
    }
  }
  if (transfer.received + length > transfer.options->max_bytes) {
    transfer.failure = FetchFailure{FetchFailure::Kind::too_large, "the body is larger than allowed"};
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.received += length;
  const auto taken = (*transfer.sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
  if (!taken) {
    transfer.failure = FetchFailure{FetchFailure::Kind::sink, taken.error()};
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.options->on_chunk) transfer.options->on_chunk(length);
  return length;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

bool scheme_allowed(std::string_view url, bool allow_plain_http) {
  return url.starts_with("https://") || (allow_plain_http && url.starts_with("http://"));
}

std::optional<std::string> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return support::ascii_lower(*scheme) + "://" + support::ascii_lower(*host) + ":" + *port;
}

std::expected<void, FetchFailure> fetch_to(const std::string& url, const FetchOptions& options, const ChunkSink& sink) {
  auto transfer_failure = [](std::string detail) {
    return std::unexpected(FetchFailure{FetchFailure::Kind::transfer, std::move(detail)});
  };
  auto refused_url = [](std::string detail) {
    return std::unexpected(FetchFailure{FetchFailure::Kind::refused_url, std::move(detail)});
  };
  if (!scheme_allowed(url, options.allow_plain_http)) return refused_url("refused a URL that is not https");
  const auto origin = origin_of(url);
  if (!origin) return refused_url("the URL does not parse");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return transfer_failure("no HTTP client");
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.options = &options;
  transfer.sink = &sink;
  const char* protocols = options.allow_plain_http ? "http,https" : "https";
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects are followed here, one hop at a time, so that each target's origin is checked
  // before anything is asked of it.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(options.stall.count(), 1)));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Yorl-Updater");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (options.cancelled || options.min_bytes_per_second > 0) {
    transfer.floor.emplace(options.min_bytes_per_second, options.rate_window);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const bool bounded = options.timeout.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    long long left_ms = 0;
    if (bounded) {
      left_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left_ms <= 0) return transfer_failure("the time-out passed");
    }
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounded ? std::min(left_ms, 15'000LL) : 15'000LL));
    transfer.response_seen = false;
    const CURLcode code = curl_easy_perform(h);
    if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (is_redirect(status)) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      // A redirect that names no target (or a 304 to a request that asked for no such thing) is
      // still an answer of the server's: it is said as the status it was.
      if (location == nullptr) return std::unexpected(status_failure(status));
      if (origin_of(location) != origin) {
        return std::unexpected(
            FetchFailure{FetchFailure::Kind::redirected_elsewhere, "the server redirected to another origin"});
      }
      if (hop == kMaxRedirects) {
        return std::unexpected(FetchFailure{FetchFailure::Kind::too_many_redirects, "too many redirects"});
      }
      current = location;
      continue;
    }
    if (code != CURLE_OK) {
      std::string detail = std::string("the transfer failed: ") + curl_easy_strerror(code);
      // No status: nothing answered, the server having taken the connection or not. A 2xx
      // status: the answer began and broke off (or stalled).
      if (status == 0 && silent_so_far(transfer)) {
        return std::unexpected(FetchFailure{FetchFailure::Kind::silent, std::move(detail)});
      }
      if (status == 0) return transfer_failure(std::move(detail));
      if (status < 200 || status > 299) return std::unexpected(status_failure(status));
      FetchFailure failure{FetchFailure::Kind::cut_short, std::move(detail)};
      failure.received = transfer.received;
      curl_off_t announced = -1;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced >= 0) failure.length = static_cast<std::uint64_t>(announced);
      return std::unexpected(std::move(failure));
    }
    if (status < 200 || status > 299) return std::unexpected(status_failure(status));
    if (!transfer.started && options.on_started) options.on_started(0);
    return {};
  }
}

std::expected<Bytes, FetchFailure> fetch(const std::string& url, const FetchOptions& options) {
  Bytes body;
  YORL_TRY(fetch_to(url, options, [&body](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
    body.insert(body.end(), chunk.begin(), chunk.end());
    return {};
  }));
  return body;
}

}  // namespace yorl::shell::updater
