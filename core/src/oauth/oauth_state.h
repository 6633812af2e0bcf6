#pragma once

// The OAuth feature's runtime state, held by the shell for the life of the application.

#include "support/oneshot.h"

#include <map>
#include <mutex>
#include <string>

namespace yorl::oauth {

// Waiting authorisations: session id to the one-shot signal that cancels its wait.
struct OAuthCallbacks {
  std::mutex mutex;
  std::map<std::string, support::OneShotSender<bool>> sessions;
};

}  // namespace yorl::oauth
