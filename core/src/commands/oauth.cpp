#include "commands/oauth.h"

namespace yorl::commands::oauth {

asio::awaitable<Outcome> authorize_oauth(shell::AppHandle, std::string, std::string, std::string, std::string,
                                         Sessions) {
  co_return not_available("authorize_oauth");
}

Outcome cancel_oauth(std::string session_id, Sessions sessions) {
  std::optional<support::OneShotSender<bool>> signal;
  {
    std::lock_guard lock(sessions->mutex);
    const auto it = sessions->sessions.find(session_id);
    if (it != sessions->sessions.end()) {
      signal.emplace(std::move(it->second));
      sessions->sessions.erase(it);
    }
  }
  // A waiter that has already gone is ignored: the send finds nobody and that is fine.
  if (signal) signal->send(true);
  return answer_null();
}

}  // namespace yorl::commands::oauth
