/*
 * Exercises the secret side of the local store, from writing and reading a secret through to how
 * its row is sealed. The tests call the store's methods for behaviour and use the store's own
 * SQLite connection to inspect or alter rows between a write and a read. Each value is sealed
 * under a context made from its reference, so a row that was changed or moved must answer with an
 * error sentence, not with a value. The last test opens a row by hand to show which derived key
 * sealed it.
 */
#include "persistence/records/associated_data.h"
#include "persistence/store_fixture.h"
#include "security/secret_reference.h"

namespace yorl::persistence::test {
namespace {

using SecureStore = StoreFixture;

TEST_F(SecureStore, StoresReadsAndDeletesSecrets) {
  auto store = open_ok();
  // Absence is a successful answer that holds nullopt, so value() does not throw here.
  EXPECT_EQ(store.get_secret("yorl/ws/auth/p/password").value(), std::nullopt);
  EXPECT_FALSE(store.secret_exists("yorl/ws/auth/p/password").value());
  ASSERT_TRUE(store.set_secret("yorl/ws/auth/p/password", "hunter2 \xe2\x9c\x93"));
  EXPECT_EQ(store.get_secret("yorl/ws/auth/p/password").value(), "hunter2 \xe2\x9c\x93");
  EXPECT_TRUE(store.secret_exists("yorl/ws/auth/p/password").value());
  // The bare prefix, with nothing after the slash, is still an accepted reference.
  ASSERT_TRUE(store.set_secret("yorl/", "shortest reference"));
  EXPECT_EQ(store.get_secret("yorl/").value(), "shortest reference");

  // An empty value removes the secret; on an absent one it stores nothing.
  ASSERT_TRUE(store.set_secret("yorl/ws/auth/p/password", ""));
  EXPECT_EQ(store.get_secret("yorl/ws/auth/p/password").value(), std::nullopt);
  EXPECT_FALSE(store.secret_exists("yorl/ws/auth/p/password").value());
  ASSERT_TRUE(store.set_secret("yorl/never", ""));
  // Deleting a reference that has no row succeeds, so a caller need not probe for it first.
  ASSERT_TRUE(store.delete_secret("yorl/never"));
  ASSERT_TRUE(store.delete_secret("yorl/"));
  // Zero, because the empty value removed the password row and delete_secret removed "yorl/".
  EXPECT_EQ(scalar(store.connection(), "SELECT count(*) FROM secret_values"), 0);

  // Secrets survive reopening: the key file gives the same secrets cipher.
  ASSERT_TRUE(store.set_secret("yorl/ws/token", "t"));
  auto reopened = open_ok();
  EXPECT_EQ(reopened.get_secret("yorl/ws/token").value(), "t");
}

TEST_F(SecureStore, EveryOperationChecksTheReferenceFirst) {
  auto store = open_ok();
  // The long case is 5 + 508 = 513 bytes. The last one is well formed but reserved, so it has a
  // sentence of its own.
  const std::pair<std::string, const char*> cases[] = {
      {"yorl", "Invalid secure reference"},
      {"YORL/x", "Invalid secure reference"},
      {"yorl/" + std::string(508, 'a'), "Invalid secure reference"},
      {"yorl/a b", "Invalid secure reference"},
      {"yorl/a.b", "Invalid secure reference"},
      {"yorl/a/../b", "Invalid secure reference"},
      {"yorl/\xc3\xa9", "Invalid secure reference"},
      {"yorl/local-storage/master-key-v1", "Internal encryption keys are not accessible as credentials"},
  };
  for (const auto& [reference, message] : cases) {
    EXPECT_EQ(store.get_secret(reference).error(), message) << reference;
    EXPECT_EQ(store.set_secret(reference, "v").error(), message) << reference;
    // An empty value means removal, and that path must refuse a bad reference as well.
    EXPECT_EQ(store.set_secret(reference, "").error(), message) << reference;
    EXPECT_EQ(store.delete_secret(reference).error(), message) << reference;
    EXPECT_EQ(store.secret_exists(reference).error(), message) << reference;
  }
  EXPECT_EQ(scalar(store.connection(), "SELECT count(*) FROM secret_values"), 0);
}

TEST_F(SecureStore, EachStoreSealsAnewAndKeepsTheFirstCreationTime) {
  auto store = open_ok();
  auto& db = store.connection();
  ASSERT_TRUE(store.set_secret("yorl/ws/k", "same"));
  // Kept to compare with a second write of the same text: a fresh nonce must change the ciphertext
  // too, so equal secrets do not show as equal rows.
  const auto nonce = blob(db, "SELECT nonce FROM secret_values");
  const auto ciphertext = blob(db, "SELECT ciphertext FROM secret_values");
  EXPECT_EQ(nonce.size(), 12u);
  EXPECT_EQ(scalar(db, "SELECT crypto_version FROM secret_values"), 1);
  // Backdating both times makes the next write's effect visible without sleeping; otherwise both
  // writes could fall within the same second.
  db.exec("UPDATE secret_values SET created_at='2000-01-01 00:00:00', updated_at='2000-01-01 00:00:00'");

  ASSERT_TRUE(store.set_secret("yorl/ws/k", "same"));
  EXPECT_NE(blob(db, "SELECT nonce FROM secret_values"), nonce);
  EXPECT_NE(blob(db, "SELECT ciphertext FROM secret_values"), ciphertext);
  EXPECT_EQ(scalar(db, "SELECT created_at='2000-01-01 00:00:00' FROM secret_values"), 1);
  EXPECT_EQ(scalar(db, "SELECT updated_at>'2000-01-01 00:00:00' FROM secret_values"), 1);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM secret_values"), 1);
}

TEST_F(SecureStore, RefusesRowsThatDoNotOpen) {
  auto store = open_ok();
  auto& db = store.connection();
  ASSERT_TRUE(store.set_secret("yorl/a", "value-a"));

  // An unknown version blocks reading, yet secret_exists still answers true because it does not
  // need to open the value.
  db.exec("UPDATE secret_values SET crypto_version=2");
  EXPECT_EQ(store.get_secret("yorl/a").error(), "Invalid encrypted local data");
  EXPECT_TRUE(store.secret_exists("yorl/a").value());
  // The version goes back to 1, so the nonce, cut from 12 to 11 bytes, is the sole fault left.
  db.exec("UPDATE secret_values SET crypto_version=1, nonce=substr(nonce,1,11)");
  EXPECT_EQ(store.get_secret("yorl/a").error(), "Invalid encrypted local data");

  // A sealed value copied to another reference does not open there.
  ASSERT_TRUE(store.set_secret("yorl/a", "value-a"));
  // The copy has a valid version and nonce length, so it fails at decryption, with a different
  // sentence from the malformed rows above.
  db.exec(
      "INSERT INTO secret_values(reference,ciphertext,nonce,crypto_version) SELECT 'yorl/b',ciphertext,nonce,"
      "crypto_version FROM secret_values WHERE reference='yorl/a'");
  EXPECT_EQ(store.get_secret("yorl/b").error(), "Cannot decrypt local data; the value or its context was changed");

  // Bytes that are not UTF-8 under a valid seal.
  const auto sealed = store.secrets_cipher().seal(std::string_view("\xff\xfe"), secret_context("yorl/c")).value();
  SQLite::Statement insert(db,
                           "INSERT INTO secret_values(reference,ciphertext,nonce,crypto_version) VALUES(?1,?2,?3,1)");
  insert.bind(1, "yorl/c");
  // Sealed with the store's own cipher and the right context, the row decrypts, and the check of
  // the text itself has to refuse it.
  insert.bind(2, sealed.ciphertext.data(), static_cast<int>(sealed.ciphertext.size()));
  insert.bind(3, sealed.nonce.data(), static_cast<int>(sealed.nonce.size()));
  insert.exec();
  EXPECT_EQ(store.get_secret("yorl/c").error(), "Invalid secret value");
}

TEST_F(SecureStore, SecretsAreSealedWithTheirOwnKey) {
  auto store = open_ok();
  ASSERT_TRUE(store.set_secret("yorl/a", "v"));
  // The key file's text derives the key; the database key does not open secrets.
  std::ifstream in(key);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto root = support::base64_decode(text).value();
  // Both ciphers come from the same root and differ just in the info label given to derive_key.
  const auto secrets =
      security::LocalCipher::from_key(security::derive_key(root, security::kSecretsKeyInfo).value()).value();
  const auto database =
      security::LocalCipher::from_key(security::derive_key(root, security::kDatabaseKeyInfo).value()).value();
  auto& db = store.connection();
  const auto nonce = blob(db, "SELECT nonce FROM secret_values");
  const auto ciphertext = blob(db, "SELECT ciphertext FROM secret_values");
  EXPECT_EQ(security::as_text(secrets.open_sealed(1, nonce, ciphertext, secret_context("yorl/a")).value()), "v");
  // Nonce, ciphertext and context are the same as in the line above, so the key alone explains the
  // failure.
  EXPECT_FALSE(database.open_sealed(1, nonce, ciphertext, secret_context("yorl/a")));
}

}  // namespace
}  // namespace yorl::persistence::test
