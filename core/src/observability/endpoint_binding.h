#pragma once

// Where an integration's credentials may go. The integration file that names the endpoint is
// project content: a pulled commit or anyone who writes the folder may change it. The secrets
// are the user's own. So each credential is bound to the endpoint it was saved for: beside its
// secret the secure store keeps that endpoint, under the credential's reference followed by
// "/endpoint" (`credential_endpoint_reference`), written by the interface when the user saves
// the integration. A lookup uses the credential only while the binding holds.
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

namespace yorl::observability {

// Whether credentials bound to `bound` may serve a lookup with this validated configuration
// and, when the interface sent one, this connection. False when the configuration names no
// endpoint as text.
bool endpoint_binding_holds(std::string_view bound, const Json& config,
                            const std::optional<TraceConnection>& connection);

// Where a lookup with this configuration and connection sends the credentials, as a refusal
// names it: the endpoint as the configuration writes it, or for one with variables the base of
// the connection the interface resolved it to (the template itself names no host). None when
// neither says.
std::optional<std::string> binding_destination(const Json& config, const std::optional<TraceConnection>& connection);

}  // namespace yorl::observability
