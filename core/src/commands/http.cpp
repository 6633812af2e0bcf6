#include "commands/http.h"

namespace yorl::commands::http {

asio::awaitable<Outcome> start_http(shell::AppHandle, std::string, HttpRequest, shell::Channel, Http,
                                    std::shared_ptr<yorl::content::ResponseContentState>,
                                    std::shared_ptr<yorl::observability::ObservabilityState>) {
  co_return not_available("start_http");
}
Outcome cancel_http(std::string, Http) { return not_available("cancel_http"); }
asio::awaitable<Outcome> request_file_create(shell::AppHandle, Http, std::string, std::uint64_t, std::string) {
  co_return not_available("request_file_create");
}
asio::awaitable<Outcome> request_file_append(shell::AppHandle, Http, RawRequest) {
  co_return not_available("request_file_append");
}
asio::awaitable<Outcome> request_file_finish(shell::AppHandle, Http, RequestFileRef) {
  co_return not_available("request_file_finish");
}
asio::awaitable<Outcome> request_file_release(shell::AppHandle, Http, RequestFileRef) {
  co_return not_available("request_file_release");
}
asio::awaitable<Outcome> request_file_from_attachment(shell::AppHandle, Http,
                                                      std::shared_ptr<yorl::persistence::PersistenceState>, std::string,
                                                      std::string) {
  co_return not_available("request_file_from_attachment");
}

}  // namespace yorl::commands::http
