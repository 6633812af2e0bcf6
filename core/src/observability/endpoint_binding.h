#pragma once

// Where an integration's credentials may go. The integration file that names the endpoint is
// project content: a pulled commit or anyone who writes the folder may change it. The secrets
// are the user's own. So each credential is bound to the endpoint it was saved for: beside its
// secret the secure store keeps that endpoint, under the credential's reference followed by
// "/endpoint" (`credential_endpoint_reference`), written by the interface when the user saves
// the integration. A lookup uses the credential only while the binding holds.
//
// The bound endpoint is compared with the endpoint of the validated configuration as text:
// both are the descriptor's normalised form, which the interface stores on save. A connection
// that the interface compiled must go there too: with an endpoint free of variable templates,
// the connection's URL, without the query an authentication may add and without trailing
// slashes, must serialise to the bound endpoint. An endpoint with templates is resolved by the
// interface from the user's variables, which this side cannot see; only its written form is
// compared then.

#include "observability/domain.h"

#include <optional>
#include <string_view>

namespace yorl::observability {

// Whether credentials bound to `bound` may serve a lookup with this validated configuration
// and, when the interface sent one, this connection. False when the configuration names no
// endpoint as text.
bool endpoint_binding_holds(std::string_view bound, const Json& config,
                            const std::optional<TraceConnection>& connection);

}  // namespace yorl::observability
