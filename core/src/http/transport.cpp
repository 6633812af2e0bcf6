/*
 * Holds stateless checks and translations around an HTTP exchange. Before sending, a URL text is
 * parsed and narrowed to plain HTTP or HTTPS, and methods and header fields are tested byte by
 * byte. Afterwards a transfer error becomes one sentence for the user, the headers yield the
 * body's media type and charset, and a status code yields its phrase. No function here depends on
 * another having run first, and refusals come back as values.
 */
#include "http/transport.h"
#include "yorl/base/ascii.h"

#include <algorithm>

namespace yorl::http {

namespace {

using base::ascii_iequals;
using base::ascii_lower;
using base::trim_ascii;

}  // namespace

// Parses first and judges the parsed parts, so the checks see the same scheme, host and
// credentials that the returned URL carries. The order decides which message the user gets: an FTP
// URL with a password is told about its scheme, not about the Auth tab.
std::expected<support::Url, std::string> http_url(std::string_view text) {
  auto parsed = support::parse_url(text);
  if (!parsed) return std::unexpected(std::string("Enter a valid HTTP or HTTPS URL."));
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
    return std::unexpected(std::string("Only HTTP and HTTPS URLs are supported."));
  // A user name alone or a password alone is enough to refuse the URL.
  if (!parsed->username.empty() || !parsed->password.empty())
    return std::unexpected(std::string("Use the Auth tab for credentials instead of putting them in the URL."));
  return std::move(*parsed);
}

// Errors without a case of their own, such as send_failed and stopped, share the general sentence.
// Because of the default branch, a new TransferError value also lands there without a compiler
// warning.
std::string request_error(TransferError error) {
  switch (error) {
    case TransferError::timed_out:
      return "Request timed out.";
    case TransferError::connect_failed:
      return "Connection failed. Check the host, network and TLS certificate.";
    case TransferError::cancelled:
      return "Request cancelled.";
    default:
      return "Could not send the HTTP request.";
  }
}

// By this stage a connection exists, so connect_failed has no sentence of its own and would fall
// to the general one.
std::string body_error(TransferError error) {
  switch (error) {
    case TransferError::timed_out:
      return "Request timed out.";
    case TransferError::cancelled:
      return "Request cancelled.";
    default:
      return "Could not read the response body.";
  }
}

// Reads only the first Content-Type header, whatever the case of its name. As an example,
// Text/HTML; Charset="UTF-8" gives the media type text/html and the charset utf-8. Fields the
// header does not supply keep the defaults of ContentMetadata.
content::ContentMetadata content_metadata(const HeaderList& headers) {
  content::ContentMetadata metadata;
  const auto found = std::find_if(headers.begin(), headers.end(),
                                  [](const HeaderPair& header) { return ascii_iequals(header.first, "content-type"); });
  if (found == headers.end()) return metadata;
  std::string_view value = found->second;
  const std::size_t semicolon = value.find(';');
  // Without a semicolon the position is npos, and substr then takes the whole value, so a bare
  // media type needs no separate branch.
  const std::string media_type = ascii_lower(trim_ascii(value.substr(0, semicolon)));
  if (!media_type.empty()) metadata.media_type = media_type;
  if (semicolon == std::string_view::npos) return metadata;

  std::string_view rest = value.substr(semicolon + 1);
  // Walks the parameters one semicolon at a time. The split does not look at quotes, so a
  // semicolon inside a quoted value also ends that parameter. A piece without an equals sign is
  // passed over.
  while (true) {
    const std::size_t next = rest.find(';');
    const std::string_view parameter = rest.substr(0, next);
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && ascii_iequals(trim_ascii(parameter.substr(0, equals)), "charset")) {
      std::string_view charset = trim_ascii(parameter.substr(equals + 1));
      while (!charset.empty() && charset.front() == '"') charset.remove_prefix(1);
      while (!charset.empty() && charset.back() == '"') charset.remove_suffix(1);
      // The first charset that is not empty wins. One that is empty once its quotes are removed
      // does not end the search, so a later charset parameter can still supply the value.
      if (!charset.empty()) {
        metadata.charset = ascii_lower(charset);
        break;
      }
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return metadata;
}

// Needs at least one character, since all_of alone would accept an empty text. Letters are tested
// by range rather than with isalpha, which keeps the result independent of the locale.
bool valid_http_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// An empty value passes, because all_of is true for an empty range. Carriage return and line feed
// are refused, so a value cannot end its header line early and start another.
bool valid_header_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test; the cast
    // lets UTF-8 text through.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

// The returned views point at string literals, so they stay valid for the whole run. Codes not
// listed, such as 306 or 299, give an empty view.
std::string_view status_text(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace yorl::http
