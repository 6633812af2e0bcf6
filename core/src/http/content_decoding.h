#pragma once

// Decoding of the content codings the client asks for: gzip, deflate and br. Decoders are
// streaming and bounded: each call writes at most the output room it is given, so a small
// compressed body that expands enormously is handed on piece by piece and never held whole.

#include "http/transfer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace yorl::http {

// What the client sends as Accept-Encoding when the request names none itself.
inline constexpr const char* kAcceptEncoding = "gzip, deflate, br";

enum class ContentCoding { gzip, deflate, br };

// The coding to undo for a response with these headers: exactly one coding among gzip
// (or x-gzip), deflate and br, "identity" entries aside. Anything else (no coding, several,
// or one the client does not know) is handed on as it came, with its headers.
std::optional<ContentCoding> decodable_coding(const HeaderList& headers);

class ContentDecoder {
 public:
  static std::unique_ptr<ContentDecoder> create(ContentCoding coding);
  virtual ~ContentDecoder() = default;

  // Decodes from the front of `input` (which is advanced past what was used) into `output`
  // and answers how many bytes were written; nothing when the data is not valid. A call
  // that writes 0 bytes has used all the input it was given.
  virtual std::optional<std::size_t> decode(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output) = 0;
  // At the end of the body: true when the stream was complete (or no byte came at all).
  virtual bool complete() const = 0;
};

}  // namespace yorl::http
