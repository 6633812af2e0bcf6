#include "command_arguments.h"
#include "yorl/shell/plugins.h"

namespace yorl::shell::plugins {

namespace {

// A command that takes no arguments and answers one of the package's facts.
CommandHandler package_fact(std::string_view command, std::string PackageInfo::*fact) {
  return [command, fact](const Invoke& invoke) {
    if (const auto args = CommandArguments::open(invoke, command, {}); !args) {
      invoke.responder->reject(args.error());
      return;
    }
    invoke.responder->resolve(invoke.app.runtime().context().package.*fact);
  };
}

}  // namespace

Plugin app() {
  Plugin plugin;
  plugin.name = "app";
  plugin.commands["version"] = package_fact("version", &PackageInfo::version_text);
  plugin.commands["name"] = package_fact("name", &PackageInfo::name);
  return plugin;
}

}  // namespace yorl::shell::plugins
