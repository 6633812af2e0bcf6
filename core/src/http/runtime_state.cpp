/*
 * Builds the HTTP state by constructor delegation: the default constructor obtains the shared
 * client, reporting a fatal startup error on failure, and hands it on with a system clock.
 */
#include "http/runtime_state.h"

#include "yorl/shell/app.h"

namespace yorl::http {

namespace {

HttpClient shared_client() {
  auto client = HttpClient::create_shared();
  if (!client) shell::fatal_startup_error(client.error());
  return std::move(*client);
}

}  // namespace

HttpRuntimeState::HttpRuntimeState() : HttpRuntimeState(shared_client(), std::make_shared<support::SystemClock>()) {}

HttpRuntimeState::HttpRuntimeState(HttpClient shared, std::shared_ptr<const support::Clock> clock)
    : client(std::move(shared)), files(std::move(clock)) {}

}  // namespace yorl::http
