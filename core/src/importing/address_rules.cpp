/*
 * Turns numeric address texts into bytes or socket addresses and decides whether an address falls
 * in a restricted range. Texts are read by inet_pton, first as IPv4 and then as IPv6, so no name
 * is ever looked up. The socket address check passes the address to an IPv4 or IPv6 range test,
 * and the text overload converts its input and ends in that same check. The IPv6 test hands
 * embedded IPv4 addresses back to the IPv4 one, so both forms get the same answer.
 */
#include "importing/address_rules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace yorl::importing {

namespace {

bool restricted_v4(std::uint32_t host) {
  const auto in = [host](std::uint32_t net, int bits) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate answer for a zero prefix.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (host & mask) == net;
  };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0x64400000, 10) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xE0000000, 4) || in(0xF0000000, 4);
}

bool restricted_v6(const std::uint8_t* a) {
  static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const std::uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kNat64, 12) == 0) {
    return restricted_v4(std::uint32_t{a[12]} << 24 | std::uint32_t{a[13]} << 16 | std::uint32_t{a[14]} << 8 | a[15]);
  }
  bool zero_prefix = true;
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (zero_prefix && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  if ((a[0] & 0xFE) == 0xFC) return true;                      // unique local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;      // link-local fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return true;      // site-local fec0::/10
  return a[0] == 0xFF;                                         // multicast
}

}  // namespace

std::optional<NumericAddress> numeric_address(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  NumericAddress address;
  if (::inet_pton(AF_INET, owned.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (::inet_pton(AF_INET6, owned.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

// Compares the whole bytes first, then the remaining bits. With a prefix of 12, one byte is
// compared in full and the next under the mask 0xF0.
bool in_network(const NumericAddress& address, const NumericAddress& network, int bits) {
  if (address.family != network.family) return false;
  const int width = address.family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > width) bits = width;
  const int whole = bits / 8;
  if (std::memcmp(address.bytes.data(), network.bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
  // Must return before the byte at index whole is read: for a 128-bit prefix that index is 16, one
  // past the array.
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
  return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

bool numeric_socket_address(const std::string& numeric, std::uint16_t port, sockaddr_storage& out) {
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return true;
  }
  out = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return true;
  }
  return false;
}

bool is_restricted_address(const sockaddr* address) {
  // A missing address, like a family other than IPv4 and IPv6 below, counts as restricted.
  if (address == nullptr) return true;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return restricted_v4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return restricted_v6(v6->sin6_addr.s6_addr);
  }
  return true;
}

bool is_restricted_address(const std::string& numeric) {
  // The lambda picks the sockaddr overload; the bare function name is ambiguous as a template
  // argument.
  return numeric_restricted(numeric, 0, [](const sockaddr* address) { return is_restricted_address(address); });
}

}  // namespace yorl::importing
