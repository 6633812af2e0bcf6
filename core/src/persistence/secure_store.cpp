// The secure store: secret values sealed with the secrets cipher in `secret_values`.
#include <SQLiteCpp/SQLiteCpp.h>

#include "persistence/associated_data.h"
#include "persistence/local_state_store.h"
#include "persistence/schema.h"
#include "security/secret_reference.h"
#include "support/utf8.h"

namespace yorl::persistence {
namespace {

security::ByteView blob_of(const SQLite::Column& column) {
  return {static_cast<const std::uint8_t*>(column.getBlob()), static_cast<std::size_t>(column.getBytes())};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> LocalStateStore::get_secret(std::string_view reference) {
  if (auto valid = security::validate_secret_ref(reference); !valid) return std::unexpected(valid.error());
  std::expected<security::SecretBytes, std::string> plaintext;
  try {
    SQLite::Statement query(*connection_,
                            "SELECT crypto_version,nonce,ciphertext FROM secret_values WHERE reference=?1");
    query.bind(1, std::string(reference));
    if (!query.executeStep()) return std::optional<std::string>{};
    plaintext = secrets_.open_sealed(query.getColumn(0).getInt64(), blob_of(query.getColumn(1)),
                                     blob_of(query.getColumn(2)), secret_context(reference));
  } catch (const std::exception& error) {
    return std::unexpected(db_error(error));
  }
  if (!plaintext) return std::unexpected(plaintext.error());
  const std::string_view text = security::as_text(*plaintext);
  if (!support::is_valid_utf8(text)) return std::unexpected<std::string>("Invalid secret value");
  return std::optional<std::string>(std::string(text));
}

std::expected<void, std::string> LocalStateStore::set_secret(std::string_view reference, std::string_view value) {
  if (auto valid = security::validate_secret_ref(reference); !valid) return std::unexpected(valid.error());
  if (value.empty()) return delete_secret(reference);
  auto sealed = secrets_.seal(value, secret_context(reference));
  if (!sealed) return std::unexpected(sealed.error());
  try {
    SQLite::Statement upsert(*connection_,
                             "INSERT INTO secret_values(reference,ciphertext,nonce,crypto_version) "
                             "VALUES(?1,?2,?3,?4) ON CONFLICT(reference) DO UPDATE SET "
                             "ciphertext=excluded.ciphertext,nonce=excluded.nonce,"
                             "crypto_version=excluded.crypto_version,updated_at=CURRENT_TIMESTAMP");
    upsert.bind(1, std::string(reference));
    upsert.bindNoCopy(2, sealed->ciphertext.data(), static_cast<int>(sealed->ciphertext.size()));
    upsert.bindNoCopy(3, sealed->nonce.data(), static_cast<int>(sealed->nonce.size()));
    upsert.bind(4, sealed->crypto_version);
    upsert.exec();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(db_error(error));
  }
}

std::expected<void, std::string> LocalStateStore::delete_secret(std::string_view reference) {
  if (auto valid = security::validate_secret_ref(reference); !valid) return std::unexpected(valid.error());
  try {
    SQLite::Statement remove(*connection_, "DELETE FROM secret_values WHERE reference=?1");
    remove.bind(1, std::string(reference));
    remove.exec();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(db_error(error));
  }
}

std::expected<bool, std::string> LocalStateStore::secret_exists(std::string_view reference) {
  if (auto valid = security::validate_secret_ref(reference); !valid) return std::unexpected(valid.error());
  try {
    SQLite::Statement query(*connection_, "SELECT EXISTS(SELECT 1 FROM secret_values WHERE reference=?1)");
    query.bind(1, std::string(reference));
    if (!query.executeStep()) return std::unexpected<std::string>(kLocalDatabaseFailed);
    return query.getColumn(0).getInt() != 0;
  } catch (const std::exception& error) {
    return std::unexpected(db_error(error));
  }
}

}  // namespace yorl::persistence
