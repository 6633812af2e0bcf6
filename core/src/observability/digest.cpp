/*
 * Wraps an OpenSSL digest context so that the first failure sticks: later updates do nothing and
 * `finish` answers none.
 */
#include "observability/digest.h"

#include "support/hex.h"

#include <span>

namespace yorl::observability {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) failed_ = true;
}

// Freeing a null context is allowed, so a failed allocation needs no case of its own.
Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (!failed_ && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) failed_ = true;
}

void Sha256::update(const Digest& digest) {
  update(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<Digest> Sha256::finish() {
  Digest out{};
  unsigned int length = 0;
  // Finalising ends the context's use, so call `finish` once and add no bytes afterwards.
  if (failed_ || EVP_DigestFinal_ex(context_, out.data(), &length) != 1 || length != out.size()) return std::nullopt;
  return out;
}

std::optional<Digest> sha256(std::string_view bytes) {
  Sha256 state;
  state.update(bytes);
  return state.finish();
}

std::string hex(const Digest& digest) { return support::hex_encode(std::span<const std::uint8_t>(digest)); }

}  // namespace yorl::observability
