#pragma once

// Response-content commands: stored bodies read, searched, queried, formatted, saved.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "composition/runtime_states.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <optional>

namespace yorl::commands::response {

using Content = std::shared_ptr<yorl::content::ResponseContentState>;
using Operations = std::shared_ptr<yorl::content::ContentOperationState>;
using ResponseContentRef = PendingRecord<"ResponseContentRef">;
using ByteRange = PendingRecord<"ByteRange">;
using SearchQuery = PendingRecord<"SearchQuery">;
using JsonQueryRequest = PendingRecord<"JsonQueryRequest">;
using FormatRequest = PendingRecord<"FormatRequest">;
using SaveSuggestion = PendingRecord<"SaveSuggestion">;

asio::awaitable<Outcome> response_content_inspect(shell::AppHandle app, Content state, ResponseContentRef reference);
asio::awaitable<Outcome> response_content_read_range(shell::AppHandle app, Content state,
                                                     ResponseContentRef reference, ByteRange range, std::string mode);
asio::awaitable<Outcome> response_content_read_lines(shell::AppHandle app, Content state,
                                                     ResponseContentRef reference, std::optional<std::string> cursor,
                                                     std::uint64_t limit);
asio::awaitable<Outcome> response_content_search(shell::AppHandle app, Content state, Operations operations,
                                                 std::string operation_id, ResponseContentRef reference,
                                                 SearchQuery query, std::optional<std::string> cursor);
asio::awaitable<Outcome> response_content_query(shell::AppHandle app, Content state, Operations operations,
                                                std::string operation_id, ResponseContentRef reference,
                                                JsonQueryRequest request);
asio::awaitable<Outcome> response_content_format(shell::AppHandle app, Content state, Operations operations,
                                                 std::string operation_id, ResponseContentRef reference,
                                                 FormatRequest request);
asio::awaitable<Outcome> response_content_save(shell::AppHandle app, Content state, ResponseContentRef reference,
                                               SaveSuggestion suggestion);
asio::awaitable<Outcome> response_content_release(shell::AppHandle app, Content state, ResponseContentRef reference);
Outcome cancel_response_content_operation(std::string operation_id, Operations operations);
asio::awaitable<Outcome> save_response_body(shell::AppHandle app, std::string body_base64, std::string suggested_name,
                                            std::string extension, std::optional<std::string> dialog_title);

}  // namespace yorl::commands::response
