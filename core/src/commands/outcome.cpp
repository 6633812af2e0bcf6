#include "commands/outcome.h"

namespace yorl::commands {

// Out of line on purpose: inlined into a coroutine's frame, building this string makes
// GCC 12 report a -Warray-bounds overflow of the small-string buffer that does not exist.
Outcome not_available(std::string_view command) {
  return std::unexpected(std::string(command) + " is not available yet");
}

}  // namespace yorl::commands
