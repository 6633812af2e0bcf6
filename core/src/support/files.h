#pragma once

// Small POSIX file steps shared by everything that replaces a file so that no reader ever
// sees half of it: write all bytes, flush them, and a temporary sibling that goes away
// unless it was moved into place.

#include "support/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace yorl::support {

// The largest document the application takes in or writes in one piece (64 MiB): an import's
// sources and references together, and any one project file, so that every file it writes is
// one it reads again.
inline constexpr std::size_t kMaxDocumentBytes = 64 * 1024 * 1024;

// Writes every byte, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes);

// fsync, retried when interrupted.
bool flush_file(int fd);

// The name a temporary sibling starts with where no other is asked for: in the application's
// own folders (mkostemp's "XXXXXX" makes the same form).
inline constexpr std::string_view kTemporarySiblingPrefix = ".tmp";

// Whether the name is `prefix` and six letters or digits: the form of every temporary
// sibling this application makes.
bool is_temporary_sibling_name(std::string_view name, std::string_view prefix = kTemporarySiblingPrefix);

// Removes the folder's temporary siblings that a killed process left behind: regular files
// named `prefix` and six letters or digits (links are never followed) not changed for at
// least `min_age`, so that a sibling another process is still writing stays. Failures are
// passed over.
void sweep_temporary_siblings(int dir, std::chrono::seconds min_age, std::string_view prefix = kTemporarySiblingPrefix);

// How old a temporary sibling must be before a sweep takes it for a left-over.
inline constexpr std::chrono::seconds kTemporarySiblingMinAge{60};

// A new file named `prefix` + six random letters or digits in the folder `dir`, owner-only,
// opened for writing without following links. Removed when it goes away unless `placed()`
// was called after it was renamed or linked into place.
class TemporarySibling {
 public:
  // Null when the random source fails or the folder refuses a new file.
  static std::unique_ptr<TemporarySibling> create(int dir, std::string_view prefix = kTemporarySiblingPrefix);

  TemporarySibling(int dir, std::string name, UniqueFd fd);
  TemporarySibling(const TemporarySibling&) = delete;
  TemporarySibling& operator=(const TemporarySibling&) = delete;
  ~TemporarySibling();

  int fd() const { return fd_.get(); }
  // Closes now and tells whether the close itself went well.
  bool close() { return fd_.close(); }
  const std::string& name() const { return name_; }
  void placed() { placed_ = true; }

 private:
  int dir_;
  std::string name_;
  UniqueFd fd_;
  bool placed_ = false;
};

}  // namespace yorl::support
