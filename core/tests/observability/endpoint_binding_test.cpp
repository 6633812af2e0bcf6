// Whether a credential bound to the endpoints it was saved for may serve a lookup: a plain
// endpoint is bound as written, a templated one to each host the interface resolved it to when
// the user saved it; and how the stored binding reads, in its form of a set and in the older form
// of one endpoint.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "observability/endpoint_binding.h"

namespace yorl::observability::test {
namespace {

// Two rules meet here. A plain endpoint must itself be among the bound ones, and a connection, if
// given, must lead to that same endpoint. A template is never matched as text: it needs a
// connection, and the endpoint of that connection must be among the bound ones.
TEST(EndpointBinding, HoldsOnlyForTheHostTheCredentialWasSavedFor) {
  struct Case {
    std::string name;
    std::string configured;
    std::vector<std::string> bound;
    std::optional<std::string> connection;
    bool holds;
  };
  // Matching drops the query, the fragment and a trailing slash, but keeps the path: saved +
  // "/?api_key=k#top" still counts as saved, while saved + "/x" does not. With {saved, other}
  // bound, a connection to other holds for the template, yet not for the plain endpoint saved.
  const std::string saved = "https://trace-a.example:16686";
  const std::string other = "https://trace-b.example:16686";
  const std::string third = "https://trace-c.example:16686";
  const std::string templated = "https://{{traceHost}}";
  const std::vector<Case> cases{
      {"template bound to its resolved host, connection there", templated, {saved}, saved, true},
      {"template, connection with a query and a trailing slash", templated, {saved}, saved + "/?api_key=k#top", true},
      {"template, connection to another host", templated, {saved}, other, false},
      {"template, connection to a longer path on the same host", templated, {saved}, saved + "/x", false},
      {"template without a connection", templated, {saved}, std::nullopt, false},
      {"template bound as written, connection there", templated, {templated}, saved, false},
      {"template bound as written, no connection", templated, {templated}, std::nullopt, false},
      {"template, connection that is no URL", templated, {saved}, "not a url", false},
      {"template saved under two hosts, connection to the first", templated, {saved, other}, saved, true},
      {"template saved under two hosts, connection to the second", templated, {saved, other}, other, true},
      {"template saved under two hosts, connection to a third", templated, {saved, other}, third, false},
      {"template bound to nothing", templated, {}, saved, false},
      {"plain endpoint without a connection", saved, {saved}, std::nullopt, true},
      {"plain endpoint, connection there", saved, {saved}, saved + "/?api_key=k", true},
      {"plain endpoint, connection elsewhere", saved, {saved}, other, false},
      {"plain endpoint, connection to another endpoint it was saved for", saved, {saved, other}, other, false},
      {"plain endpoint changed since it was bound", other, {saved}, std::nullopt, false},
      {"plain endpoint changed back to one it was saved for", saved, {other, saved}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const Json config{{"endpoint", c.configured}};
    std::optional<TraceConnection> connection;
    // Left empty when the case has no connection, which is not the same as a connection whose
    // endpoint is unusable, such as "not a url".
    if (c.connection) connection = TraceConnection{.endpoint = *c.connection, .headers = {}};
    EXPECT_EQ(endpoint_binding_holds(c.bound, config, connection), c.holds) << c.name;
  }
  // Without a textual endpoint in the configuration the answer is no, even though the binding has
  // an entry.
  EXPECT_FALSE(endpoint_binding_holds({saved}, Json::object(), std::nullopt)) << "no endpoint configured";
  EXPECT_FALSE(endpoint_binding_holds({saved}, Json{{"endpoint", 7}}, std::nullopt)) << "endpoint not text";
}

// Stored text that is not an array is taken whole as one endpoint, which covers the older form,
// templates included. A malformed array gives an empty list: one entry that is not text discards
// the valid ones beside it, and a missing bracket does not turn the text into a single endpoint.
TEST(EndpointBinding, ReadsTheStoredSetAndTheOlderSingleEndpoint) {
  struct Case {
    std::string name;
    std::string stored;
    std::vector<std::string> endpoints;
  };
  const std::vector<Case> cases{
      {"a set", R"(["https://a.example","https://b.example"])", {"https://a.example", "https://b.example"}},
      {"an empty set", "[]", {}},
      {"one endpoint as once stored", "https://a.example:16686", {"https://a.example:16686"}},
      {"a template as once stored", "{{traceHost}}", {"{{traceHost}}"}},
      {"a set holding something other than text", R"(["https://a.example",7])", {}},
      {"a set nested", R"([["https://a.example"]])", {}},
      {"a set that does not parse", R"(["https://a.example")", {}},
  };
  // The order of the endpoints is compared as well, since the vectors must be equal.
  for (const Case& c : cases) EXPECT_EQ(bound_endpoints(c.stored), c.endpoints) << c.name;
}

}  // namespace
}  // namespace yorl::observability::test
