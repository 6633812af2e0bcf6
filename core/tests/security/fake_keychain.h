/*
 * Stands in for the system keychain in tests of the root key store. The outcome chosen at
 * construction decides each answer, while the public counter and last arguments let a test check
 * whether and how it was asked.
 */
#pragma once

#include <optional>
#include <string>

#include "security/legacy_keychain.h"

namespace yorl::testing {

// A keychain that answers one fixed outcome and remembers what it was asked.
class FakeKeychain final : public security::LegacyKeychain {
 public:
  enum class Outcome { no_item, found, unavailable, read_failed };
  explicit FakeKeychain(Outcome outcome = Outcome::no_item, std::string password = {})
      : outcome_(outcome), password_(std::move(password)) {}

  std::expected<std::optional<security::SecretText>, security::KeychainFailure> read_password(
      std::string_view service, std::string_view account) override {
    // Counted before the outcome is chosen, so failing reads count too.
    ++reads;
    last_service = service;
    last_account = account;
    switch (outcome_) {
      case Outcome::found:
        return std::optional<security::SecretText>{security::SecretText(password_)};
      case Outcome::unavailable:
        return std::unexpected(security::KeychainFailure::unavailable);
      case Outcome::read_failed:
        return std::unexpected(security::KeychainFailure::read_failed);
      // A missing item is a success holding an empty optional, which callers must tell apart from
      // the two errors.
      case Outcome::no_item:
        break;
    }
    return std::optional<security::SecretText>{};
  }

  int reads = 0;
  std::string last_service;
  std::string last_account;

 private:
  Outcome outcome_;
  std::string password_;
};

}  // namespace yorl::testing
