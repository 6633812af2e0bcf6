#pragma once

// The small rules between a request record and the HTTP client: which URLs may be sent, how
// a failed exchange is told to the user, what a response's Content-Type says about its body,
// and which methods and header fields can go on the wire at all.

#include "content/contracts.h"
#include "http/transfer.h"
#include "support/url.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace yorl::http {

// The URL as it will be sent: a WHATWG URL with the scheme http or https and a host, and
// without credentials (those belong in the Auth tab).
std::expected<support::Url, std::string> http_url(std::string_view text);

// The sentence for an exchange that failed before its response head arrived.
std::string request_error(TransferError error);
// The sentence for an exchange that failed while its body was being read.
std::string body_error(TransferError error);

// The media type and charset of the first Content-Type header, lower-cased.
content::ContentMetadata content_metadata(const HeaderList& headers);

// An HTTP token (RFC 9110): what a method and a header name must be.
bool valid_http_token(std::string_view text);
// Tab, space, visible ASCII and the bytes 0x80 to 0xFF.
bool valid_header_value(std::string_view text);

// The standard reason phrase of a status code, "" for a code without one.
std::string_view status_text(std::uint16_t status);

}  // namespace yorl::http
