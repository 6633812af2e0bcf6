#include "commands/response.h"

namespace yorl::commands::response {

namespace {

// The reading commands share one shape: the worker's handle, one job, its record as JSON.
template <class T, class Operation>
asio::awaitable<Outcome> on_worker(const shell::AppHandle& app, const Content& state, Operation operation) {
  auto handle = state->handle(app);
  if (!handle) co_return std::unexpected(handle.error());
  content::Result<T> result = co_await operation(*handle);
  if (!result) co_return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    co_return answer_null();
  } else {
    co_return Answer(Json(content::to_json(*result)));
  }
}

}  // namespace

asio::awaitable<Outcome> response_content_inspect(shell::AppHandle app, Content state, ResponseContentRef reference) {
  co_return co_await on_worker<content::ContentInfo>(app, state, [&](content::ResponseContentHandle& worker) {
    return worker.inspect(reference.id);
  });
}

asio::awaitable<Outcome> response_content_read_range(shell::AppHandle app, Content state,
                                                     ResponseContentRef reference, ByteRange range, std::string mode) {
  co_return co_await on_worker<content::ContentWindow>(app, state, [&](content::ResponseContentHandle& worker) {
    return worker.read_range(reference.id, range.offset, range.length, mode);
  });
}

asio::awaitable<Outcome> response_content_read_lines(shell::AppHandle app, Content state,
                                                     ResponseContentRef reference, std::optional<std::string> cursor,
                                                     std::uint64_t limit) {
  co_return co_await on_worker<content::LinePage>(app, state, [&](content::ResponseContentHandle& worker) {
    return worker.read_lines(reference.id, cursor, limit);
  });
}

asio::awaitable<Outcome> response_content_search(shell::AppHandle, Content, Operations, std::string,
                                                 ResponseContentRef, SearchQuery, std::optional<std::string>) {
  co_return not_available("response_content_search");
}
asio::awaitable<Outcome> response_content_query(shell::AppHandle, Content, Operations, std::string,
                                                ResponseContentRef, JsonQueryRequest) {
  co_return not_available("response_content_query");
}
asio::awaitable<Outcome> response_content_format(shell::AppHandle, Content, Operations, std::string,
                                                 ResponseContentRef, FormatRequest) {
  co_return not_available("response_content_format");
}
asio::awaitable<Outcome> response_content_save(shell::AppHandle, Content, ResponseContentRef, SaveSuggestion) {
  co_return not_available("response_content_save");
}

asio::awaitable<Outcome> response_content_release(shell::AppHandle app, Content state, ResponseContentRef reference) {
  co_return co_await on_worker<void>(app, state, [&](content::ResponseContentHandle& worker) {
    return worker.release(reference.id);
  });
}

Outcome cancel_response_content_operation(std::string operation_id, Operations operations) {
  if (auto cancelled = operations->cancel(operation_id); !cancelled) return std::unexpected(cancelled.error());
  return answer_null();
}

asio::awaitable<Outcome> save_response_body(shell::AppHandle, std::string, std::string, std::string,
                                            std::optional<std::string>) {
  co_return not_available("save_response_body");
}

}  // namespace yorl::commands::response
