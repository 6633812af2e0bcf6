#pragma once

// Loopback OAuth 2 authorisation commands.

#include "commands/outcome.h"
#include "oauth/oauth_state.h"
#include "runtime/runtime.h"

namespace yorl::commands::oauth {

using Sessions = std::shared_ptr<yorl::oauth::OAuthCallbacks>;

asio::awaitable<Outcome> authorize_oauth(shell::AppHandle app, std::string authorization_url, std::string redirect_uri,
                                         std::string state, std::string session_id, Sessions sessions);
// Under the sessions' lock removes the waiting session and fires its cancel signal; a
// session that is not waiting changes nothing. Always answers null.
Outcome cancel_oauth(std::string session_id, Sessions sessions);

}  // namespace yorl::commands::oauth
