#include "commands/observability.h"

namespace yorl::commands::observability {

asio::awaitable<Outcome> observability_trace(shell::AppHandle, State, std::string, TraceQuery) {
  co_return not_available("observability_trace");
}
asio::awaitable<Outcome> observability_integrations(shell::AppHandle, State, std::string) {
  co_return not_available("observability_integrations");
}
Outcome observability_validate_config(State, std::string, std::uint32_t, Json) {
  return not_available("observability_validate_config");
}
Outcome cancel_observability(State, std::string) { return not_available("cancel_observability"); }

}  // namespace yorl::commands::observability
