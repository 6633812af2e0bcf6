#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yorl::support {

// An unsigned 64-bit decimal number as headers and cursors carry it: ASCII digits only, one
// optional leading "+", not empty, no overflow. Nothing else (no sign, space or base prefix).
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace yorl::support
