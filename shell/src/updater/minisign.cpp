/*
 * Reads minisign public keys and signature files and checks Ed25519 signatures through OpenSSL.
 * The parsers turn text into a MinisignKey and a MinisignSignature. With those, a caller either
 * gives verify the complete bytes, or feeds a Blake2b512 chunk by chunk and gives its digest to
 * verify_prehashed. Both paths end in verify_message, which checks the signature over the content
 * and then the one over the trusted comment. Failures come back as text for the caller.
 */
#include "updater/minisign.h"

#include "yorl/base/expected.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace yorl::shell::updater {

namespace {

// Gives -1 for "=" too, so padding in a place where decode_base64 does not expect it is refused
// like any foreign character.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Blank lines at the end are dropped but those in between are kept, because the parsers count
// lines and address them by position. The views point into `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// False means either a mismatch or a failure inside OpenSSL; neither may pass as verified.
bool ed25519_verify(const MinisignKey& key, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so no digest is named here, and the message has to be given
  // whole in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative value, so only exactly 1 counts as
  // success.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

// Strict decoding: line breaks and spaces are refused and padding is required. Empty text decodes
// to an empty string.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("base64 text has a length that is not a multiple of 4"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // Padding is accepted only in the last two places of the final group of four.
      if (c == '=' && last && i >= 2) {
        values[i] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::unexpected(std::string("base64 text has data after its padding"));
      values[i] = base64_value(c);
      if (values[i] < 0) return std::unexpected(std::string("base64 text holds a character outside the alphabet"));
    }
    // Four values of 6 bits make 24 bits, or three bytes, less one for each padding sign. "TWE="
    // gives 19, 22, 4 and 0, together 0x4D6100; with one padding sign the last byte is dropped and
    // "Ma" remains.
    const unsigned triple =
        (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) | unsigned(values[3]);
    out.push_back(static_cast<char>((triple >> 16) & 0xff));
    if (padding < 2) out.push_back(static_cast<char>((triple >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(triple & 0xff));
  }
  return out;
}

// Takes either the base64 of a whole two-line key file or just the key line. The two cannot be
// confused: a key line decodes to bytes that start with "Ed", not with the comment text.
std::expected<MinisignKey, std::string> parse_public_key(std::string_view configured) {
  std::string key_line(configured);
  if (auto decoded = decode_base64(configured); decoded && decoded->starts_with("untrusted comment:")) {
    const auto lines = lines_of(*decoded);
    if (lines.size() != 2) return std::unexpected(std::string("the public key file is not two lines"));
    key_line = std::string(lines[1]);
  }
  const auto raw = decode_base64(trim_line_end(key_line));
  if (!raw) return std::unexpected("the public key is not base64: " + raw.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the copies below rely on this size.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
  }
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

// Expects the text of the signature file itself, with any outer base64 already removed. Its four
// lines are a comment, the signature, the trusted comment and the signature over that comment.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  const auto first = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!first || first->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
  MinisignSignature signature;
  // "ED" marks a signature over the BLAKE2b-512 digest of the content, "Ed" one over the content
  // itself.
  if (first->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (first->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  std::copy_n(first->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(first->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(std::string("the trusted comment signature is malformed"));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

namespace {

// The first signature over `message` (the bytes, or their digest), then the trusted
// comment's signature over the first signature and the comment.
std::expected<void, std::string> verify_message(const MinisignKey& key, const MinisignSignature& signature,
                                                std::span<const std::uint8_t> message) {
  // The id only tells which key was meant and gives a clearer message; the proof is the check that
  // follows.
  if (signature.key_id != key.key_id) return std::unexpected(std::string("the signature was made by another key"));
  if (!ed25519_verify(key, message, signature.signature)) {
    return std::unexpected(std::string("the signature does not match the download"));
  }
  return verify_trusted_comment(key, signature);
}

}  // namespace

// The signed message is the 64 signature bytes followed by the comment without its prefix, which
// ties the comment to this one signature: a comment taken from another file does not verify. The
// key id is tested here as well because this can be called without verify_message.
std::expected<void, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) return std::unexpected(std::string("the signature was made by another key"));
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, global, signature.global_signature)) {
    return std::unexpected(std::string("the trusted comment signature does not match"));
  }
  return {};
}

std::expected<void, std::string> verify(const MinisignKey& key, const MinisignSignature& signature,
                                        std::span<const std::uint8_t> bytes) {
  if (!signature.prehashed) return verify_message(key, signature, bytes);
  Blake2b512 hasher;
  hasher.update(bytes);
  return verify_prehashed(key, signature, YORL_TRY(hasher.finish()));
}

std::expected<void, std::string> verify_prehashed(const MinisignKey& key, const MinisignSignature& signature,
                                                  const std::array<std::uint8_t, 64>& digest) {
  // A signature over the content itself cannot be checked from a digest; such a download has to go
  // through verify with all its bytes.
  if (!signature.prehashed) return std::unexpected(std::string("the signature is not over a digest"));
  return verify_message(key, signature, digest);
}

// A constructor cannot return an error, so `usable_` remembers a failure until finish reports it.
Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
  usable_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_blake2b512(), nullptr) == 1;
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(context_); }

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
  // Once a step fails, later chunks are ignored, so a digest that lacks a chunk is never handed
  // out.
  if (usable_ && !bytes.empty()) usable_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1;
}

std::expected<std::array<std::uint8_t, 64>, std::string> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  const bool done = usable_ && EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == digest.size();
  // The context is spent after one finish: a second call returns the error, and further updates do
  // nothing.
  usable_ = false;
  if (!done) return std::unexpected(std::string("BLAKE2b-512 is unavailable"));
  return digest;
}

}  // namespace yorl::shell::updater
