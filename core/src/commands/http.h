#pragma once

// HTTP execution and staged request-file commands.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "content/worker.h"
#include "http/records.h"
#include "http/runtime_state.h"
#include "observability/observability_state.h"
#include "persistence/runtime/persistence_state.h"
#include "runtime/runtime.h"

#include <cstdint>

namespace yorl::commands::http {

using Http = std::shared_ptr<yorl::http::HttpRuntimeState>;
using HttpRequest = yorl::http::HttpRequest;
using RequestFileRef = yorl::http::RequestFileRef;

asio::awaitable<Outcome> start_http(shell::AppHandle app, std::string operation_id, HttpRequest request,
                                    shell::Channel on_event, Http http,
                                    std::shared_ptr<yorl::content::ResponseContentState> content,
                                    std::shared_ptr<yorl::observability::ObservabilityState> observability);
// Adds the trace headers of the request's propagation policy at the end of its headers and
// records them as its injected trace headers, or answers the registry's sentence.
std::expected<HttpRequest, std::string> prepare_trace(HttpRequest request,
                                                      const yorl::observability::Registry& registry);

Outcome cancel_http(std::string operation_id, Http http);
asio::awaitable<Outcome> request_file_create(shell::AppHandle app, Http http, std::string name, std::uint64_t size,
                                             std::string media_type);
// The raw request: the chunk's bytes with "x-yorl-file-id" and "x-yorl-file-offset".
asio::awaitable<Outcome> request_file_append(shell::AppHandle app, Http http, RawRequest request);
asio::awaitable<Outcome> request_file_finish(shell::AppHandle app, Http http, RequestFileRef reference);
asio::awaitable<Outcome> request_file_release(shell::AppHandle app, Http http, RequestFileRef reference);
asio::awaitable<Outcome> request_file_from_attachment(
    shell::AppHandle app, Http http, std::shared_ptr<yorl::persistence::runtime::PersistenceState> persistence,
    std::string workspace_id, std::string attachment_id);

// The checks of `request_file_append` that only the IPC layer can make: the id and offset
// headers, then the decimal offset ("+" allowed in front, nothing else).
std::optional<std::uint64_t> parse_request_file_offset(std::string_view text);

}  // namespace yorl::commands::http
