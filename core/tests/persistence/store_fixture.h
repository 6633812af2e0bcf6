/*
 * Gives each persistence test a temporary folder with its own database, key file and fake
 * keychain. Tests open the real store through open or open_ok, or prepare a file first with
 * migrated_file and write_key_text and then open it. Because the key text is a known constant,
 * cipher_for can build the same ciphers outside the store, and tests can write or check encrypted
 * rows by hand.
 */
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "common/temp_dir.h"
#include "persistence/local_state_store.h"
#include "persistence/schema.h"
#include "security/fake_keychain.h"
#include "security/key_derivation.h"
#include "support/base64.h"
#include "support/hex.h"

namespace yorl::persistence::test {

namespace fs = std::filesystem;

// The base64 text of the root key 00 01 .. 1f.
inline constexpr std::string_view kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// An empty label gives a cipher on the root key itself; otherwise the key is derived from the root
// with that label.
inline security::LocalCipher cipher_for(std::string_view label) {
  const auto root = support::base64_decode(kKeyText).value();
  if (label.empty()) return security::LocalCipher::from_key(root).value();
  return security::LocalCipher::from_key(security::derive_key(root, label).value()).value();
}

// Hashes the raw bytes and answers 64 hex digits. A file that cannot be opened reads as empty, so
// it gives the hash of empty input.
inline std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  return support::hex_encode(std::string_view(reinterpret_cast<char*>(digest), length));
}

// One temporary application data folder with its database and key file paths.
struct StoreFixture : ::testing::Test {
  // Members are built in this order: both paths need dir, and keys needs the key path.
  yorl::testing::TempDir dir;
  fs::path database = dir / "local-state.sqlite3";
  fs::path key = dir / "root-key-v1";
  security::PlatformRootKeyStore keys{key, std::make_shared<testing::FakeKeychain>()};

  std::expected<LocalStateStore, std::string> open() { return LocalStateStore::open(database, keys); }
  LocalStateStore open_ok() {
    auto store = open();
    // On failure this logs the store's sentence first; value() below then throws and ends the
    // test.
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return std::move(store.value());
  }

  // A plain connection of the test's own, to arrange and inspect rows.
  SQLite::Database raw() { return SQLite::Database(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }

  void write_key_text() {
    std::ofstream(key) << kKeyText;
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  }

  // A file at version 5 with no rows and no key yet.
  void migrated_file() {
    // The ASSERTs leave just this helper, so the calling test continues after a failure. The
    // connection closes on return, before anything else opens the file.
    auto connection = open_connection(database, Synchronous::full);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(migrate(*connection));
  }

  static std::int64_t scalar(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    EXPECT_TRUE(query.executeStep()) << sql;
    return query.getColumn(0).getInt64();
  }

  // No row and a NULL column both come back as empty bytes. The data is copied because SQLite's
  // pointer does not outlive the statement.
  static security::Bytes blob(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    if (!query.executeStep() || query.getColumn(0).isNull()) return {};
    const auto* data = static_cast<const std::uint8_t*>(query.getColumn(0).getBlob());
    return security::Bytes(data, data + query.getColumn(0).getBytes());
  }

  // Texts take the parameters from ?1 on and the payload takes the next: {"ws", "r1"} fills ?1 and
  // ?2, the blob ?3.
  static void insert_blob(SQLite::Database& db, const std::string& sql, std::initializer_list<std::string> texts,
                          const security::Bytes& payload) {
    SQLite::Statement insert(db, sql);
    int index = 1;
    for (const auto& text : texts) insert.bind(index++, text);
    insert.bind(index, payload.data(), static_cast<int>(payload.size()));
    insert.exec();
  }
};

}  // namespace yorl::persistence::test
