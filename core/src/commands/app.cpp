#include "commands/app.h"

namespace yorl::commands::app {

Outcome exit_app(shell::AppHandle app, NoArguments) {
  app.runtime().request_exit(0);
  return answer_null();
}

}  // namespace yorl::commands::app
