#pragma once

// Which network addresses an import may not reach from a public root, and the reading of
// numeric address texts the proxy rule and the import client share.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::importing {

// An address text ("10.1.2.3", "::1", "[::1]") as its family and bytes.
struct NumericAddress {
  int family = 0;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<NumericAddress> numeric_address(std::string_view text);

// Whether `address` lies in `network`/`bits`; without a valid prefix length, whether they are equal.
bool in_network(const NumericAddress& address, const NumericAddress& network, int bits);

// The socket address of a numeric host text and port; false when the text is not an address.
bool numeric_socket_address(const std::string& numeric, std::uint16_t port, sockaddr_storage& out);

// Loopback, private, shared, link-local, multicast, unspecified and reserved addresses
// (IPv4-mapped and NAT64 IPv6 addresses by the IPv4 address they carry).
bool is_restricted_address(const sockaddr* address);
// The same for a numeric address text ("127.0.0.1", "::1"); false when it is not one.
bool is_restricted_address(const std::string& numeric);

// The numeric address text and port as a socket address, judged by `rule`; false when the
// text is not an address.
template <typename Rule>
bool numeric_restricted(const std::string& numeric, std::uint16_t port, const Rule& rule) {
  sockaddr_storage address{};
  return numeric_socket_address(numeric, port, address) && rule(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace yorl::importing
