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

std::expected<NoArguments, std::string> ArgDecoder<NoArguments>::decode(const shell::Invoke& call, std::string_view) {
  if (call.raw) {
    return std::unexpected("invalid args for command `" + call.command +
                           "`: expected no arguments, the call carries raw bytes");
  }
  if (!call.args.is_object() || !call.args.empty()) {
    const std::string key = call.args.is_object() ? call.args.begin().key() : std::string();
    return std::unexpected("invalid args `" + support::quoted_prefix(key) + "` for command `" + call.command +
                           "`: unknown field, the command takes no arguments");
  }
  return NoArguments{};
}

}  // namespace yorl::commands
