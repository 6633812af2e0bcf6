#pragma once

// Trace observability commands. Their rejections are the snake_case codes of the
// observability error enumeration; a failed trace lookup may follow its code with ": " and
// the sentence that says what went wrong with the trace back end.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "observability/domain.h"
#include "observability/observability_state.h"
#include "runtime/runtime.h"

#include <cstdint>

namespace yorl::commands::observability {

using State = std::shared_ptr<yorl::observability::ObservabilityState>;
using TraceQuery = yorl::observability::TraceQuery;

asio::awaitable<Outcome> observability_trace(shell::AppHandle app, State state, std::string operation_id,
                                             TraceQuery query);
asio::awaitable<Outcome> observability_integrations(shell::AppHandle app, State state, std::string workspace_id);
Outcome observability_validate_config(State state, std::string provider, std::uint32_t version, Json config);
Outcome cancel_observability(State state, std::string operation_id);

}  // namespace yorl::commands::observability
