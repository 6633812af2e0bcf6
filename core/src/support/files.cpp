/*
 * POSIX helpers for writing a file under a temporary name before it takes its final one. A caller
 * creates a TemporarySibling, writes and flushes through its descriptor, renames it and then calls
 * placed(); without that last call the destructor unlinks the name. The sweep removes old files
 * whose names have the same form.
 */
#include "support/files.h"
#include "yorl/base/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

namespace yorl::support {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, say 4 of 10 bytes, the loop goes on with the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool flush_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool is_temporary_sibling_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alnum = base::is_ascii_alnum(c);
    if (!alnum) return false;
  }
  return true;
}

void sweep_temporary_siblings(int dir, std::chrono::seconds min_age, std::string_view prefix) {
  // closedir also closes the descriptor the listing was made from, so a separate one is opened and
  // the caller's `dir` stays usable.
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  // Names are gathered first, so nothing is unlinked while the folder is still being read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_sibling_name(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  const std::time_t now = std::time(nullptr);
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    // With a `min_age` of 60, a file changed 59 seconds ago stays; so does one dated in the
    // future, whose age is negative.
    if (now - info.st_mtime < min_age.count()) continue;
    ::unlinkat(dir, name.c_str(), 0);
  }
}

// `dir` is borrowed, not owned: it must stay open until the destructor has run.
TemporarySibling::TemporarySibling(int dir, std::string name, UniqueFd fd)
    : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}

TemporarySibling::~TemporarySibling() {
  fd_.reset();
  if (!placed_) ::unlinkat(dir_, name_.c_str(), 0);
}

std::unique_ptr<TemporarySibling> TemporarySibling::create(int dir, std::string_view prefix) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return nullptr;
    std::string name(prefix);
    // 62 * 4 = 248: bytes at or above it would bias the choice, so they draw again.
    bool biased = false;
    for (const auto byte : random) {
      if (byte >= 248) biased = true;
      name.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
    if (biased) continue;
    // O_EXCL refuses an existing name, so no other file is reused; only that clash (EEXIST) leads
    // to another draw, up to 64 in all.
    UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return std::make_unique<TemporarySibling>(dir, std::move(name), std::move(fd));
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace yorl::support
