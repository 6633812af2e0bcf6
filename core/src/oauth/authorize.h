#pragma once

// One authorization-code sign-in in the system browser: check both URLs, listen on the
// loopback callback port, open the authorization page and wait for the provider's redirect,
// a cancel or the time limit, whichever comes first.

#include "oauth/oauth_state.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace yorl::oauth {

inline constexpr std::string_view kAuthorizationNeedsHttps =
    "Authorization URL must use HTTPS (HTTP is allowed for local development).";
inline constexpr std::string_view kPortUnavailable =
    "Callback port is unavailable. Choose another port and register that callback with the provider.";
inline constexpr std::string_view kAuthorizationCanceled = "Authorization canceled.";
inline constexpr std::string_view kBrowserFailed = "Could not open the system browser.";
inline constexpr std::string_view kAuthorizationTimedOut = "Authorization timed out. Try again.";

// The authorization code, or the one sentence that ended the sign-in. The listener is bound
// before the browser opens and closed before this answers; the session's entry is gone by then.
asio::awaitable<std::expected<std::string, std::string>> authorize(std::shared_ptr<OAuthCallbacks> callbacks,
                                                                   std::string authorization_url,
                                                                   std::string redirect_uri, std::string state,
                                                                   std::string session_id);

}  // namespace yorl::oauth
