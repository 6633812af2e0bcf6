#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yorl::support {

// Lowercase hexadecimal, two digits a byte, high nibble first. Revisions, content ids,
// stable import ids and trace ids are stored and compared in exactly this form.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

}  // namespace yorl::support
