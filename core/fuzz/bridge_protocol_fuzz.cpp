// The bridge's decoding of what a page sends: command paths, plugin command names,
// navigation targets and call bodies. The first byte picks the body's content type; the
// rest splits at the first NUL into the request path and the body.
#include "bridge_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace yorl::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kTypes[] = {"application/json", "application/octet-stream",
                                           "APPLICATION/OCTET-STREAM; x", "text/plain", ""};
  const char* type = kTypes[data[0] % std::size(kTypes)];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  const std::string_view path = rest.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const std::string command = command_from_path(path);
  (void)split_plugin_command(command);
  (void)navigation_allowed(path);
  Headers headers;
  if (*type != '\0') headers["content-type"] = type;
  auto invoke = decode_invoke(command, headers, Bytes(body.begin(), body.end()));
  if (invoke) {
    if (invoke->command != command) std::abort();
    if (!invoke->raw && !invoke->args.is_object()) std::abort();
    for (const auto& [key, value] : invoke->args.items()) (void)channel_id_of(value);
  }
  return 0;
}
