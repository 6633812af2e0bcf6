#include "observability/integrations.h"

#include "support/yaml.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

namespace yorl::observability {

namespace {

using base::RecordReader;
using base::Strictness;
using Failure = std::unexpected<std::string>;

constexpr std::string_view kPlaceholder = "integrations/placeholder.yaml";

// Pipes and devices never block the open; the fstat after it refuses them.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

class Directory {
 public:
  explicit Directory(DIR* dir) : dir_(dir) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

Failure invalid() { return Failure(kInvalidIntegration); }

// {kind, ref} or [kind, ref]; other keys (a `value` beside `kind`) are ignored.
std::expected<Credential, std::string> credential(const Json& value) {
  if (value.is_array() && value.size() != 2) return invalid();
  auto record = RecordReader::open(value, "struct Credential", {"kind", "ref"}, Strictness::lenient);
  if (!record) return invalid();
  Credential out;
  if (!record->required("kind", out.kind) || !record->optional("ref", out.ref)) return invalid();
  return out;
}

// The fields beside `yorl` and `kind`; every other key of the file is ignored.
std::expected<Integration, std::string> integration(const Json& root) {
  auto record = RecordReader::open(
      root, "struct Integration",
      {"id", "name", "provider", "enabled", "configVersion", "config", "credentials", "tracing"}, Strictness::lenient);
  if (!record) return invalid();
  Integration out;
  if (!record->required("id", out.id) || !record->required("name", out.name) ||
      !record->required("provider", out.provider)) {
    return invalid();
  }
  // A present member must have its type: null is no boolean and no version.
  if (record->find("enabled") != nullptr && !record->required("enabled", out.enabled)) return invalid();
  if (record->find("configVersion") != nullptr && !record->required("configVersion", out.config_version)) {
    return invalid();
  }
  if (const Json* config = record->find("config")) out.config = *config;
  if (const Json* credentials = record->find("credentials")) {
    if (!credentials->is_object()) return invalid();
    for (auto it = credentials->begin(); it != credentials->end(); ++it) {
      out.credentials.insert_or_assign(it.key(), YORL_TRY(credential(it.value())));
    }
  }
  if (!record->optional("tracing", out.tracing)) return invalid();
  return out;
}

bool format_version_one(const Json& root) {
  if (!root.is_object()) return false;
  const auto it = root.find("yorl");
  if (it == root.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 1;
  if (it->is_number_integer()) return it->get<std::int64_t>() == 1;
  return false;
}

// At most one byte more than the cap, so an oversized file is known without reading it all.
std::expected<std::string, std::string> read_capped(int fd) {
  std::string bytes;
  std::array<char, 16384> buffer{};
  while (bytes.size() <= kMaxIntegrationFileBytes) {
    const std::size_t want = std::min(buffer.size(), kMaxIntegrationFileBytes + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure(kCannotRead);
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (bytes.size() > kMaxIntegrationFileBytes) return Failure(kIntegrationLimit);
  return bytes;
}

}  // namespace

Json config_default() { return Json::object(); }

std::expected<std::optional<Integration>, std::string> read_integration(std::string_view text) {
  auto root = support::parse_yaml(text);
  if (!root) return invalid();
  if (!format_version_one(*root)) return Failure(kUnsupportedFormat);
  const auto kind = root->find("kind");
  if (kind == root->end() || !kind->is_string() || kind->get<std::string>() != "integration") {
    return std::optional<Integration>();
  }
  return std::optional<Integration>(YORL_TRY(integration(*root)));
}

std::expected<support::UniqueFd, std::string> open_regular_file(int dir, const char* name) {
  support::UniqueFd file(::openat(dir, name, kReadFlags));
  if (!file) return Failure(kCannotOpen);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Failure(kCannotOpen);
  return file;
}

std::expected<std::vector<Integration>, std::string> integrations(
    const persistence::project_files::FilesystemWorkspaceStore& store) {
  const std::filesystem::path folder = YORL_TRY(store.path(kPlaceholder)).parent_path();

  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::vector<Integration>();
  // The path check refused a link on the way; the folder itself is opened without following one.
  support::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return Failure(kCannotReadDirectory);
  const int listing_fd = ::dup(dir.get());
  if (listing_fd < 0) return Failure(kCannotReadDirectory);
  const Directory listing(::fdopendir(listing_fd));
  if (listing.get() == nullptr) {
    ::close(listing_fd);
    return Failure(kCannotReadDirectory);
  }

  std::vector<Integration> out;
  std::set<std::string> ids;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return Failure(kCannotReadEntry);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's own type: a link is not followed.
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Failure(kCannotInspect);
    if (!S_ISREG(info.st_mode) || !name.ends_with(".yaml")) continue;
    // Before the file is opened: once the list is full, any further file ends the read.
    if (out.size() >= kMaxIntegrations) return Failure(kIntegrationLimit);
    YORL_TRY(store.path("integrations/" + name));
    const support::UniqueFd file = YORL_TRY(open_regular_file(dir.get(), name.c_str()));
    const std::string bytes = YORL_TRY(read_capped(file.get()));
    auto read = YORL_TRY(read_integration(bytes));
    if (!read) continue;
    Integration& record = *read;
    if (record.id.size() > kMaxIntegrationIdBytes || record.name.size() > kMaxIntegrationNameBytes ||
        !ids.insert(record.id).second) {
      return Failure(kInvalidOrDuplicate);
    }
    out.push_back(std::move(record));
  }
  // std::string compares as unsigned bytes: "B" < "a" < "ab".
  std::sort(out.begin(), out.end(), [](const Integration& a, const Integration& b) { return a.id < b.id; });
  return out;
}

}  // namespace yorl::observability
