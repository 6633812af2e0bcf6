#pragma once

// Where an integration's credentials may go. The integration file that names the endpoint is
// project content: a pulled commit or anyone who writes the folder may change it. The secrets
// are the user's own. So each credential is bound to the endpoints it was saved for: beside its
// secret the secure store keeps them, under the credential's reference followed by "/endpoint"
// (`credential_endpoint_reference`), written by the interface when the user saves the
// integration, which adds the endpoint it is saved for to those saved before. A lookup uses the
// credential only while one of them holds.
//
// The stored form is a JSON array of the endpoints. A binding stored when a credential held one
// endpoint at a time is that endpoint as text, and reads as a set of one.
//
// An endpoint free of variable templates is compared with the bound endpoint as text: both are
// the descriptor's normalised form, which the interface stores on save. A connection that the
// interface compiled must go there too: its URL, without the query an authentication may add
// and without trailing slashes, must serialise to the bound endpoint. An endpoint with
// templates goes wherever the user's variables send it, so the interface binds it to the
// connection base it resolved to on save; a lookup then needs a connection, and that
// connection's base must be the bound one. A binding holding the template text itself names
// no host and holds for no connection.

#include "observability/domain.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability {

// The endpoints a credential's binding holds, from its stored text: the texts of a JSON array
// (one that is not an array of texts holds none), or the text itself as a set of one.
std::vector<std::string> bound_endpoints(std::string_view stored);

// Whether credentials bound to the endpoints `bound` may serve a lookup with this validated
// configuration and, when the interface sent one, this connection. False when the configuration
// names no endpoint as text.
bool endpoint_binding_holds(const std::vector<std::string>& bound, const Json& config,
                            const std::optional<TraceConnection>& connection);

// Where a lookup with this configuration and connection sends the credentials, as a refusal
// names it: the base of the connection the interface compiled, or without one the endpoint as
// the configuration writes it (a template itself names no host). None when neither says.
std::optional<std::string> binding_destination(const Json& config, const std::optional<TraceConnection>& connection);

}  // namespace yorl::observability
