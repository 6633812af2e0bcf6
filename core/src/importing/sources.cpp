/*
 * Builds a LoadedSource from pasted text or from disk. load_filesystem resolves the chosen path,
 * gathers one file or a folder's schema files, reads and parses them, picks the root document and,
 * when that is OpenAPI 3, follows its references. Documents are keyed by file URL text, so the URL
 * a reference resolves to can be looked up among those already loaded. One byte total runs through
 * the whole import: read_capped limits a read by it but does not change it, so charge_budget must
 * follow each read.
 */
#include "importing/sources.h"

#include "importing/document.h"
#include "support/unique_fd.h"
#include "support/url.h"
#include "support/utf8.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

namespace yorl::importing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooManyFiles = "The import source contains too many schema files.";
constexpr std::string_view kFolderInaccessible = "The selected import folder is not accessible.";
constexpr std::string_view kUnsafePath = "The import file path cannot be represented safely.";

enum class ReadFailure { unreadable, not_regular, over_budget };

// Reads a regular file whole, never more than the budget allows: the size is checked before
// reading and the read itself stops one byte past what is left.
std::expected<std::string, ReadFailure> read_capped(const fs::path& path, std::uint64_t used) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
  // turns such files away. Type and size come from the open descriptor, so they describe the file
  // that is read even if the path is replaced meanwhile.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(ReadFailure::unreadable);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(ReadFailure::unreadable);
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadFailure::not_regular);
  const std::uint64_t left = used >= kByteBudget ? 0 : kByteBudget - used;
  if (static_cast<std::uint64_t>(info.st_size) > left) return std::unexpected(ReadFailure::over_budget);
  std::string bytes;
  // The spare byte lets end of file show without growing the buffer: a 100-byte file gets 101
  // bytes, the first read can fill 100 and the next returns 0.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file grew after fstat. With 10 bytes left and a reported size of 3,
    // the buffer goes 4, 8, 11, and filling the eleventh byte is over budget. Testing filled
    // before resizing also ensures that the buffer really grows; a zero-length read would look
    // like end of file.
    if (filled == bytes.size()) {
      if (filled > left) return std::unexpected(ReadFailure::over_budget);
      bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, left + 1));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure::unreadable);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > left) return std::unexpected(ReadFailure::over_budget);
  bytes.resize(filled);
  return bytes;
}

std::optional<fs::path> canonical_path(const fs::path& path) {
  // With a null buffer realpath allocates the result, which must go back through free. It follows
  // symbolic links and fails when a part of the path is missing.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string lowered_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".json", counts as having no extension; "a.b.YAML"
  // gives "yaml".
  if (dot == std::string::npos || dot == 0) return {};
  return base::ascii_lower(std::string_view(name).substr(dot + 1));
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Walk {
  std::vector<fs::path> files;
  std::size_t entries = 0;
};

std::expected<void, std::string> collect_files(const fs::path& folder, Walk& walk, std::size_t depth) {
  if (walk.files.size() >= kMaxDocuments) return std::unexpected(std::string(kTooManyFiles));
  // The selected folder is depth 0, so folders up to 32 levels below it are read.
  if (depth > kMaxFolderDepth) return std::unexpected(std::string("The selected import folder is nested too deeply."));
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(std::string(kFolderInaccessible));
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(std::string(kFolderInaccessible));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Counted across the whole walk and before the filters below, so hidden names, links and files
    // of other types use up the limit too.
    if (++walk.entries > kMaxFolderEntries)
      return std::unexpected(std::string("The selected import folder holds too many entries."));
    if (name.starts_with(".")) continue;
    const fs::path child = folder / name;
    unsigned char type = entry->d_type;
    // Some file systems do not report a type. lstat is used because it sees a link as a link,
    // which the next test must skip. Special files become DT_REG here and are refused later by
    // read_capped.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat(child.c_str(), &info) != 0) return std::unexpected(std::string(kFolderInaccessible));
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    // Skipping links keeps the walk from looping or leaving the selected folder.
    if (type == DT_LNK) continue;
    if (type == DT_DIR) {
      YORL_TRY(collect_files(child, walk, depth + 1));
      continue;
    }
    if (!support::is_valid_utf8(name)) continue;
    const std::string extension = lowered_extension(name);
    if (extension != "json" && extension != "yaml" && extension != "yml" && extension != "openapi") continue;
    walk.files.push_back(child);
    if (walk.files.size() > kMaxDocuments) return std::unexpected(std::string(kTooManyFiles));
  }
  return {};
}

std::string display_path(const fs::path& path) { return support::to_utf8_lossy(path.native()); }

std::optional<fs::path> url_to_path(const support::Url& url) {
  if (url.host && !url.host->empty() && *url.host != "localhost") return std::nullopt;
  const std::string decoded = support::percent_decode(url.path);
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(decoded);
}

std::expected<void, std::string> load_local_references(Documents& documents, std::uint64_t& total,
                                                       const std::string& root_key) {
  std::vector<std::string> stack{root_key};
  std::set<std::string> visited;
  while (!stack.empty()) {
    const std::string key = std::move(stack.back());
    stack.pop_back();
    // Being loaded and being scanned are separate: a folder's files are already in documents but
    // their references have not been followed. This set also ends cycles, where a refers to b and
    // b back to a.
    if (!visited.insert(key).second) continue;
    const Json* document = documents.find(key);
    if (document == nullptr) return std::unexpected(std::string("A referenced OpenAPI document was not loaded."));
    auto base = support::parse_url(key);
    if (!base) return std::unexpected(std::string("Invalid reference base path."));
    // The references are gathered as separate strings before the loop below inserts documents,
    // since an insert may move the entry that document points to.
    std::vector<std::string> references;
    collect_refs(*document, references);
    for (const std::string& reference : references) {
      auto target = support::parse_url(reference, &*base);
      if (!target) return std::unexpected("OpenAPI reference '" + reference + "' is invalid.");
      target->fragment.reset();
      if (target->scheme != "file") {
        return std::unexpected("Local OpenAPI sources may only reference local files; '" + reference +
                               "' is not local.");
      }
      std::string target_key = target->href();
      if (documents.contains(target_key)) {
        stack.push_back(std::move(target_key));
        continue;
      }
      if (documents.size() >= kMaxDocuments)
        return std::unexpected(std::string("The import source contains too many referenced documents."));
      const auto path = url_to_path(*target);
      if (!path) return std::unexpected(std::string("An OpenAPI file reference cannot be represented safely."));
      const auto resolved = canonical_path(*path);
      if (!resolved) return std::unexpected("Referenced OpenAPI file '" + display_path(*path) + "' does not exist.");
      const std::string shown = display_path(*resolved);
      if (!is_regular_file_at(*resolved))
        return std::unexpected("Referenced OpenAPI source '" + shown + "' is not a file.");
      auto bytes = read_capped(*resolved, total);
      if (!bytes) {
        if (bytes.error() == ReadFailure::over_budget) return std::unexpected(std::string(kTooLarge));
        if (bytes.error() == ReadFailure::not_regular)
          return std::unexpected("Referenced OpenAPI source '" + shown + "' is not a file.");
        return std::unexpected("Referenced OpenAPI file '" + shown + "' could not be read.");
      }
      if (!charge_budget(total, bytes->size())) return std::unexpected(std::string(kTooLarge));
      if (!support::is_valid_utf8(*bytes))
        return std::unexpected("Referenced OpenAPI file '" + shown + "' is not UTF-8 text.");
      // Stricter than the folder scan: a schema file that was set aside there is not in documents,
      // so a reference to it reads it again and fails the import here.
      auto value = parse_document(*bytes);
      if (!value) return std::unexpected("Referenced OpenAPI file '" + shown + "' is not valid JSON or YAML.");
      // The key is the URL as referenced, not the resolved path. A file reached through a link is
      // thus found by the next such reference, and its own relative references start from the
      // link's location.
      documents.insert(target_key, std::move(*value));
      stack.push_back(std::move(target_key));
    }
  }
  return {};
}

}  // namespace

bool charge_budget(std::uint64_t& total, std::uint64_t bytes) {
  // Comparing against the room left avoids the overflow itself. With total 5 below the maximum,
  // adding 10 would wrap to 4 and pass the budget test; here it stays at the maximum.
  total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  return total <= kByteBudget;
}

std::optional<std::string> file_url(const fs::path& path) {
  // Encodes what the URL parser would, and "%" and "\" besides, which a file path keeps
  // as they are; the parser then gives the normalised text.
  static constexpr std::string_view kEncoded = " \"#<>?`{}%\\";
  const std::string& native = path.native();
  if (native.empty() || native.front() != '/') return std::nullopt;
  std::string text = "file://";
  for (const char c : native) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      support::append_percent_encoded(text, byte);
    } else {
      text.push_back(c);
    }
  }
  auto url = support::parse_url(text);
  // Returning the parser's own spelling makes these keys comparable with the href() of a resolved
  // reference in load_local_references.
  if (!url || url->scheme != "file") return std::nullopt;
  return url->href();
}

std::expected<LoadedSource, std::string> load_text(const ImportSource& source) {
  if (source.content.size() > kByteBudget) return std::unexpected(std::string(kTooLarge));
  // As for files: every name and value the importers take from it must stay writable as
  // JSON, which a stray byte of another encoding is not.
  if (!support::is_valid_utf8(source.content)) return std::unexpected(std::string("The import text must be UTF-8."));
  std::string name = source.name;
  for (char& c : name)
    if (c == '/') c = '-';
  std::string key = "text:///" + name;
  if (auto url = support::parse_url(key)) key = url->href();
  auto value = YORL_TRY(parse_document(source.content));
  LoadedSource loaded;
  loaded.display_name = source.name;
  loaded.root_key = key;
  loaded.root_text = source.content;
  loaded.source = source;
  loaded.documents_by_key.insert(std::move(key), std::move(value));
  return loaded;
}

std::expected<LoadedSource, std::string> load_filesystem(const ImportSource& source) {
  if (!source.is_filesystem()) return std::unexpected(std::string("Invalid filesystem import source."));
  const auto root_path = canonical_path(fs::path(source.path));
  if (source.path.empty() || !root_path)
    return std::unexpected(std::string("The selected import source does not exist."));
  // Decides more than the walk: a single file must parse, is the root whatever it holds, and later
  // settles the kind recorded for a "path" source.
  const bool single = is_regular_file_at(*root_path);
  Walk walk;
  if (single) {
    walk.files.push_back(*root_path);
  } else if (is_folder(*root_path)) {
    YORL_TRY(collect_files(*root_path, walk, 0));
  } else {
    return std::unexpected(std::string("The selected import source is neither a file nor a folder."));
  }

  std::uint64_t total = 0;
  Documents documents;
  std::vector<std::pair<std::string, std::string>> texts;
  for (const fs::path& path : walk.files) {
    auto bytes = read_capped(path, total);
    if (!bytes) {
      if (bytes.error() == ReadFailure::over_budget) return std::unexpected(std::string(kTooLarge));
      return std::unexpected(std::string("An import source file could not be read."));
    }
    if (!charge_budget(total, bytes->size())) return std::unexpected(std::string(kTooLarge));
    if (!support::is_valid_utf8(*bytes)) return std::unexpected(std::string("Import source files must be UTF-8 text."));
    auto value = parse_document(*bytes);
    if (!value) {
      if (single) return std::unexpected(value.error());
      continue;  // a folder's unreadable schema file is left aside; its bytes stay counted
    }
    auto key = file_url(path);
    if (!key) return std::unexpected(std::string(kUnsafePath));
    if (documents.contains(*key)) continue;
    documents.insert(*key, std::move(*value));
    // The raw texts are kept beside the documents because the root, whose text is returned, is not
    // known until the files have been parsed.
    texts.emplace_back(std::move(*key), std::move(*bytes));
  }

  std::string root_key;
  if (single) {
    auto key = file_url(*root_path);
    if (!key) return std::unexpected(std::string(kUnsafePath));
    root_key = std::move(*key);
  } else {
    // A folder must hold exactly one OpenAPI 3 document, so the unspecified order of readdir
    // cannot change which root is chosen.
    std::vector<std::string> candidates;
    for (const auto& [key, value] : documents)
      if (is_openapi3(value)) candidates.push_back(key);
    if (candidates.empty())
      return std::unexpected(std::string("No supported OpenAPI 3.x document was found in the selected source."));
    if (candidates.size() > 1) {
      return std::unexpected(
          std::string("The selected folder contains multiple OpenAPI root documents. Select one root file instead."));
    }
    root_key = candidates.front();
  }
  std::string root_text;
  bool found = false;
  for (auto& [key, text] : texts) {
    if (key == root_key) {
      root_text = std::move(text);
      found = true;
    }
  }
  // Releases the other files' texts before references are loaded; only the root's is needed from
  // here on.
  texts.clear();
  if (!found) return std::unexpected(std::string("The OpenAPI root document could not be read."));
  // The total carries on from the files already read, so references share their budget. A root of
  // another format is used without following references.
  if (const Json* root = documents.find(root_key); root != nullptr && is_openapi3(*root)) {
    YORL_TRY(load_local_references(documents, total, root_key));
  }

  LoadedSource loaded;
  const std::string final_name = root_path->filename().native();
  loaded.display_name = !final_name.empty() && support::is_valid_utf8(final_name) ? final_name : "OpenAPI";
  loaded.root_key = std::move(root_key);
  loaded.root_text = std::move(root_text);
  loaded.source = source;
  // A "path" source is recorded as the file or directory it turned out to be, with its resolved
  // path; the other two kinds keep what the caller gave.
  if (source.kind == ImportSource::Kind::path) {
    loaded.source.kind = single ? ImportSource::Kind::file : ImportSource::Kind::directory;
    loaded.source.path = display_path(*root_path);
  }
  loaded.documents_by_key = std::move(documents);
  return loaded;
}

}  // namespace yorl::importing
