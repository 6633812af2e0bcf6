// The secure store: secret values sealed with the secrets cipher in `secret_values`.
#include <SQLiteCpp/SQLiteCpp.h>

#include "persistence/local_state_store.h"
#include "persistence/records/associated_data.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "security/secret_reference.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

namespace yorl::persistence {

std::expected<std::optional<std::string>, std::string> LocalStateStore::get_secret(std::string_view reference) {
  YORL_TRY(security::validate_secret_ref(reference));
  // Kept outside the lambda so that a failure to open the value keeps its own error, apart from
  // database errors. Until a row is found it holds only a default value, so found must be tested
  // first.
  std::expected<security::SecretBytes, std::string> plaintext;
  auto found = YORL_TRY(sql::call([&] {
    SQLite::Statement query(*connection_,
                            "SELECT crypto_version,nonce,ciphertext FROM secret_values WHERE reference=?1");
    query.bind(1, std::string(reference));
    if (!query.executeStep()) return false;
    // The blobs are views into the current row, so they must be opened before the query moves on
    // or is destroyed. The context has to be the one set_secret sealed with, built from the same
    // reference.
    plaintext = secrets_.open_sealed(query.getColumn(0).getInt64(), sql::blob_of(query.getColumn(1)),
                                     sql::blob_of(query.getColumn(2)), secret_context(reference));
    return true;
  }));
  // No row is a success with an empty optional, not an error.
  if (!found) return std::optional<std::string>{};
  const auto opened = YORL_TRY(std::move(plaintext));
  const std::string_view text = security::as_text(opened);
  if (!support::is_valid_utf8(text)) return std::unexpected<std::string>("Invalid secret value");
  return std::optional<std::string>(std::string(text));
}

std::expected<void, std::string> LocalStateStore::set_secret(std::string_view reference, std::string_view value) {
  YORL_TRY(security::validate_secret_ref(reference));
  // After this, secret_exists answers false for the reference.
  if (value.empty()) return delete_secret(reference);
  // Sealing comes before any SQL, so when it fails its error is returned and the stored row stays
  // as it was.
  auto sealed = YORL_TRY(secrets_.seal(value, secret_context(reference)));
  return sql::call([&] {
    // Ciphertext, nonce and version are replaced together, since get_secret needs all three from
    // the same sealing. created_at is not in the update list and keeps the time of the first
    // insert.
    SQLite::Statement upsert(*connection_,
                             "INSERT INTO secret_values(reference,ciphertext,nonce,crypto_version) "
                             "VALUES(?1,?2,?3,?4) ON CONFLICT(reference) DO UPDATE SET "
                             "ciphertext=excluded.ciphertext,nonce=excluded.nonce,"
                             "crypto_version=excluded.crypto_version,updated_at=CURRENT_TIMESTAMP");
    upsert.bind(1, std::string(reference));
    // SQLite reads these bytes in place, so sealed must live until exec has run; it is declared
    // outside the lambda and does.
    upsert.bindNoCopy(2, sealed.ciphertext.data(), static_cast<int>(sealed.ciphertext.size()));
    upsert.bindNoCopy(3, sealed.nonce.data(), static_cast<int>(sealed.nonce.size()));
    upsert.bind(4, sealed.crypto_version);
    upsert.exec();
  });
}

std::expected<void, std::string> LocalStateStore::delete_secret(std::string_view reference) {
  YORL_TRY(security::validate_secret_ref(reference));
  return sql::call([&] {
    SQLite::Statement remove(*connection_, "DELETE FROM secret_values WHERE reference=?1");
    remove.bind(1, std::string(reference));
    // The count of removed rows is ignored, so deleting a reference that has no row also succeeds.
    remove.exec();
  });
}

std::expected<bool, std::string> LocalStateStore::secret_exists(std::string_view reference) {
  YORL_TRY(security::validate_secret_ref(reference));
  return sql::call([&]() -> std::expected<bool, std::string> {
    // EXISTS gives one row holding 0 or 1, so a missing row below means a failure, not an absent
    // secret. Nothing is decrypted: a value that could not be opened still counts as existing.
    SQLite::Statement query(*connection_, "SELECT EXISTS(SELECT 1 FROM secret_values WHERE reference=?1)");
    query.bind(1, std::string(reference));
    if (!query.executeStep()) return std::unexpected<std::string>(kLocalDatabaseFailed);
    return query.getColumn(0).getInt() != 0;
  });
}

}  // namespace yorl::persistence
