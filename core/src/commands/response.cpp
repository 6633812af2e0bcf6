#include "commands/response.h"

namespace yorl::commands::response {

asio::awaitable<Outcome> response_content_inspect(shell::AppHandle, Content, ResponseContentRef) {
  co_return not_available("response_content_inspect");
}
asio::awaitable<Outcome> response_content_read_range(shell::AppHandle, Content, ResponseContentRef, ByteRange,
                                                     std::string) {
  co_return not_available("response_content_read_range");
}
asio::awaitable<Outcome> response_content_read_lines(shell::AppHandle, Content, ResponseContentRef,
                                                     std::optional<std::string>, std::uint64_t) {
  co_return not_available("response_content_read_lines");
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
asio::awaitable<Outcome> response_content_release(shell::AppHandle, Content, ResponseContentRef) {
  co_return not_available("response_content_release");
}
Outcome cancel_response_content_operation(std::string, Operations) {
  return not_available("cancel_response_content_operation");
}
asio::awaitable<Outcome> save_response_body(shell::AppHandle, std::string, std::string, std::string,
                                            std::optional<std::string>) {
  co_return not_available("save_response_body");
}

}  // namespace yorl::commands::response
