#include "oauth/callback.h"

#include "http/transport.h"
#include "support/utf8.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <memory>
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

// Whether the head's one Host header names the callback's own address and port. A page on
// another site whose name was rebound to 127.0.0.1 reaches this port with that name in Host;
// the provider's redirect to the callback URL carries "127.0.0.1:<port>". Only the complete
// header lines before the blank line count, so a head cut at its limit cannot end in half a
// Host that happens to match.
bool addressed_to_callback(std::string_view head, const support::Url& callback) {
  const std::string expected = callback.host_with_port();
  std::size_t hosts = 0;
  bool matches = false;
  std::size_t line_end = head.find('\n');
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 1;
    line_end = head.find('\n', start);
    if (line_end == std::string_view::npos) break;
    std::string_view line = head.substr(start, line_end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !base::ascii_iequals(line.substr(0, colon), "host")) continue;
    ++hosts;
    matches = base::trim_ascii(line.substr(colon + 1), " \t") == expected;
  }
  return hosts == 1 && matches;
}

// The check result of a whole request head: only a GET addressed to the callback's own host
// can be the callback.
CallbackCheck judge_head(std::string_view head, const support::Url& callback, std::string_view expected_state) {
  const std::string line = first_line(head);
  const auto parts = words(line);
  if (parts.empty() || parts[0] != "GET") return CallbackIgnored{};
  if (!addressed_to_callback(head, callback)) return CallbackIgnored{};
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
// ran out of time, in which case it gets no reply. `on_request_line` hears the first line once it
// is complete, before the rest of the head has arrived.
asio::awaitable<std::optional<std::string>> read_head(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                                                      const std::function<void(std::string_view)>& on_request_line) {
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
    const bool had_line = head.find('\n') != std::string::npos;
    head.append(chunk.data(), got);
    if (!had_line && head.find('\n') != std::string::npos) on_request_line(head);
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) break;
  }
  co_return head;
}

}  // namespace

std::expected<support::Url, std::string> callback_url(std::string_view text) {
  auto url = YORL_TRY(http::http_url(text));
  if (url.scheme != "http" || url.host != "127.0.0.1" || !url.port || url.query || url.fragment)
    return std::unexpected(std::string(kCallbackRule));
  if (*url.port == 0) return std::unexpected(std::string(kCallbackPortZero));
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

namespace {

// The sentence of a declined sign-in, followed by what the provider said of it, if anything: its
// `error_description` on one line (control characters and runs of space made one space) and at
// most the first 64 bytes of it, so "User said no" reaches the user and a page's essay does not.
std::string declined_message(const std::optional<std::string>& description) {
  std::string said;
  if (description) {
    bool space = false;
    for (const char c : *description) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f || c == ' ') {
        space = !said.empty();
        continue;
      }
      if (space) said += ' ';
      space = false;
      said += c;
    }
  }
  if (said.empty()) return std::string(kDeclined);
  return std::string(kDeclined) + " The provider says: \"" + base::quoted_prefix(said) + "\"";
}

}  // namespace

CallbackCheck callback_code(std::string_view target, const support::Url& callback, std::string_view expected_state) {
  const auto parsed = support::parse_url(target, &callback);
  if (!parsed) return CallbackFailure{std::string(kInvalidCallback)};
  if (parsed->path != callback.path) return CallbackIgnored{};
  if (parsed->origin() != callback.origin()) return CallbackIgnored{};
  const auto pairs = form_pairs(parsed->query.value_or(""));
  std::size_t states = 0;
  bool state_matches = false;
  bool declined = false;
  std::optional<std::string> description;
  std::size_t codes = 0;
  std::string code;
  for (const auto& [name, value] : pairs) {
    if (name == "state") {
      ++states;
      state_matches = value == expected_state;
    } else if (name == "error") {
      declined = true;
    } else if (name == "error_description") {
      if (!description) description = value;
    } else if (name == "code") {
      ++codes;
      code = value;
    }
  }
  // Without the one state this authorization put into its URL, the request is someone else's.
  if (states != 1 || !state_matches) return CallbackIgnored{};
  if (declined) return CallbackFailure{declined_message(description)};
  if (codes != 1 || code.empty()) return CallbackFailure{std::string(kNoCode)};
  return CallbackCode{std::move(code)};
}

namespace {

using Socket = asio::ip::tcp::socket;

// The connections one listener serves at once, oldest first, and how the wait ends. Touched
// only on the listener's strand: by the accept loop and by the task of each connection.
struct Service {
  Service(asio::ip::tcp::acceptor& acceptor, const support::Url& url, std::string state)
      : listener(&acceptor), callback(url), expected_state(std::move(state)) {}

  // How far a connection has come, in the order in which they are kept when room is made.
  enum class Progress {
    silent,    // no complete request line yet: sending nothing, or its first line still arriving
    stray,     // its request line cannot be this authorization's callback (or its head is read)
    callback,  // its request line is a GET of the callback with this authorization's state
  };
  struct Connection {
    std::shared_ptr<Socket> socket;
    Progress progress = Progress::silent;
  };

  // Null once `receive_callback` has returned: a connection task that finishes later must not
  // touch the listener.
  asio::ip::tcp::acceptor* listener;
  support::Url callback;
  std::string expected_state;
  std::list<Connection> open;
  // The first code or failure a connection judged; the wait ends once its reply is written.
  std::optional<std::expected<std::string, std::string>> ending;
  bool ended = false;

  std::list<Connection>::iterator find(const Socket* socket) {
    return std::find_if(open.begin(), open.end(), [&](const Connection& c) { return c.socket.get() == socket; });
  }
  void close(Socket& socket) {
    asio::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  void forget(const Socket* socket) {
    if (const auto it = find(socket); it != open.end()) open.erase(it);
  }
  // A new connection is always served: at the bound the oldest connection that has not sent a
  // whole request line is closed without a reply, else the oldest whose line is not this
  // callback's, else the oldest of all. However many connections are opened, idle or sending
  // slowly, the browser's redirect is kept once its first line has arrived, even while the rest
  // of its head is still on the way; only one that knows the authorization's state can compete
  // with it.
  void make_room() {
    if (open.size() < kMaxConnections) return;
    auto victim = open.end();
    for (const Progress progress : {Progress::silent, Progress::stray}) {
      victim = std::find_if(open.begin(), open.end(), [&](const Connection& c) { return c.progress == progress; });
      if (victim != open.end()) break;
    }
    if (victim == open.end()) victim = open.begin();
    close(*victim->socket);
    open.erase(victim);
  }
  // Records how far a connection that is still open has come.
  void advance(const Socket* socket, Progress progress) {
    if (const auto it = find(socket); it != open.end() && it->progress < progress) it->progress = progress;
  }
  // Whether a request line can be this authorization's callback: its target alone decides, the
  // Host header is checked once the head is complete.
  Progress progress_of(std::string_view head) const {
    const std::string line = first_line(head);
    const auto parts = words(line);
    if (parts.size() < 2 || parts[0] != "GET") return Progress::stray;
    const CallbackCheck check = callback_code(parts[1], callback, expected_state);
    return std::holds_alternative<CallbackIgnored>(check) ? Progress::stray : Progress::callback;
  }
  void close_all() {
    for (Connection& connection : open) close(*connection.socket);
    open.clear();
  }
};

// One connection: its head within the limit, the check, the reply within the limit, then the
// close. The first connection that judges a code or a failure ends the wait once its reply is
// written, so the browser shows the page before the listener goes away.
asio::awaitable<void> serve(std::shared_ptr<Service> service, std::shared_ptr<Socket> socket) {
  asio::steady_timer timer(socket->get_executor());
  const std::function<void(std::string_view)> on_request_line = [&service, &socket](std::string_view head) {
    service->advance(socket.get(), service->progress_of(head));
  };
  const auto head = co_await read_head(*socket, timer, on_request_line);
  if (!head) {
    // Closed without a reply: the limit passed, the peer failed, or room was made for another.
    service->close(*socket);
    service->forget(socket.get());
    co_return;
  }
  if (service->find(socket.get()) == service->open.end()) {
    co_return;  // closed while its head arrived: the wait ended or room was made
  }
  // Its head is read and it is being answered: no longer silent, whatever its first line was.
  service->advance(socket.get(), Service::Progress::stray);

  const CallbackCheck check = judge_head(*head, service->callback, service->expected_state);
  bool ends_wait = false;
  if (!service->ending) {
    if (const auto* code = std::get_if<CallbackCode>(&check)) {
      service->ending.emplace(code->code);
      ends_wait = true;
    } else if (const auto* failure = std::get_if<CallbackFailure>(&check)) {
      service->ending.emplace(std::unexpected(failure->message));
      ends_wait = true;
    }
  }

  using namespace asio::experimental::awaitable_operators;
  const std::string reply = reply_for(check);
  timer.expires_after(kConnectionLimit);
  asio::error_code write_error;
  asio::error_code timer_error;
  co_await (asio::async_write(*socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, write_error)) ||
            timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
  service->close(*socket);
  service->forget(socket.get());

  if (ends_wait) {
    service->ended = true;
    // Wakes the accept loop, which answers the ending.
    asio::error_code ignored;
    if (service->listener != nullptr) service->listener->cancel(ignored);
  }
}

// Closes every connection when the wait is over, whether it ended, failed or was abandoned.
struct ServiceGuard {
  std::shared_ptr<Service> service;
  ~ServiceGuard() {
    service->listener = nullptr;
    service->close_all();
  }
};

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> receive_callback(asio::ip::tcp::acceptor& listener,
                                                                          const support::Url& callback,
                                                                          std::string expected_state) {
  const auto executor = co_await asio::this_coro::executor;
  auto service = std::make_shared<Service>(listener, callback, std::move(expected_state));
  const ServiceGuard guard{service};
  for (;;) {
    auto socket = std::make_shared<Socket>(executor);
    asio::error_code accept_error;
    co_await listener.async_accept(*socket, asio::redirect_error(asio::use_awaitable, accept_error));
    if (co_await abandoned()) co_return std::unexpected(std::string(kListenerFailed));
    if (service->ended) co_return std::move(*service->ending);
    if (accept_error == asio::error::would_block || accept_error == asio::error::try_again) continue;
    if (accept_error) co_return std::unexpected(std::string(kListenerFailed));

    service->make_room();
    service->open.push_back(Service::Connection{socket});
    asio::co_spawn(executor, serve(service, socket), asio::detached);
  }
}

}  // namespace yorl::oauth
