#include "security/root_key_store.h"
#include "support/files.h"
#include "support/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "security/messages.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

namespace yorl::security {
namespace {

using FileDescriptor = support::UniqueFd;

// A temporary file that is removed unless it was linked into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using base::fail;

// The key file made in place with O_EXCL: written, flushed and closed, or removed again.
std::expected<void, std::string> create_exclusively(const std::filesystem::path& path, std::string_view text) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(messages::kCannotCreateKey);
  const bool saved =
      ::fchmod(file.get(), 0600) == 0 && support::write_all(file.get(), text) && support::flush_file(file.get());
  if (!file.close() || !saved) {
    ::unlink(path.c_str());
    return fail(messages::kCannotSaveKey);
  }
  return {};
}

}  // namespace

PlatformRootKeyStore::PlatformRootKeyStore(std::filesystem::path key_file, std::shared_ptr<LegacyKeychain> keychain)
    : path_(std::move(key_file)), keychain_(std::move(keychain)) {}

std::expected<std::optional<SecretText>, std::string> PlatformRootKeyStore::get_root_key() {
  FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno != ENOENT) return fail(messages::kCannotReadKey);

    // No key file: copy the legacy keychain item into one, once.
    if (!keychain_) return std::optional<SecretText>{};
    auto item = keychain_->read_password(kLegacyKeychainService, kLegacyKeychainAccount);
    if (!item) {
      return fail(item.error() == KeychainFailure::unavailable ? messages::kSecureStoreUnavailable
                                                               : messages::kCannotReadSecureStore);
    }
    if (!*item) return std::optional<SecretText>{};
    YORL_TRY(write_root_key_file(path_, (*item)->view()));
    return std::move(*item);
  }

  // Read everything first, then look at the permissions of the same open file.
  SecretBytes content;
  content.reserve(64);
  std::uint8_t buffer[256];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      OPENSSL_cleanse(buffer, sizeof buffer);
      return fail(messages::kCannotReadKey);
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  if (!support::is_valid_utf8(as_text(content))) return fail(messages::kCannotReadKey);

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(messages::kCannotInspectKey);
  if ((info.st_mode & 0077) != 0) return fail(messages::kUnsafeKeyPermissions);

  return std::optional<SecretText>(SecretText(support::trim_unicode_space(as_text(content))));
}

std::expected<void, std::string> PlatformRootKeyStore::set_root_key(std::string_view text) {
  return write_root_key_file(path_, text);
}

std::expected<void, std::string> write_root_key_file(const std::filesystem::path& path, std::string_view text) {
  // Refuse early when something is in the way, before a temporary file is made.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 || errno != ENOENT) return fail(messages::kCannotCreateKey);

  std::string pattern = (path.parent_path() / ".tmpXXXXXX").string();
  FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0) return fail(messages::kCannotCreateKey);
  TemporaryFile temporary(pattern);
  if (::fchmod(file.get(), 0600) != 0) return fail(messages::kCannotCreateKey);

  if (!support::write_all(file.get(), text) || ::fsync(file.get()) != 0) {
    file.close();
    return fail(messages::kCannotSaveKey);
  }
  if (!file.close()) return fail(messages::kCannotSaveKey);

  // link() never replaces: when another opener created the key first, ours is dropped.
  if (::link(temporary.path().c_str(), path.c_str()) != 0) {
    // File systems without hard links (FAT, some network and FUSE mounts) refuse it:
    // create the key file itself exclusively instead, which still never replaces one.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return fail(messages::kCannotCreateKey);
    if (auto created = create_exclusively(path, text); !created) return created;
  }

  // Make the new name itself durable.
  FileDescriptor directory(
      ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) return fail(messages::kCannotSaveKey);
  return {};
}

}  // namespace yorl::security
