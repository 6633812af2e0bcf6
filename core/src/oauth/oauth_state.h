#pragma once

// The OAuth feature's runtime state, held by the shell for the life of the application.

#include "support/oneshot.h"
#include "yorl/shell/plugins.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace yorl::oauth {

// One waiting authorisation: the signal that cancels its wait, and the number of its
// registration, so that an authorisation that ends removes its own entry and never a later one
// registered under the same id.
struct Session {
  Session(support::OneShotSender<bool> sender, std::uint64_t number = 0)  // NOLINT(google-explicit-constructor)
      : cancel(std::move(sender)), registration(number) {}
  support::OneShotSender<bool> cancel;
  std::uint64_t registration;
};

struct OAuthCallbacks {
  // `launch` opens the authorization page in the system browser; tests hand in one that plays
  // the browser.
  explicit OAuthCallbacks(shell::plugins::UrlLauncher launch = nullptr) : launch_url(std::move(launch)) {}

  std::mutex mutex;
  // Waiting authorisations by session id. Guarded by `mutex`, held only for one insertion or
  // one removal.
  std::map<std::string, Session> sessions;
  std::uint64_t registrations = 0;  // guarded by `mutex`

  shell::plugins::UrlLauncher launch_url;
  // How long an authorisation waits for the provider's redirect.
  std::chrono::milliseconds wait_limit = std::chrono::minutes(3);
};

}  // namespace yorl::oauth
