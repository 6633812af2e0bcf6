#include "updater/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace yorl::shell::updater {

namespace {

// mkstemp's six random characters follow this prefix.
constexpr std::size_t kRandomLength = 6;

std::string staged_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

std::unexpected<StageError> failure(const char* step) { return std::unexpected(StageError{step, errno}); }

}  // namespace

std::expected<StagedFile, StageError> StagedFile::create(const std::filesystem::path& target) {
  const std::string pattern = (folder_of(target) / (staged_prefix(target) + std::string(kRandomLength, 'X'))).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp makes the file with mode 0600: nobody but its owner reads or changes it while it
  // is written and checked.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure("creating the staged file");
  StagedFile staged(target, name.data(), fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return failure("locking the staged file");
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      size_(other.size_),
      installed_(other.installed_) {
  other.fd_ = -1;
  other.path_.clear();
}

StagedFile::~StagedFile() {
  // Unlinked before the descriptor (and with it the lock) goes, so that no sweep of another
  // download can find it unlocked in between.
  if (!installed_ && !path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, StageError> StagedFile::append(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("writing the staged file");
    if (n == 0) {
      errno = ENOSPC;
      return failure("writing the staged file");
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return {};
}

std::expected<void, StageError> StagedFile::finish() {
  if (::fsync(fd_) != 0) return failure("flushing the staged file");
  return {};
}

std::expected<void, StageError> StagedFile::install() {
  struct stat existing {};
  const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0755;
  if (::fchmod(fd_, mode) != 0) return failure("setting the permissions");
  if (::fsync(fd_) != 0) return failure("flushing the staged file");
  if (::rename(path_.c_str(), target_.c_str()) != 0) return failure("renaming");
  installed_ = true;
  // A program that some process holds open for writing cannot be started ("text file busy"),
  // and the restart starts it next. Closed only now: until the rename the lock keeps another
  // download's sweep away from the file.
  ::close(fd_);
  fd_ = -1;
  if (const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void remove_abandoned_staged_files(const std::filesystem::path& target) {
  const std::string prefix = staged_prefix(target);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder_of(target), error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomLength) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // Only a regular file of ours whose lock is free: a live download keeps its lock, and
    // the kernel drops the lock of one whose process has gone.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(entry.path().c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
      ::unlink(entry.path().c_str());
    }
    ::close(fd);
  }
}

}  // namespace yorl::shell::updater
