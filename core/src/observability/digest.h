#pragma once

// SHA-256 as trace lookups use it: the lookup key grows over several inputs, and a trace's
// digest is taken over its compact JSON handed over chunk by chunk, never as one text.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::observability {

using Digest = std::array<std::uint8_t, 32>;

// A running SHA-256 state; a failure of the library shows only in `finish`.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  void update(const Digest& digest);
  std::optional<Digest> finish();

 private:
  EVP_MD_CTX* context_;
  bool failed_ = false;
};

std::optional<Digest> sha256(std::string_view bytes);
// 64 lowercase hexadecimal digits.
std::string hex(const Digest& digest);

}  // namespace yorl::observability
