// The lookup command's argument: a query that does not decode is refused by the shell with
// its own argument text, before any lookup starts, never with an observability code.

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "common/command_call.h"
#include "observability/observability_state.h"

namespace yorl::observability::test {
namespace {

using shell::Json;

TEST(TraceCommand, AQueryThatDoesNotDecodeIsRefusedByTheShell) {
  auto app = std::make_shared<yorl::testing::FakeApp>();
  app->add(std::make_shared<ObservabilityState>(Registry{}));
  const shell::AppHandle handle{app};
  const Json query{
      {"workspaceId", "ws"}, {"integrationId", "int"}, {"documentId", "doc"}, {"startedAtMs", 1}, {"search", ""}};
  Json extra = query;
  extra["limit"] = 10;
  Json without_search = query;
  without_search.erase("search");
  for (const Json& refused : {extra, without_search}) {
    shell::Invoke invoke;
    invoke.command = "observability_trace";
    invoke.args = Json{{"operationId", "op"}, {"query", refused}};
    auto answer = yorl::testing::start_command(handle, std::move(invoke))->wait();
    ASSERT_FALSE(answer.first);
    const std::string text = answer.second.get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `query` for command `observability_trace`: ")) << text;
  }
}

}  // namespace
}  // namespace yorl::observability::test
