/*
 * Holds fixed error texts as compile-time constants. The code that opens, reads and creates the
 * root key returns them as the error value of std::expected. Several distinct failures share one
 * text, and no text carries a path, an errno or key material.
 */
#pragma once

namespace yorl::security::messages {

// The sentences of the root key and the ciphers; callers pass them on unchanged.
inline constexpr const char* kCannotReadKey = "Cannot read the local encryption key";
inline constexpr const char* kCannotInspectKey = "Cannot inspect the local encryption key";
// Chosen when any group or other permission bit is set: 0640 & 0077 leaves 0040 and is refused,
// 0600 leaves 0 and passes.
inline constexpr const char* kUnsafeKeyPermissions = "The local encryption key has unsafe file permissions";
inline constexpr const char* kSecureStoreUnavailable = "Secure store is unavailable";
inline constexpr const char* kCannotReadSecureStore = "Cannot read from secure store";
inline constexpr const char* kCannotCreateKey = "Cannot create the local encryption key";
inline constexpr const char* kCannotSaveKey = "Cannot save the local encryption key";
// Chosen when no key is stored although the caller reports existing data, which a new key could
// not decrypt.
inline constexpr const char* kKeyMissing =
    "The local encryption key is missing. Restore the key before opening this database; no replacement key was "
    "created.";
inline constexpr const char* kCannotGenerateKey = "Cannot generate local encryption key";
// Covers both a wrong decoded length and text that is not canonical base64.
inline constexpr const char* kInvalidKey = "Invalid local encryption key";
inline constexpr const char* kCannotDeriveKey = "Cannot derive local encryption key";
inline constexpr const char* kCannotGenerateNonce = "Cannot generate local encryption nonce";
inline constexpr const char* kEncryptionFailed = "Local encryption failed";
inline constexpr const char* kInvalidEncryptedData = "Invalid encrypted local data";
inline constexpr const char* kCannotDecrypt = "Cannot decrypt local data; the value or its context was changed";

}  // namespace yorl::security::messages
