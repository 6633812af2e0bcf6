#include "oauth/callback.h"

#include "http/transport.h"
#include "support/expected.h"
#include "support/utf8.h"

#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace yorl::oauth {

namespace {

constexpr std::string_view kStrayPage = "Invalid authorization callback.";
constexpr std::string_view kFailedPage = "Authorization failed. Return to Yorl to try again.";
constexpr std::string_view kDonePage = "Authorization complete. You can close this tab and return to Yorl.";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first line of the head as text: up to the first LF, without one CR before it.
std::string first_line(std::string_view head) {
  std::string text = support::to_utf8_lossy(head);
  const auto end = text.find('\n');
  if (end != std::string::npos) {
    text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

// The check result of a whole request head: only a GET can be the callback.
CallbackCheck judge_head(std::string_view head, const support::Url& callback, std::string_view expected_state) {
  const std::string line = first_line(head);
  const auto parts = words(line);
  if (parts.empty() || parts[0] != "GET") return CallbackIgnored{};
  return callback_code(parts.size() > 1 ? parts[1] : std::string_view(), callback, expected_state);
}

std::string reply_for(const CallbackCheck& check) {
  std::string_view status = "400 Bad Request";
  std::string_view body = kStrayPage;
  if (std::holds_alternative<CallbackFailure>(check)) {
    body = kFailedPage;
  } else if (std::holds_alternative<CallbackCode>(check)) {
    status = "200 OK";
    body = kDonePage;
  }
  std::string reply = "HTTP/1.1 ";
  reply += status;
  reply += "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return reply;
}

asio::awaitable<bool> abandoned() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Reads one request head within the connection's limit; nothing when the connection failed or
// ran out of time, in which case it gets no reply.
asio::awaitable<std::optional<std::string>> read_head(asio::ip::tcp::socket& socket, asio::steady_timer& timer) {
  using namespace asio::experimental::awaitable_operators;
  std::string head;
  std::array<char, kReadChunk> chunk{};
  timer.expires_after(kConnectionLimit);
  for (;;) {
    if (head.size() > kHeadLimit) break;
    asio::error_code read_error;
    asio::error_code timer_error;
    auto outcome =
        co_await (socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, read_error)) ||
                  timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
    if (co_await abandoned()) co_return std::nullopt;
    if (outcome.index() == 1) co_return std::nullopt;  // the limit passed first
    if (read_error == asio::error::eof) break;         // the peer closed its side
    if (read_error) co_return std::nullopt;
    const std::size_t got = std::get<0>(outcome);
    if (got == 0) break;
    head.append(chunk.data(), got);
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) break;
  }
  co_return head;
}

}  // namespace

std::expected<support::Url, std::string> callback_url(std::string_view text) {
  auto url = YORL_TRY(http::http_url(text));
  if (url.scheme != "http" || url.host != "127.0.0.1" || !url.port || url.query || url.fragment)
    return std::unexpected(std::string(kCallbackRule));
  return url;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view piece) {
    std::string plus(piece);
    for (char& c : plus)
      if (c == '+') c = ' ';
    return support::to_utf8_lossy(support::percent_decode(plus));
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = std::min(text.find('&', at), text.size());
    const std::string_view piece = text.substr(at, end - at);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        pairs.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
      }
    }
    at = end + 1;
  }
  return pairs;
}

CallbackCheck callback_code(std::string_view target, const support::Url& callback, std::string_view expected_state) {
  const auto parsed = support::parse_url(target, &callback);
  if (!parsed) return CallbackFailure{std::string(kInvalidCallback)};
  if (parsed->path != callback.path) return CallbackIgnored{};
  if (parsed->origin() != callback.origin()) return CallbackIgnored{};
  const auto pairs = form_pairs(parsed->query.value_or(""));
  std::size_t states = 0;
  bool state_matches = false;
  bool declined = false;
  std::size_t codes = 0;
  std::string code;
  for (const auto& [name, value] : pairs) {
    if (name == "state") {
      ++states;
      state_matches = value == expected_state;
    } else if (name == "error") {
      declined = true;
    } else if (name == "code") {
      ++codes;
      code = value;
    }
  }
  // Without the one state this authorization put into its URL, the request is someone else's.
  if (states != 1 || !state_matches) return CallbackIgnored{};
  if (declined) return CallbackFailure{std::string(kDeclined)};
  if (codes != 1 || code.empty()) return CallbackFailure{std::string(kNoCode)};
  return CallbackCode{std::move(code)};
}

asio::awaitable<std::expected<std::string, std::string>> receive_callback(asio::ip::tcp::acceptor& listener,
                                                                          const support::Url& callback,
                                                                          std::string expected_state) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    asio::ip::tcp::socket socket(executor);
    asio::error_code accept_error;
    co_await listener.async_accept(socket, asio::redirect_error(asio::use_awaitable, accept_error));
    if (co_await abandoned()) co_return std::unexpected(std::string(kListenerFailed));
    if (accept_error == asio::error::would_block || accept_error == asio::error::try_again) continue;
    if (accept_error) co_return std::unexpected(std::string(kListenerFailed));

    asio::steady_timer timer(executor);
    const auto head = co_await read_head(socket, timer);
    if (co_await abandoned()) co_return std::unexpected(std::string(kListenerFailed));
    if (!head) continue;  // closed without a reply; the socket goes with this iteration

    CallbackCheck check = judge_head(*head, callback, expected_state);
    const std::string reply = reply_for(check);
    timer.expires_after(kConnectionLimit);
    asio::error_code write_error;
    asio::error_code timer_error;
    co_await (asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, write_error)) ||
              timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
    if (co_await abandoned()) co_return std::unexpected(std::string(kListenerFailed));
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);

    if (auto* code = std::get_if<CallbackCode>(&check)) co_return std::move(code->code);
    if (const auto* failure = std::get_if<CallbackFailure>(&check)) co_return std::unexpected(failure->message);
  }
}

}  // namespace yorl::oauth
