/*
 * Runs an authorisation as a coroutine that answers the code as a JSON string, and cancels a
 * waiting one by its session id; both are given the same shared sessions object.
 */
#include "commands/oauth.h"

#include "oauth/authorize.h"
#include "yorl/base/expected.h"

namespace yorl::commands::oauth {

asio::awaitable<Outcome> authorize_oauth(shell::AppHandle, std::string authorization_url, std::string redirect_uri,
                                         std::string state, std::string session_id, Sessions sessions) {
  YORL_CO_TRY_INTO(auto code,
                   co_await yorl::oauth::authorize(std::move(sessions), std::move(authorization_url),
                                                   std::move(redirect_uri), std::move(state), std::move(session_id)));
  co_return Answer(Json(std::move(code)));
}

Outcome cancel_oauth(std::string session_id, Sessions sessions) {
  std::optional<yorl::oauth::Session> signal;
  {
    std::lock_guard lock(sessions->mutex);
    const auto it = sessions->sessions.find(session_id);
    if (it != sessions->sessions.end()) {
      // Moved out and erased under the lock, so the send below runs with the mutex free and a
      // second cancel finds nothing.
      signal.emplace(std::move(it->second));
      sessions->sessions.erase(it);
    }
  }
  // A waiter that has already gone is ignored: the send finds nobody and that is fine.
  if (signal) signal->cancel.send(true);
  return answer_null();
}

}  // namespace yorl::commands::oauth
