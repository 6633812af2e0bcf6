#pragma once

#include "commands/arguments.h"
#include "commands/outcome.h"

namespace yorl::commands::app {

// Asks the shell to leave the event loop with status 0 (the usage-statistics hook may hold
// the request back until its session is finished) and answers null. It takes nothing from the
// page: a call that carries anything is refused before the program is asked to end.
Outcome exit_app(shell::AppHandle app, NoArguments);

}  // namespace yorl::commands::app
