#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::support {

// Standard base64 (RFC 4648 alphabet) with "=" fill to a multiple of four characters.
//
// Decoding is strict and canonical: the length must be a multiple of four, fill may only
// close the text, and the unused bits of the last character must be zero, so every byte
// string has exactly one accepted text form.

std::size_t base64_encoded_size(std::size_t byte_count);
// Writes exactly base64_encoded_size(bytes.size()) characters to out.
void base64_encode_to(std::span<const std::uint8_t> bytes, char* out);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The decoded length of a well-formed text, or nothing when its length or fill is wrong.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
// Decodes into out (room for base64_decoded_size(text) bytes); false when the text is not
// canonical base64. out may hold partial output after a failure.
bool base64_decode_to(std::string_view text, std::uint8_t* out);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace yorl::support
