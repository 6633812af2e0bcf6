#pragma once

// The credentials of one trace lookup: credential key to secret text, lent to the trace
// provider for one fetch and dropped when the lookup ends. Every secret is wiped from memory
// when it is replaced or dropped.

#include "observability/domain.h"
#include "security/secure_memory.h"

#include <map>
#include <string>
#include <string_view>

namespace yorl::observability {

class ScopedCredentials {
 public:
  ScopedCredentials() = default;
  ScopedCredentials(const ScopedCredentials&) = delete;
  ScopedCredentials& operator=(const ScopedCredentials&) = delete;
  ScopedCredentials(ScopedCredentials&&) = default;
  ScopedCredentials& operator=(ScopedCredentials&&) = default;

  // Stores `secret` under `key`; a value already there is wiped first.
  void insert(std::string key, security::SecretText secret);
  // The secret stored under exactly `key` (compared byte for byte), or `CredentialUnavailable`.
  Result<std::string_view> get(std::string_view key) const;
  bool empty() const { return secrets_.empty(); }

 private:
  std::map<std::string, security::SecretText, std::less<>> secrets_;
};

}  // namespace yorl::observability
