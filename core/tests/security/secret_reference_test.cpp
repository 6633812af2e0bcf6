/*
 * Pins which strings may name a stored secret: a case-sensitive prefix, a limited character set, a
 * maximum length and one reserved path. Callers get either success or an exact message.
 */
#include <gtest/gtest.h>

#include "security/secret_reference.h"

namespace yorl::security {
namespace {

TEST(SecretReference, AcceptsPathsUnderTheProductPrefix) {
  // The longest case is 5 + 507 = 512 characters; the refusals below include 513.
  for (const std::string& reference : {std::string("yorl/"), std::string("yorl/ws-1/auth/main/password"),
                                       std::string("yorl/A_b-9/x"), "yorl/" + std::string(507, 'a')}) {
    EXPECT_TRUE(validate_secret_ref(reference)) << reference;
  }
}

TEST(SecretReference, RefusesEverythingElse) {
  // The explicit length 8 keeps the embedded zero byte and the "b" after it in the string.
  for (const std::string& reference :
       {std::string("yorl"), std::string(""), std::string("Yorl/x"), std::string("YORL/x"), std::string("other/yorl/x"),
        "yorl/" + std::string(508, 'a'), std::string("yorl/a b"), std::string("yorl/a.b"), std::string("yorl/a/../b"),
        std::string("yorl/.."), std::string("yorl/caf\xc3\xa9"), std::string("yorl/a\\b"),
        std::string("yorl/a\0b", 8)}) {
    const auto result = validate_secret_ref(reference);
    ASSERT_FALSE(result) << reference;
    EXPECT_EQ(result.error(), "Invalid secure reference") << reference;
  }
}

// Only this exact path is reserved, the account name under which the key store looks in the
// keychain.
TEST(SecretReference, KeepsTheLegacyKeyItemOutOfReach) {
  const auto result = validate_secret_ref("yorl/local-storage/master-key-v1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Internal encryption keys are not accessible as credentials");
  EXPECT_TRUE(validate_secret_ref("yorl/local-storage/master-key-v2"));
}

}  // namespace
}  // namespace yorl::security
