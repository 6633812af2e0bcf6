#include "commands/arguments.h"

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
        invalid_args(call, key, "invalid type: " + support::describe_json(*it) + ", expected a channel"));
  return call.channel(*id);
}

}  // namespace yorl::commands
