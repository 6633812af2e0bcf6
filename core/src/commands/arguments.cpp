#include "commands/arguments.h"

#include "yorl/base/expected.h"

namespace yorl::commands {

std::string invalid_args(const shell::Invoke& call, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(detail);
}

std::string missing_arg(const shell::Invoke& call, std::string_view key) {
  return invalid_args(call, key, "command " + call.command + " missing required key " + std::string(key));
}

std::expected<shell::Channel, std::string> ArgDecoder<shell::Channel>::decode(const shell::Invoke& call,
                                                                              std::string_view key) {
  if (call.raw) return std::unexpected(invalid_args(call, key, "expected JSON arguments, the call carries raw bytes"));
  const auto it = call.args.find(std::string(key));
  if (it == call.args.end()) return std::unexpected(missing_arg(call, key));
  const auto id = shell::channel_id_of(*it);
  if (!id)
    return std::unexpected(
        invalid_args(call, key, "invalid type: " + base::describe_json(*it) + ", expected a channel"));
  return call.channel(*id);
}

std::expected<NoArguments, std::string> ArgDecoder<NoArguments>::decode(const shell::Invoke& call, std::string_view) {
  YORL_TRY(refuse_unknown_keys(call, call.command, {}));
  return NoArguments{};
}

std::expected<void, std::string> refuse_unknown_keys(const shell::Invoke& call, std::string_view command,
                                                     std::initializer_list<std::string_view> keys) {
  const std::string named(command);
  const bool none = keys.size() == 0;
  if (call.raw) {
    return std::unexpected("invalid args for command `" + named + "`: expected " +
                           (none ? "no arguments" : "JSON arguments") + ", the call carries raw bytes");
  }
  if (!call.args.is_object()) {
    return std::unexpected("invalid args `` for command `" + named +
                           "`: " + (none ? "unknown field, the command takes no arguments" : "expected a JSON object"));
  }
  for (auto it = call.args.begin(); it != call.args.end(); ++it) {
    bool known = false;
    for (const std::string_view key : keys) known = known || key == it.key();
    if (known) continue;
    std::string expected;
    for (const std::string_view key : keys) expected += (expected.empty() ? "`" : ", `") + std::string(key) + "`";
    return std::unexpected("invalid args `" + base::quoted_prefix(it.key()) + "` for command `" + named +
                           "`: unknown field, " +
                           (none ? std::string("the command takes no arguments")
                                 : "expected " + std::string(keys.size() > 1 ? "one of " : "") + expected));
  }
  return {};
}

}  // namespace yorl::commands
