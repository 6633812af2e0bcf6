#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::support {

// A parsed URL in the WHATWG form browsers and Node use: every part is held already serialised
// (percent-encoded, host in ASCII), so href() is their plain concatenation and parsing href()
// again gives the same record.
struct Url {
  std::string scheme;    // lowercase, without ':'
  std::string username;  // as serialised (percent-encoded)
  std::string password;  // as serialised
  // Serialised host: ASCII domain (lowercase, punycode), dotted IPv4, or "[v6]"; "" for file:///.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when none or equal to the scheme's default
  std::string path;                   // serialised path: "/a/b" for hierarchical, the opaque text otherwise
  bool opaque_path = false;
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  bool is_special() const;
  std::optional<std::uint16_t> default_port() const;  // 80/443/… for special schemes
  std::uint16_t effective_port() const;               // port, else default, else 0
  std::string href() const;                           // the full serialisation
  std::string origin() const;                         // "scheme://host[:port]" for http(s)/ws(s)/ftp, else "null"
  std::string host_with_port() const;                 // host[:port]
  std::string path_and_query() const;                 // path + ("?" + query)
};

// Parses input (leading and trailing C0 controls and spaces are ignored, tabs and newlines
// removed), relative to base when given. Fails with a short English sentence ("Invalid URL: …")
// naming the problem. Work is linear in the input's length.
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// Every "%XX" escape with two hex digits decoded to its byte; anything else kept as written.
std::string percent_decode(std::string_view text);

// Appends `byte` as "%XX", upper-case hexadecimal as URLs write it.
void append_percent_encoded(std::string& out, unsigned char byte);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none for every other scheme (file too).
std::optional<std::uint16_t> default_port_for(std::string_view scheme);

}  // namespace yorl::support
