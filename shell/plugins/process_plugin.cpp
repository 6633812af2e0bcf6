#include "command_arguments.h"
#include "yorl/shell/plugins.h"

#include <cstdint>

namespace yorl::shell::plugins {

Plugin process() {
  Plugin plugin;
  plugin.name = "process";
  // Ends the program: only a call read in full, whose `code` (none means 0) is a status.
  plugin.commands["exit"] = [](const Invoke& invoke) {
    const auto args = CommandArguments::open(invoke, "exit", {"code"});
    if (!args) {
      invoke.responder->reject(args.error());
      return;
    }
    const auto code = args->optional<std::int32_t>("code");
    if (!code) {
      invoke.responder->reject(code.error());
      return;
    }
    invoke.responder->resolve(nullptr);
    invoke.app.runtime().request_exit(code->value_or(0));
  };
  plugin.commands["restart"] = [](const Invoke& invoke) {
    if (const auto args = CommandArguments::open(invoke, "restart", {}); !args) {
      invoke.responder->reject(args.error());
      return;
    }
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
