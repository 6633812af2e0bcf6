#include "yorl/shell/plugins.h"

#include <climits>

namespace yorl::shell::plugins {

Plugin process() {
  Plugin plugin;
  plugin.name = "process";
  plugin.commands["exit"] = [](const Invoke& invoke) {
    const auto code = invoke.args.find("code");
    int status = 0;
    if (code != invoke.args.end() && !code->is_null()) {
      if (!code->is_number_integer() || code->get<long long>() < INT_MIN || code->get<long long>() > INT_MAX) {
        invoke.responder->reject("invalid args `code` for command `exit`: expected a 32-bit integer");
        return;
      }
      status = code->get<int>();
    }
    invoke.responder->resolve(nullptr);
    invoke.app.runtime().request_exit(status);
  };
  plugin.commands["restart"] = [](const Invoke& invoke) {
    // Answered only once the attempt is over: a successful restart never answers (the page
    // goes with the process), a failed one rejects with its sentence.
    AppHandle app = invoke.app;
    app.runtime().run_on_main([app, responder = invoke.responder] {
      if (auto restarted = app.runtime().restart(); !restarted) responder->reject(restarted.error());
    });
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
