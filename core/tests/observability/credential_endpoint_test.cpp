// An integration's credentials go only to the endpoint they were saved for, whichever way
// the lookup reaches the back end: the provider's own request from the stored configuration,
// or the connection the interface compiled. Two Jaeger query services on loopback stand for
// the back end the user saved the credentials for and the one a changed project file names;
// a refused lookup must leave both without a request.

#include "observability/fake_jaeger.h"
#include "observability/lookup_fixture.h"

namespace yorl::observability::test {
namespace {

enum class Host { Saved, Moved };
enum class Binding { SavedHost, MovedHost, None };
enum class Connection { None, SavedHost, MovedHost, SavedHostWithQuery };

class CredentialEndpointTest : public LookupFixture {
 protected:
  void SetUp() override {
    LookupFixture::SetUp();
    for (FakeJaeger* jaeger : {&saved_, &moved_}) {
      jaeger->serve("/api/v3/traces/" + std::string(kTraceId),
                    FakeAnswer{.body = otlp_body("checkout", otlp_chain(kTraceId, 3))});
    }
    record_execution(1, traceparent());
  }

  std::string url(Host host) const { return (host == Host::Saved ? saved_ : moved_).url(); }

  // A Jaeger integration whose one credential is stored for this workspace and integration.
  void configure(const std::string& id, const std::string& endpoint, const std::string& auth) {
    const std::string key = auth == "bearer" ? "apiToken" : "auth";
    save_integration(id,
                     "config: {endpoint: '" + endpoint + "', auth: " + auth + "}\ncredentials: {" + key +
                         ": {kind: secret, ref: " + reference(id, key) + "}}\n",
                     "jaeger");
    store_secret(reference(id, key), auth == "bearer" ? "mine" : R"({"type":"bearer"})");
  }
  static std::string reference(const std::string& id, const std::string& key) {
    return credential_reference(kWorkspace, id, key);
  }

  FakeJaeger saved_;
  FakeJaeger moved_;
};

TEST_F(CredentialEndpointTest, ACredentialReachesOnlyTheEndpointItWasSavedFor) {
  struct Case {
    const char* name;
    const char* auth;
    Host file;
    Binding binding;
    Connection connection;
    bool manual = false;
    std::optional<Host> reached{};  // none: the lookup is refused
  };
  const std::vector<Case> cases = {
      {"the provider's own request to the saved endpoint", "bearer", Host::Saved, Binding::SavedHost, Connection::None,
       false, Host::Saved},
      {"the provider's own request after the file moved", "bearer", Host::Moved, Binding::SavedHost, Connection::None},
      {"the interface's connection to the saved endpoint", "request", Host::Saved, Binding::SavedHost,
       Connection::SavedHost, false, Host::Saved},
      {"an authentication's query and a trailing slash on that connection", "request", Host::Saved, Binding::SavedHost,
       Connection::SavedHostWithQuery, false, Host::Saved},
      {"the interface's connection compiled from a moved file", "request", Host::Moved, Binding::SavedHost,
       Connection::MovedHost},
      {"the interface's connection compiled from a moved file, bearer", "bearer", Host::Moved, Binding::SavedHost,
       Connection::MovedHost},
      {"a connection elsewhere than the unchanged file", "request", Host::Saved, Binding::SavedHost,
       Connection::MovedHost},
      {"a manual trace id after the file moved", "request", Host::Moved, Binding::SavedHost, Connection::MovedHost,
       true},
      {"credentials saved before they were bound, no connection", "bearer", Host::Saved, Binding::None,
       Connection::None},
      {"credentials saved before they were bound, with a connection", "request", Host::Saved, Binding::None,
       Connection::SavedHost},
      {"saved again for the moved endpoint", "request", Host::Moved, Binding::MovedHost, Connection::MovedHost, false,
       Host::Moved},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An integration of its own a case: its own credential, binding and cache entry.
    const std::string id = "case-" + std::to_string(index++);
    configure(id, url(c.file), c.auth);
    const std::string key = std::string(c.auth) == "bearer" ? "apiToken" : "auth";
    if (c.binding != Binding::None) {
      store_secret(credential_endpoint_reference(reference(id, key)),
                   url(c.binding == Binding::SavedHost ? Host::Saved : Host::Moved));
    }
    Json q = query(1, id);
    const Json page_headers = Json::array({Json::array({"Authorization", "Bearer from-the-page"})});
    switch (c.connection) {
      case Connection::None:
        break;
      case Connection::SavedHost:
        q["connection"] = Json{{"endpoint", url(Host::Saved)}, {"headers", page_headers}};
        break;
      case Connection::MovedHost:
        q["connection"] = Json{{"endpoint", url(Host::Moved)}, {"headers", page_headers}};
        break;
      case Connection::SavedHostWithQuery:
        q["connection"] = Json{{"endpoint", url(Host::Saved) + "/?api_key=k"}, {"headers", page_headers}};
        break;
    }
    if (c.manual) q["manualTraceId"] = kTraceId;

    const std::size_t saved_before = saved_.request_count();
    const std::size_t moved_before = moved_.request_count();
    auto [ok, answer] = trace(q, "op-" + id);
    const std::size_t to_saved = saved_.request_count() - saved_before;
    const std::size_t to_moved = moved_.request_count() - moved_before;
    if (!c.reached) {
      EXPECT_FALSE(ok);
      // The code for the interface, and the sentence that says what to do.
      const std::string sentence = c.binding == Binding::None
                                       ? "The credentials of this integration are not yet tied to an endpoint."
                                       : "The endpoint of this integration changed since its credentials were saved.";
      EXPECT_EQ(answer, "credential_unavailable: " + sentence + " Save the integration again to use them with " +
                            url(c.file) + ".");
      EXPECT_EQ(to_saved, 0u);
      EXPECT_EQ(to_moved, 0u);
      continue;
    }
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer["traceId"], kTraceId);
    EXPECT_EQ(to_saved, *c.reached == Host::Saved ? 1u : 0u);
    EXPECT_EQ(to_moved, *c.reached == Host::Moved ? 1u : 0u);
    const auto requests = (*c.reached == Host::Saved ? saved_ : moved_).requests();
    const std::string expected = c.connection == Connection::None ? "Bearer mine" : "Bearer from-the-page";
    EXPECT_EQ(requests.back().header("Authorization"), expected);
  }
}

TEST_F(CredentialEndpointTest, AnEndpointWithVariablesIsBoundToTheHostItResolvedTo) {
  // The interface resolves the variables; the credential is bound to the host they named on save.
  configure("templated", "{{jaegerUrl}}", "request");
  const std::string binding = credential_endpoint_reference(reference("templated", "auth"));
  // A refusal names the host the interface resolved the template to now, never the template.
  const auto refused = [](const std::string& named) {
    return "credential_unavailable: The endpoint of this integration changed since its credentials were saved. "
           "Save the integration again to use them" +
           (named.empty() ? std::string() : " with " + named) + ".";
  };
  store_secret(binding, url(Host::Saved));
  Json q = query(1, "templated");
  q["connection"] = Json{{"endpoint", url(Host::Saved)}, {"headers", Json::array()}};
  auto resolved = trace(q, "op-resolved");
  ASSERT_TRUE(resolved.first) << resolved.second.dump();
  EXPECT_EQ(saved_.request_count(), 1u);

  // Another environment names another host: the credential stays home.
  q["connection"] = Json{{"endpoint", url(Host::Moved)}, {"headers", Json::array()}};
  auto elsewhere = trace(q, "op-elsewhere");
  EXPECT_FALSE(elsewhere.first);
  EXPECT_EQ(elsewhere.second, refused(url(Host::Moved)));

  // Without the interface's connection nothing says where the template goes, nor does the sentence.
  Json bare = query(1, "templated");
  auto unresolved = trace(bare, "op-unresolved");
  EXPECT_FALSE(unresolved.first);
  EXPECT_EQ(unresolved.second, refused(""));

  // A binding that holds the template text names no host.
  store_secret(binding, "{{jaegerUrl}}");
  q["connection"] = Json{{"endpoint", url(Host::Saved)}, {"headers", Json::array()}};
  auto as_written = trace(q, "op-as-written");
  EXPECT_FALSE(as_written.first);
  EXPECT_EQ(as_written.second, refused(url(Host::Saved)));

  EXPECT_EQ(saved_.request_count(), 1u);
  EXPECT_EQ(moved_.request_count(), 0u);
}

}  // namespace
}  // namespace yorl::observability::test
