/*
 * Follows the root key from its file, or from an older keychain item, to the ciphers derived from
 * it. The store looks at the key file first and asks the keychain only when there is no file; a
 * key found there is copied into the file. Opening the ciphers may create a new key only when the
 * caller says there is no stored data. The tests use a temporary folder and a fake keychain, and
 * check permissions, exact messages and that no stray files remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "common/restricted_child.h"
#include "common/temp_dir.h"
#include "security/fake_keychain.h"
#include "security/key_derivation.h"
#include "security/root_ciphers.h"
#include "security/root_key_store.h"
#include "support/base64.h"

namespace yorl::security {
namespace {

using testing::FakeKeychain;
namespace fs = std::filesystem;

// The base64 text of the root key 00 01 .. 1f.
constexpr std::string_view kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The temporary stream closes at the end of its statement, so the content is on file before the
// mode changes. The explicit chmod makes the mode independent of the umask. A failed assertion
// here leaves only this helper, not the calling test.
void write_file(const fs::path& path, std::string_view content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A file that cannot be opened reads as an empty string, so compare with the expected content and
// not just with another read.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. The
// mask keeps the set-id and sticky bits, so a stray one would fail the comparison with 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The database cipher that the root key 00..1f derives, to tell which key a set was made from.
LocalCipher expected_database_cipher() {
  const auto root = support::base64_decode(kKeyText).value();
  return LocalCipher::from_key(derive_key(root, kDatabaseKeyInfo).value()).value();
}

// Encrypts with the set under test and decrypts with the expected cipher. Authentication fails for
// any other key, so success means both were derived from the same root key.
bool opens_with_key_text(const RootCiphers& ciphers) {
  const auto envelope = ciphers.database.encrypt("probe", "ad").value();
  return expected_database_cipher().decrypt(envelope, "ad").has_value();
}

// The order of the members matters: key is built from dir, and store from key and keychain. The
// keychain holds no item by default, so only the file can supply a key.
struct KeyFileFixture : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path key = dir / "root-key-v1";
  std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
  PlatformRootKeyStore store{key, keychain};
};

// The last variant ends in a no-break space encoded as UTF-8, so trimming must handle more than
// ASCII white space.
TEST_F(KeyFileFixture, ReadsTheKeyTextWithoutSurroundingWhiteSpace) {
  for (const std::string& content : {std::string(kKeyText), std::string(kKeyText) + "\n",
                                     " \t" + std::string(kKeyText) + "\r\n", std::string(kKeyText) + "\xc2\xa0"}) {
    fs::remove(key);
    write_file(key, content, 0600);
    const auto text = store.get_root_key();
    ASSERT_TRUE(text && *text);
    EXPECT_EQ((*text)->view(), kKeyText);
    auto ciphers = RootCiphers::open(store, true, false);
    ASSERT_TRUE(ciphers) << ciphers.error();
    EXPECT_TRUE(opens_with_key_text(*ciphers));
  }
  // The file answered each time, so the keychain was never consulted.
  EXPECT_EQ(keychain->reads, 0);
}

TEST_F(KeyFileFixture, RefusesKeyFilesOthersMayReach) {
  // Each mode grants at least one bit to the group or to others. 0610 and 0601 show that execute
  // permission alone is enough for refusal.
  for (const mode_t mode : {0640, 0604, 0610, 0601, 0660, 0644}) {
    fs::remove(key);
    write_file(key, kKeyText, mode);
    const auto text = store.get_root_key();
    ASSERT_FALSE(text) << std::oct << mode;
    EXPECT_EQ(text.error(), "The local encryption key has unsafe file permissions");
  }
  fs::remove(key);
  // Read-only for the owner is accepted, so the rule is about other users and not about an exact
  // 0600.
  write_file(key, kKeyText, 0400);
  EXPECT_TRUE(store.get_root_key());
}

TEST_F(KeyFileFixture, RefusesUnreadableOrMalformedKeys) {
  // These bytes are not valid UTF-8, and the store reports them as a read failure.
  write_file(key, "\xff\xfe", 0600);
  EXPECT_EQ(store.get_root_key().error(), "Cannot read the local encryption key");

  fs::remove(key);
  fs::create_directory(key);  // opens, but cannot be read as a file
  EXPECT_EQ(store.get_root_key().error(), "Cannot read the local encryption key");
  fs::remove(key);

  for (const std::string_view content :
       {std::string_view(""), std::string_view("AAEC"), std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9="),
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8fHw==")}) {
    fs::remove(key);
    write_file(key, content, 0600);
    // The first flag is false, which would allow a new key if the file were missing. A malformed
    // file must still be an error and not count as missing.
    const auto ciphers = RootCiphers::open(store, false, false);
    ASSERT_FALSE(ciphers) << content;
    EXPECT_EQ(ciphers.error(), "Invalid local encryption key") << content;
  }
}

TEST_F(KeyFileFixture, CreatesAKeyForAnEmptyDatabase) {
  auto first = RootCiphers::open(store, false, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->legacy);
  const std::string text = read_file(key);
  // 32 bytes in base64 take 11 groups of four characters, fill included, which makes 44.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(support::base64_decode(text));
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary file left behind

  // A later opener reads the same key and derives the same ciphers.
  auto second = RootCiphers::open(store, true, true);
  ASSERT_TRUE(second) << second.error();
  const auto envelope = first->secrets.encrypt("v", "ad").value();
  EXPECT_EQ(as_text(second->secrets.decrypt(envelope, "ad").value()), "v");
  // Opening again must not rewrite the key, or data encrypted by the first set would be lost.
  EXPECT_EQ(read_file(key), text);
  ASSERT_TRUE(second->legacy);
  // The legacy cipher is keyed with the root key bytes themselves.
  const auto root = support::base64_decode(text).value();
  const auto direct = LocalCipher::from_key(root).value();
  // Encrypting with one cipher and decrypting with the other proves that they share a key.
  EXPECT_TRUE(direct.decrypt(second->legacy->encrypt("x", "ad").value(), "ad"));
}

TEST_F(KeyFileFixture, RefusesToReplaceAMissingKeyOfStoredData) {
  // The first flag says that encrypted data exists. A fresh key could not open it, so the open
  // fails and leaves the folder empty, after asking the keychain once.
  const auto ciphers = RootCiphers::open(store, true, false);
  ASSERT_FALSE(ciphers);
  EXPECT_EQ(ciphers.error(),
            "The local encryption key is missing. Restore the key before opening this database; no replacement key "
            "was created.");
  EXPECT_FALSE(fs::exists(key));
  EXPECT_EQ(entries_in(dir.path()), 0u);
  EXPECT_EQ(keychain->reads, 1);
}

TEST(RootKeyStore, CopiesTheLegacyKeychainItemIntoTheKeyFile) {
  yorl::testing::TempDir dir;
  const auto keychain = std::make_shared<FakeKeychain>(FakeKeychain::Outcome::found, std::string(kKeyText));
  PlatformRootKeyStore store(dir / "root-key-v1", keychain);
  auto ciphers = RootCiphers::open(store, true, false);
  ASSERT_TRUE(ciphers) << ciphers.error();
  EXPECT_TRUE(opens_with_key_text(*ciphers));
  // Items stored earlier are found only under this exact service and account, so neither may
  // change.
  EXPECT_EQ(keychain->last_service, "app.yorl.credentials");
  EXPECT_EQ(keychain->last_account, "yorl/local-storage/master-key-v1");
  EXPECT_EQ(read_file(dir / "root-key-v1"), kKeyText);
  EXPECT_EQ(mode_of(dir / "root-key-v1"), 0600u);

  // From now on the file answers; the keychain is not asked again.
  ASSERT_TRUE(RootCiphers::open(store, true, false));
  EXPECT_EQ(keychain->reads, 1);
}

TEST(RootKeyStore, ReportsKeychainFailures) {
  const std::pair<FakeKeychain::Outcome, const char*> cases[] = {
      {FakeKeychain::Outcome::unavailable, "Secure store is unavailable"},
      {FakeKeychain::Outcome::read_failed, "Cannot read from secure store"},
  };
  for (const auto& [outcome, message] : cases) {
    yorl::testing::TempDir dir;
    PlatformRootKeyStore store(dir / "root-key-v1", std::make_shared<FakeKeychain>(outcome));
    // Creating a key is allowed here, but a failed keychain read must not pass for a missing item:
    // the older key may still be there.
    const auto ciphers = RootCiphers::open(store, false, false);
    ASSERT_FALSE(ciphers);
    EXPECT_EQ(ciphers.error(), message);
    EXPECT_FALSE(fs::exists(dir / "root-key-v1"));
  }
}

TEST(RootKeyFile, NeverReplacesAnExistingFile) {
  yorl::testing::TempDir dir;
  // The content is not a valid key, so the refusal depends on the file being there and not on what
  // it holds.
  write_file(dir / "root-key-v1", "first", 0600);
  const auto written = write_root_key_file(dir / "root-key-v1", kKeyText);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Cannot create the local encryption key");
  EXPECT_EQ(read_file(dir / "root-key-v1"), "first");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A dangling link counts as something in the way as well.
  fs::create_symlink(dir / "nowhere", dir / "link");
  EXPECT_EQ(write_root_key_file(dir / "link", kKeyText).error(), "Cannot create the local encryption key");
  // Had the writer followed the link, the key would now be at its target.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(RootKeyFile, FailsCleanlyWhenTheFolderIsMissing) {
  yorl::testing::TempDir dir;
  EXPECT_EQ(write_root_key_file(dir / "missing" / "root-key-v1", kKeyText).error(),
            "Cannot create the local encryption key");
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(RootKeyFile, IsCreatedInPlaceWhereTheFileSystemRefusesHardLinks) {
  yorl::testing::TempDir dir;
  const fs::path key = dir / "root-key-v1";
  std::ofstream(dir / "existing") << "x";
  // The status names the step that failed: 3 if hard links were not refused with EPERM, 1 if the
  // key could not be written, 2 if a second write succeeded or changed the key.
  const int status = yorl::testing::run_without_hard_links([&] {
    // errno is read only after link has failed, since success does not set it.
    if (::link((dir / "existing").c_str(), (dir / "copy").c_str()) == 0 || errno != EPERM) return 3;
    if (!write_root_key_file(key, kKeyText)) return 1;
    // Still never replaces a key that is there.
    if (write_root_key_file(key, "other") || read_file(key) != kKeyText) return 2;
    return 0;
  });
  // Tested before the status is compared with 0, so a system without the filter skips the test
  // instead of failing it.
  if (status == yorl::testing::kUnsupported) GTEST_SKIP() << "seccomp filters are not available here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(key), kKeyText);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(entries_in(dir.path()), 2u);  // the key and "existing": no temporary file stays
}

}  // namespace
}  // namespace yorl::security
