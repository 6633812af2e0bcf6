#pragma once
// The records that the parent and the jq helper exchange: a tag byte, a 64-bit little-endian
// length and that many bytes. Header-only and free of I/O, so that the helper (which links
// nothing of the core) and the parent share one framing, and a fuzz target can drive it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::content::query {

inline constexpr std::size_t kJqFrameHeaderBytes = 9;

inline std::string jq_frame_header(char tag, std::uint64_t length) {
  std::string header(kJqFrameHeaderBytes, '\0');
  header[0] = tag;
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return header;
}

// The length field of a header (at least kJqFrameHeaderBytes bytes).
inline std::uint64_t jq_frame_length(std::string_view header) {
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
  return length;
}

struct JqRecord {
  char tag = 0;
  std::string payload;
};

// Takes the first whole record off the front of `pending`; nothing while the record is
// still incomplete. A length past what has arrived is incomplete however large it is.
inline std::optional<JqRecord> take_jq_record(std::string& pending) {
  if (pending.size() < kJqFrameHeaderBytes) return std::nullopt;
  const std::uint64_t length = jq_frame_length(pending);
  if (length > pending.size() - kJqFrameHeaderBytes) return std::nullopt;
  JqRecord record{pending[0], pending.substr(kJqFrameHeaderBytes, static_cast<std::size_t>(length))};
  pending.erase(0, kJqFrameHeaderBytes + static_cast<std::size_t>(length));
  return record;
}

}  // namespace yorl::content::query
