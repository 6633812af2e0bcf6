#include "observability/jaeger/provider.h"

#include "http/wakeup.h"
#include "observability/jaeger/answer_text.h"
#include "observability/jaeger/otlp.h"
#include "runtime/runtime.h"
#include "support/json_members.h"
#include "support/url.h"
#include "support/utf8.h"
#include "support/watch.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace yorl::observability::jaeger {

namespace {

// How often the waiting fetch wakes to notice that its lookup dropped it.
constexpr auto kDropPoll = std::chrono::milliseconds(10);
// What is read of an answer with an error status: enough for the message a back end sends.
constexpr std::size_t kErrorBodyBytes = 4096;

enum class Refusal { none, not_found, bad_status, too_large };

// Collects one answer's body on the transfer thread, up to the cap, and stops the exchange
// as soon as its head or its size settles the outcome: a 404 is never read, an answer with
// any other status outside 2xx only for the first few KiB that say why, and a declared or
// received length over the cap is refused on the spot.
class BodyCollector final : public http::TransferSink {
 public:
  explicit BodyCollector(std::shared_ptr<http::Wakeup> wakeup) : wakeup_(std::move(wakeup)) {}

  http::SinkAnswer on_head(const http::ResponseHead& head) override {
    std::lock_guard lock(mutex_);
    status_ = head.status;
    if (head.status == 404) return refuse(Refusal::not_found);
    if (head.status < 200 || head.status > 299) {
      refusal_ = Refusal::bad_status;
      for (const auto& [name, value] : head.headers) {
        if (name == "content-type") content_type_ = value;
      }
      return http::SinkAnswer::proceed;
    }
    if (head.content_length && *head.content_length > kMaxBodyBytes) return refuse(Refusal::too_large);
    if (head.content_length) body_.reserve(static_cast<std::size_t>(*head.content_length));
    return http::SinkAnswer::proceed;
  }

  http::SinkAnswer on_body(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (refusal_ == Refusal::bad_status) {
      const std::size_t room = kErrorBodyBytes - body_.size();
      body_.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
      return body_.size() >= kErrorBodyBytes ? http::SinkAnswer::stop : http::SinkAnswer::proceed;
    }
    if (body_.size() + bytes.size() > kMaxBodyBytes) return refuse(Refusal::too_large);
    body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return http::SinkAnswer::proceed;
  }

  void on_end(const http::TransferEnd& end) override {
    {
      std::lock_guard lock(mutex_);
      end_ = end;
    }
    wakeup_->notify();
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return end_.has_value();
  }

  // The body, none for a 404, or the failure with the sentence that says which; only once
  // ended.
  LookupResult<std::optional<std::string>> outcome() {
    std::lock_guard lock(mutex_);
    switch (refusal_) {
      case Refusal::not_found:
        return std::optional<std::string>();
      case Refusal::bad_status:
        return std::unexpected(LookupFailure(ObservabilityError::ProviderFailed, status_sentence()));
      case Refusal::too_large:
        return std::unexpected(ObservabilityError::LimitExceeded);
      case Refusal::none:
        break;
    }
    if (!end_) return std::unexpected(ObservabilityError::ProviderFailed);
    switch (end_->error) {
      case http::TransferError::none:
        return std::optional<std::string>(std::move(body_));
      case http::TransferError::timed_out:
        return std::unexpected(
            LookupFailure(ObservabilityError::ProviderFailed, "The trace provider did not answer in time."));
      case http::TransferError::connect_failed:
        return std::unexpected(LookupFailure(
            ObservabilityError::ProviderFailed,
            "Could not connect to the trace provider. Check its endpoint, the network and the TLS certificate."));
      case http::TransferError::send_failed:
        return std::unexpected(LookupFailure(ObservabilityError::ProviderFailed,
                                             "The trace provider closed the connection without answering."));
      case http::TransferError::body_failed:
        return std::unexpected(LookupFailure(ObservabilityError::ProviderFailed,
                                             "The trace provider’s answer broke off before it was complete."));
      case http::TransferError::cancelled:
      case http::TransferError::stopped:
        break;
    }
    return std::unexpected(ObservabilityError::ProviderFailed);
  }

 private:
  http::SinkAnswer refuse(Refusal refusal) {
    refusal_ = refusal;
    return http::SinkAnswer::stop;
  }

  // "The trace provider answered HTTP 503", with what the back end said when it said it as
  // JSON (a "message", or an "error" text or object with a "message") or as plain text.
  std::string status_sentence() const {
    std::string sentence = "The trace provider answered HTTP " + std::to_string(status_);
    std::string message;
    if (const auto parsed = base::parse_json(body_, 16); parsed && parsed->is_object()) {
      const Json* error = support::find_member(*parsed, "error");
      for (const Json* candidate : {support::find_member(*parsed, "message"), error,
                                    error ? support::find_member(*error, "message") : nullptr}) {
        if (candidate != nullptr && candidate->is_string()) {
          message = candidate->get<std::string>();
          break;
        }
      }
    } else if (base::ascii_istarts_with(content_type_, "text/plain") && support::is_valid_utf8(body_)) {
      message = body_.substr(0, body_.find('\n'));
    }
    message = quoted_answer_text(message);
    if (!message.empty()) return sentence + ": “" + message + "”.";
    return sentence + ".";
  }

  const std::shared_ptr<http::Wakeup> wakeup_;
  std::mutex mutex_;
  Refusal refusal_ = Refusal::none;
  std::uint16_t status_ = 0;
  std::string content_type_;
  std::string body_;
  std::optional<http::TransferEnd> end_;
};

// Stops the exchange on every way out of the fetch, a dropped fetch included; after a
// complete answer it does nothing and the connection stays in the pool.
struct StopOnExit {
  std::shared_ptr<http::TransferControl> control;
  ~StopOnExit() {
    if (control) control->cancel();
  }
};

// The request of one fetch, in the order of its checks: the configured endpoint must be text
// even when a connection replaces it; the connection's headers replace the configured
// authentication, whose secret is then not read.
Result<http::TransferRequest> fetch_request(const ProviderRequest& request, const std::string& trace_id,
                                            std::chrono::milliseconds timeout) {
  const Json* configured = support::find_member(request.config, "endpoint");
  if (configured == nullptr || !configured->is_string()) return std::unexpected(ObservabilityError::InvalidConfig);
  const std::string& base =
      request.connection ? request.connection->endpoint : configured->get_ref<const std::string&>();
  auto url = support::parse_url(base);
  if (!url) return std::unexpected(ObservabilityError::InvalidConfig);
  while (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
  url->path += "/api/v3/traces/";
  url->path += trace_id;

  http::TransferRequest transfer;
  transfer.method = "GET";
  transfer.url = std::move(*url);
  transfer.timeout = timeout;
  transfer.cancel = std::make_shared<support::Watch<bool>>(false);
  if (request.connection) {
    transfer.headers = request.connection->headers;
    return transfer;
  }
  const Json* auth = support::find_member(request.config, "auth");
  std::string_view mode;
  if (auth != nullptr && auth->is_string()) mode = auth->get_ref<const std::string&>();
  if (mode == "request") return std::unexpected(ObservabilityError::CredentialUnavailable);
  if (mode == "bearer") {
    const std::string_view token = YORL_TRY(request.credentials.get("apiToken"));
    if (token.empty()) return std::unexpected(ObservabilityError::CredentialUnavailable);
    transfer.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  }
  return transfer;
}

// The body of the answer, none for a 404.
asio::awaitable<LookupResult<std::optional<std::string>>> fetch(const http::HttpClient& client,
                                                                http::TransferRequest transfer) {
  auto wakeup = http::Wakeup::create();
  auto collector = std::make_shared<BodyCollector>(wakeup);
  auto started = client.start(std::move(transfer), collector);
  // A header the client cannot send, or a client that cannot start the exchange.
  if (!started) {
    co_return std::unexpected(
        LookupFailure(ObservabilityError::ProviderFailed,
                      "Could not send the request to the trace provider: a header name or value is not valid HTTP."));
  }
  StopOnExit stop{*started};
  // A dropped fetch resumes from its next wait with the drop, which leaves through `stop`.
  while (!collector->ended()) co_await wakeup->wait(kDropPoll);
  stop.control.reset();
  co_return collector->outcome();
}

}  // namespace

std::expected<std::shared_ptr<const JaegerProvider>, std::string> JaegerProvider::create() {
  http::ClientOptions options;
  options.default_timeout = kRequestTimeout;
  return std::make_shared<const JaegerProvider>(YORL_TRY(http::HttpClient::create(options)), kRequestTimeout);
}

JaegerProvider::JaegerProvider(http::HttpClient client, std::chrono::milliseconds timeout)
    : client_(std::move(client)), timeout_(timeout) {}

asio::awaitable<LookupResult<std::optional<Trace>>> JaegerProvider::get_trace(const ProviderRequest& request,
                                                                              std::string trace_id) const {
  if (!valid_trace_id(trace_id)) co_return std::unexpected(ObservabilityError::InvalidQuery);
  YORL_CO_TRY_INTO(auto transfer, fetch_request(request, trace_id, timeout_));
  YORL_CO_TRY_INTO(auto body, co_await fetch(client_, std::move(transfer)));
  if (!body) co_return std::nullopt;
  // Decoded on the blocking pool, which also frees the body. Dropping this call cannot stop a
  // decode that has started there, so the decode watches the lookup's stop flag instead and
  // ends as soon as the lookup has given up on it.
  auto decode = [owned = std::move(*body), stop = request.stop]() mutable {
    return decode_otlp(std::move(owned), stop.get());
  };
  std::optional<LookupResult<std::optional<Trace>>> decoded;
  try {
    decoded.emplace(co_await runtime::on_blocking_pool(std::move(decode)));
  } catch (const std::exception&) {
    co_return std::unexpected(ObservabilityError::ProviderFailed);
  }
  co_return std::move(*decoded);
}

}  // namespace yorl::observability::jaeger
