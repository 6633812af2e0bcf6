#pragma once

// The loopback end of an authorization-code sign-in: the rule a redirect URI must follow, the
// check of one request target against it, and the tiny HTTP/1.1 server that waits for the
// provider's redirect. The server reads one request head per connection and answers every
// connection with a short plain-text page. It serves a bounded number of connections at once,
// each with its own time limits and a bounded buffer, so that slow, silent or numerous local
// clients cannot delay the provider's redirect.

#include "support/url.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::oauth {

// What one connection may send before its head is judged: 16 KiB less one byte, plus at most
// one last read.
inline constexpr std::size_t kHeadLimit = 16'383;
inline constexpr std::size_t kReadChunk = 1'024;
// Each connection gets this long for its whole request head, and again for the reply.
inline constexpr std::chrono::seconds kConnectionLimit{2};
// How many connections are served at once: a browser opens a few (the redirect, a favicon, a
// speculative spare), and at the bound the oldest one that has not sent the callback's request
// line makes room for the newcomer.
inline constexpr std::size_t kMaxConnections = 32;

inline constexpr std::string_view kCallbackRule =
    "Callback must use http://127.0.0.1:<port>/<path>, without a query or fragment.";
inline constexpr std::string_view kCallbackPortZero =
    "The callback's port 0 cannot receive the provider's redirect. Use a port from 1 to 65535, such as 8976, and "
    "register that callback with your provider.";
inline constexpr std::string_view kInvalidCallback = "Invalid callback.";
inline constexpr std::string_view kDeclined = "Authorization was declined by the provider.";
inline constexpr std::string_view kNoCode = "The provider did not return an authorization code.";
inline constexpr std::string_view kListenerFailed = "Callback listener failed.";

// A redirect URI on the IPv4 loopback address with a port of its own (not 0, which would listen
// on a port the system picks and the provider never redirects to) and nothing after the path;
// the answer is the parsed URL or the sentence naming the rule.
std::expected<support::Url, std::string> callback_url(std::string_view text);

// The outcome of one request target: not this authorization's callback (a favicon fetch, a
// forged or stale state), the code, or a failure that ends the authorization.
struct CallbackIgnored {
  bool operator==(const CallbackIgnored&) const = default;
};
struct CallbackCode {
  std::string code;
  bool operator==(const CallbackCode&) const = default;
};
struct CallbackFailure {
  std::string message;
  bool operator==(const CallbackFailure&) const = default;
};
using CallbackCheck = std::variant<CallbackIgnored, CallbackCode, CallbackFailure>;

// Judges a GET target. Only a target on the callback's own origin and path that carries
// exactly one `state` equal to `expected_state` byte for byte can end the authorization.
CallbackCheck callback_code(std::string_view target, const support::Url& callback, std::string_view expected_state);

// The decoded pairs of an application/x-www-form-urlencoded text, in order.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

// Accepts connections on `listener` and serves them side by side until a callback ends the
// authorization: the code, or the sentence of the failure. Only a GET whose Host header is the
// callback's own "127.0.0.1:<port>" can be the callback; stray requests get the "Invalid
// authorization callback." page and the wait goes on. Runs on one strand (the connections'
// tasks share its state). Cancelling the awaiting task abandons the wait and closes every open
// connection; the caller then closes the listener.
asio::awaitable<std::expected<std::string, std::string>> receive_callback(asio::ip::tcp::acceptor& listener,
                                                                          const support::Url& callback,
                                                                          std::string expected_state);

}  // namespace yorl::oauth
