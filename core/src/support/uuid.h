#pragma once

// 128-bit identifiers: random ones (version 4), time-ordered ones (version 7, whose first 48
// bits are the Unix time in milliseconds, so identifiers made later sort later), their
// 36-character lowercase hyphenated text and the usual text forms they are read from.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::support {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

  unsigned version() const { return bytes[6] >> 4; }
};

// A random identifier of version 4 (RFC 9562 variant). The random source is the operating
// system's through OpenSSL; should it ever fail the process ends, since an identifier that
// repeats would merge what must stay apart.
Uuid uuid_v4();

// A version 7 identifier for `at`: 48 bits of Unix milliseconds followed by random bits.
// Times before 1970 count as 1970.
Uuid uuid_v7(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lowercase.
std::string to_string(const Uuid& id);

// Reads the hyphenated form, the 32 digits without hyphens, either of them in braces, and the
// "urn:uuid:" form; hexadecimal digits in either case. Nothing for any other text.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace yorl::support
