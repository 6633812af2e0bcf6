/*
 * Holds at most one secret per key and lends out views of the stored text.
 */
#include "observability/credentials.h"

namespace yorl::observability {

void ScopedCredentials::insert(std::string key, security::SecretText secret) {
  // Looked up first because `emplace` leaves an existing entry unchanged.
  const auto found = secrets_.find(key);
  if (found != secrets_.end()) {
    found->second = std::move(secret);  // the move assignment wipes the old text first
    return;
  }
  secrets_.emplace(std::move(key), std::move(secret));
}

// The view is borrowed: use it only while the entry stays unchanged.
Result<std::string_view> ScopedCredentials::get(std::string_view key) const {
  const auto found = secrets_.find(key);
  if (found == secrets_.end()) return std::unexpected(ObservabilityError::CredentialUnavailable);
  return found->second.view();
}

}  // namespace yorl::observability
