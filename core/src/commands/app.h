#pragma once

#include "commands/outcome.h"

namespace yorl::commands::app {

// Asks the shell to leave the event loop with status 0 (the usage-statistics hook may hold
// the request back until its session is finished) and answers null.
Outcome exit_app(shell::AppHandle app);

}  // namespace yorl::commands::app
