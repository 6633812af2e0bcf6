#include "support/private_files.h"

#include "support/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace yorl::support {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

}  // namespace

std::error_code create_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // Each missing component from the top down, so that a parent made here is private too.
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Narrowing can fail on a folder another account owns; the folder is still usable.
  if ((status.st_mode & 07777) != kPrivateFolder) (void)::chmod(folder.c_str(), kPrivateFolder);
  return {};
}

void narrow_to_private_file(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if ((status.st_mode & 07777) != kPrivateFile) (void)::fchmod(fd.get(), kPrivateFile);
}

void ensure_private_file(const std::filesystem::path& file) {
  const UniqueFd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  // The umask may have taken bits away, never added them; 0600 is set exactly either way.
  if (created) {
    (void)::fchmod(created.get(), kPrivateFile);
    return;
  }
  narrow_to_private_file(file);
}

}  // namespace yorl::support
