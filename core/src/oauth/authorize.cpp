#include "oauth/authorize.h"

#include "http/transport.h"
#include "oauth/callback.h"
#include "runtime/runtime.h"
#include "yorl/base/expected.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>

namespace yorl::oauth {

namespace {

using Answer = std::expected<std::string, std::string>;

using base::fail;

bool local_development_host(const support::Url& url) {
  return url.host == "localhost" || url.host == "127.0.0.1" || url.host == "[::1]";
}

// Completes when the session's cancel signal does: a cancel delivered, or the sender dropped
// because the entry was removed or replaced. The signal completes on whichever thread cancels,
// so the wait looks at a flag rather than sharing a timer with that thread.
asio::awaitable<void> cancel_signalled(support::OneShotReceiver<bool> receiver) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  receiver.then([fired](std::optional<bool>) { fired->store(true); });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!fired->load()) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> time_limit(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

bool completed(support::OneShotReceiver<bool>& receiver) {
  return receiver.wait_for(std::chrono::milliseconds(0)).outcome != support::WaitOutcome::timed_out;
}

// Listens on 127.0.0.1 only, at the callback's own port.
bool bind_loopback(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) {
  asio::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), error);
  // Lets a new sign-in listen again while the last one's answered connections linger in
  // TIME_WAIT; a port another program listens on stays refused.
  if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  return !error;
}

asio::awaitable<Answer> listen_and_wait(OAuthCallbacks& callbacks, const support::Url& authorization,
                                        const support::Url& callback, std::string state,
                                        support::OneShotReceiver<bool> cancel) {
  using namespace asio::experimental::awaitable_operators;
  asio::ip::tcp::acceptor acceptor(co_await asio::this_coro::executor);
  if (!bind_loopback(acceptor, *callback.port)) co_return fail(std::string(kPortUnavailable));
  if (completed(cancel)) co_return fail(std::string(kAuthorizationCanceled));

  // The page goes to the browser as the parser wrote it, one argument of the launch.
  auto launch = [launcher = callbacks.launch_url, url = authorization.href()]() -> bool {
    return launcher && launcher(url).has_value();
  };
  if (!co_await runtime::on_blocking_pool(std::move(launch))) co_return fail(std::string(kBrowserFailed));

  auto outcome = co_await (receive_callback(acceptor, callback, std::move(state)) ||
                           cancel_signalled(std::move(cancel)) || time_limit(callbacks.wait_limit));
  asio::error_code ignored;
  acceptor.close(ignored);
  switch (outcome.index()) {
    case 0:
      co_return std::move(std::get<0>(outcome));
    case 1:
      co_return fail(std::string(kAuthorizationCanceled));
    default:
      co_return fail(std::string(kAuthorizationTimedOut));
  }
}

}  // namespace

asio::awaitable<Answer> authorize(std::shared_ptr<OAuthCallbacks> callbacks, std::string authorization_url,
                                  std::string redirect_uri, std::string state, std::string session_id) {
  YORL_CO_TRY_INTO(auto authorization, http::http_url(authorization_url));
  if (authorization.scheme != "https" && !local_development_host(authorization))
    co_return fail(std::string(kAuthorizationNeedsHttps));
  YORL_CO_TRY_INTO(auto callback, callback_url(redirect_uri));

  auto [sender, receiver] = support::oneshot<bool>();
  std::uint64_t registration = 0;
  {
    // A second sign-in under the same id replaces the first, whose dropped sender cancels it.
    std::optional<Session> replaced;
    std::lock_guard lock(callbacks->mutex);
    registration = ++callbacks->registrations;
    auto it = callbacks->sessions.find(session_id);
    if (it != callbacks->sessions.end()) {
      replaced.emplace(std::move(it->second));
      it->second = Session(std::move(sender), registration);
    } else {
      callbacks->sessions.emplace(session_id, Session(std::move(sender), registration));
    }
  }

  // The listener, the cancel watch and the time limit race one another; on one strand their
  // completions and the cancellations between them never run at the same time on two threads.
  Answer answer = co_await asio::co_spawn(
      asio::make_strand(runtime::executor()),
      listen_and_wait(*callbacks, authorization, callback, std::move(state), receiver), asio::use_awaitable);

  std::optional<Session> own;
  {
    std::lock_guard lock(callbacks->mutex);
    auto it = callbacks->sessions.find(session_id);
    if (it != callbacks->sessions.end() && it->second.registration == registration) {
      own.emplace(std::move(it->second));
      callbacks->sessions.erase(it);
    }
  }
  co_return answer;
}

}  // namespace yorl::oauth
