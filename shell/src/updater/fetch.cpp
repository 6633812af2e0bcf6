#include "updater/fetch.h"

#include <curl/curl.h>

#include <memory>

namespace yorl::shell::updater {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Transfer {
  CURL* handle = nullptr;
  const FetchOptions* options = nullptr;
  Bytes body;
  bool started = false;
  std::string failure;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.started) {
    transfer.started = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      transfer.failure = "the server answered with status " + std::to_string(status);
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) > transfer.options->max_bytes) {
      transfer.failure = "the download is larger than allowed";
      return CURL_WRITEFUNC_ERROR;
    }
    if (transfer.options->on_started) {
      transfer.options->on_started(announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                                  : std::nullopt);
    }
  }
  if (transfer.body.size() + length > transfer.options->max_bytes) {
    transfer.failure = "the download is larger than allowed";
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.insert(transfer.body.end(), data, data + length);
  if (transfer.options->on_chunk) transfer.options->on_chunk(length);
  return length;
}

}  // namespace

bool scheme_allowed(std::string_view url, bool allow_plain_http) {
  return url.starts_with("https://") || (allow_plain_http && url.starts_with("http://"));
}

std::expected<Bytes, std::string> fetch(const std::string& url, const FetchOptions& options) {
  if (!scheme_allowed(url, options.allow_plain_http)) {
    return std::unexpected("refused a URL that is not https: " + url);
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("no HTTP client"));
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.options = &options;
  const char* protocols = options.allow_plain_http ? "http,https" : "https";
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const long long total = options.timeout.count();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(total > 0 ? std::min(total, 15'000LL) : 15'000LL));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(options.stall.count(), 1)));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Yorl-Updater");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(h);
  if (!transfer.failure.empty()) return std::unexpected(transfer.failure);
  if (code != CURLE_OK) return std::unexpected(std::string("the transfer failed: ") + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected("the server answered with status " + std::to_string(status));
  if (!transfer.started && options.on_started) options.on_started(0);
  return std::move(transfer.body);
}

}  // namespace yorl::shell::updater
