#include "support/url.h"

namespace yorl::support {

std::optional<std::uint16_t> default_port_for(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> Url::default_port() const { return default_port_for(scheme); }

std::uint16_t Url::effective_port() const {
  if (port) return *port;
  return default_port().value_or(0);
}

std::string Url::host_with_port() const {
  std::string out = host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::path_and_query() const {
  std::string out = path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::origin() const {
  if (!host || !default_port_for(scheme)) return "null";
  return scheme + "://" + host_with_port();
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_with_port();
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view, const Url*) {
  return std::unexpected(std::string("Invalid URL: the parser is not complete yet."));
}

}  // namespace yorl::support
