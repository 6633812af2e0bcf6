#pragma once

// An update on its way to becoming the installed executable. Its bytes go, as they arrive, to
// a file of its own in the installation folder, readable and writable by its owner only; that
// same file is checked and, once installed, renamed over the executable, so the bytes that
// were verified are the bytes that run, and the rename cannot cross file systems. At every
// moment the executable's path holds either the whole old program or the whole new one.
//
// While a staged file is open its owner holds an exclusive lock on it. The process leaves
// without running destructors (a restart re-executes it, an exit ends it at once), so a
// download that was never installed stays behind; the next download removes such files,
// whose lock nobody holds any more, and leaves those of a download still under way alone.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace yorl::shell::updater {

struct StageError {
  std::string step;  // what was being done, for logs and tests
  int error_number = 0;
};

class StagedFile {
 public:
  // A new, empty file beside `target` (which need not exist yet).
  static std::expected<StagedFile, StageError> create(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file unless it was installed.
  ~StagedFile();

  std::expected<void, StageError> append(std::span<const std::uint8_t> bytes);
  // Flushes what was written to the disk; nothing may be appended afterwards.
  std::expected<void, StageError> finish();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Gives the file the target's permissions (0755 when there is no target yet) and renames it
  // over the target; the folder is flushed last so that the rename survives a crash. Once
  // installed the file is the target's: it is closed, so that it can be run, and no longer
  // removed.
  std::expected<void, StageError> install();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool installed_ = false;
};

// Removes the staged files beside `target` that no live download holds.
void remove_abandoned_staged_files(const std::filesystem::path& target);

}  // namespace yorl::shell::updater
