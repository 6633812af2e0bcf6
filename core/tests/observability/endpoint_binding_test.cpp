// Whether a credential bound to one endpoint may serve a lookup: a plain endpoint is bound as
// written, a templated one to the host the interface resolved it to when the user saved it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "observability/endpoint_binding.h"

namespace yorl::observability::test {
namespace {

TEST(EndpointBinding, HoldsOnlyForTheHostTheCredentialWasSavedFor) {
  struct Case {
    std::string name;
    std::string configured;
    std::string bound;
    std::optional<std::string> connection;
    bool holds;
  };
  const std::string saved = "https://trace-a.example:16686";
  const std::string other = "https://trace-b.example:16686";
  const std::vector<Case> cases{
      {"template bound to its resolved host, connection there", "https://{{traceHost}}", saved, saved, true},
      {"template, connection with a query and a trailing slash", "https://{{traceHost}}", saved,
       saved + "/?api_key=k#top", true},
      {"template, connection to another host", "https://{{traceHost}}", saved, other, false},
      {"template, connection to a longer path on the same host", "https://{{traceHost}}", saved, saved + "/x", false},
      {"template without a connection", "https://{{traceHost}}", saved, std::nullopt, false},
      {"template bound as written, connection there", "https://{{traceHost}}", "https://{{traceHost}}", saved, false},
      {"template bound as written, no connection", "https://{{traceHost}}", "https://{{traceHost}}", std::nullopt,
       false},
      {"template, connection that is no URL", "https://{{traceHost}}", saved, "not a url", false},
      {"plain endpoint without a connection", saved, saved, std::nullopt, true},
      {"plain endpoint, connection there", saved, saved, saved + "/?api_key=k", true},
      {"plain endpoint, connection elsewhere", saved, saved, other, false},
      {"plain endpoint changed since it was bound", other, saved, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const Json config{{"endpoint", c.configured}};
    std::optional<TraceConnection> connection;
    if (c.connection) connection = TraceConnection{.endpoint = *c.connection, .headers = {}};
    EXPECT_EQ(endpoint_binding_holds(c.bound, config, connection), c.holds) << c.name;
  }
  EXPECT_FALSE(endpoint_binding_holds(saved, Json::object(), std::nullopt)) << "no endpoint configured";
  EXPECT_FALSE(endpoint_binding_holds(saved, Json{{"endpoint", 7}}, std::nullopt)) << "endpoint not text";
}

}  // namespace
}  // namespace yorl::observability::test
