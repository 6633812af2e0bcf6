/*
 * Keeps request bodies on disk between their upload in chunks and their sending. A file passes
 * through create, append and finish, and resolve gives out its path once it is complete; release
 * or expiry removes both file and entry. The in-memory table, keyed by id, decides what is valid,
 * and references coming back from outside are compared with it. RequestFileState runs these
 * operations one at a time under its mutex and opens the store on first use. Ordinary failures are
 * returned as strings, while an exception shuts the state down for good.
 */
#include "http/request_files.h"

#include <algorithm>
#include "support/hex.h"
#include "support/json_record.h"
#include "support/private_files.h"
#include "support/unique_fd.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

namespace yorl::http {

namespace {

// Returned for an id that has no entry: never issued by this store, already released, or expired
// and cleaned up.
constexpr const char* kStale = "Request file handle is stale.";
constexpr const char* kUnavailable = "Request file storage is unavailable";

// The length of the UTF-8 sequence that starts with `lead` (the text is well-formed).
std::size_t sequence_length(unsigned char lead) {
  // The lead byte alone gives the length: 0xE2, which starts the euro sign, is below 0xF0 but not
  // below 0xE0, so 3. A continuation byte would wrongly count as 2, hence the need for well-formed
  // text.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Strips the marker bits from the bytes and joins the rest, six bits for each continuation byte.
// The euro sign E2 82 AC gives 0x2000, 0x80 and 0x2C, together U+20AC. The caller must make sure
// that length bytes exist from at onwards.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// Works on code points, not bytes: 0x89 is a control character as U+0089 but also the second byte
// of the harmless U+00C9, encoded C3 89.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::expected<std::string, std::string> new_id() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked for, so the loop
  // goes on until all 16 are filled. They become 32 hexadecimal digits, which are also fit for use
  // in a file name.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("Cannot generate request file ID"));
    }
    filled += static_cast<std::size_t>(got);
  }
  return std::string(kRequestFileIdPrefix) + support::hex_encode(bytes);
}

// Writes every byte at `offset`, retrying short writes and interruptions. Writing at the
// position rather than appending lets a retried chunk replace what a failed write left.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that makes no progress counts as a failure, since retrying it could loop forever.
    if (put == 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

// Used for both writing and reading a reference, so the JSON member names cannot drift apart.
constexpr support::FieldTable kRequestFileRefFields{
    support::field("id", &RequestFileRef::id),
    support::field("name", &RequestFileRef::name),
    support::field("size", &RequestFileRef::size),
    support::field("mediaType", &RequestFileRef::media_type),
};

}  // namespace

Json to_json(const RequestFileRef& reference) { return support::write_record(reference, kRequestFileRefFields); }

std::optional<std::string> clean_request_file_name(std::string_view name) {
  // The conversion has to come first: the loop below relies on well-formed UTF-8 to find where
  // characters start.
  const std::string text = support::to_utf8_lossy(name);
  std::string cleaned;
  std::size_t kept = 0;
  // The limit counts kept code points, not bytes, so 255 four-byte characters give 1020 bytes.
  // Removed control characters do not use up the limit.
  for (std::size_t at = 0; at < text.size() && kept < kRequestFileNameMaxChars;) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    if (!is_control(decode_at(text, at, length))) {
      cleaned.append(text, at, length);
      ++kept;
    }
    at += length;
  }
  // Trimming serves this test alone; a name with other characters keeps its outer spaces. The test
  // comes after the cut, so 255 spaces followed by a letter count as empty.
  if (support::trim_unicode_space(cleaned).empty()) return std::nullopt;
  return cleaned;
}

std::string default_request_file_media_type(std::string_view media_type) {
  // CR and LF are refused because they would end a header line early. The type/subtype syntax is
  // not examined here; valid_media_type does that when a multipart body is built.
  const bool usable = !media_type.empty() && media_type.size() <= kRequestFileMediaTypeMaxBytes &&
                      media_type.find_first_of("\r\n") == std::string_view::npos;
  return usable ? std::string(media_type) : std::string("application/octet-stream");
}

std::expected<RequestFileStore, std::string> RequestFileStore::open(std::filesystem::path root,
                                                                    std::shared_ptr<const support::Clock> clock) {
  namespace fs = std::filesystem;
  // Owner-only: staged bodies are the user's request content.
  if (support::create_private_folder(root)) return std::unexpected(std::string("Cannot create request body storage"));
  std::error_code error;

  // Collected first, deleted after: the listing is not disturbed by its own deletions.
  std::vector<fs::path> abandoned;
  fs::directory_iterator it(root, error);
  if (error) return std::unexpected(std::string("Cannot inspect request body storage"));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(std::string("Cannot inspect request body storage"));
    // symlink_status describes a link itself and not its target, so a link to a folder is not
    // skipped as a folder. Removing it later deletes the link and leaves the target alone.
    const fs::file_status status = it->symlink_status(error);
    if (error) return std::unexpected(std::string("Cannot inspect request body storage"));
    if (status.type() == fs::file_type::directory) continue;
    const std::string name = support::to_utf8_lossy(it->path().filename().native());
    // Files without the id prefix are not the store's own and stay untouched.
    if (name.starts_with(kRequestFileIdPrefix)) abandoned.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error shows up here.
  if (error) return std::unexpected(std::string("Cannot inspect request body storage"));
  for (const fs::path& path : abandoned) {
    // A file that has vanished in the meantime is no error: remove then returns false and leaves
    // the error code clear.
    fs::remove(path, error);
    if (error) return std::unexpected(std::string("Cannot clean abandoned request body storage"));
  }
  return RequestFileStore(std::move(root), std::move(clock));
}

std::expected<RequestFileRef, std::string> RequestFileStore::create(std::string_view name, std::uint64_t size,
                                                                    std::string_view media_type) {
  cleanup();
  // The size is only declared at this point; append and finish hold the upload to it. Exactly
  // 4294967296 bytes pass, one more is refused.
  if (size > kRequestFileMaxBytes) return std::unexpected(std::string("Request file exceeds the 4 GiB staging limit."));
  auto cleaned = clean_request_file_name(name);
  if (!cleaned) return std::unexpected(std::string("Request file name is empty."));
  std::string type = default_request_file_media_type(media_type);
  auto id = YORL_TRY(new_id());

  std::filesystem::path path = root_ / id;
  // O_EXCL makes the open fail if the name already exists, so an existing file is never taken
  // over. Mode 0600 limits access to the owner.
  support::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(std::string("Cannot create staged request file"));
  // No descriptor is held between calls, so unfinished uploads do not use up the process's limit;
  // append opens the file again for each chunk.
  fd.reset();

  RequestFileRef reference{id, std::move(*cleaned), size, std::move(type)};
  entries_.emplace(id, Entry{reference, std::move(path), clock_->now(), 0, false});
  return reference;
}

std::expected<void, std::string> RequestFileStore::append(std::string_view id, std::uint64_t offset,
                                                          std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kRequestFileChunkMaxBytes)
    return std::unexpected(std::string("Request file chunk exceeds the 1 MiB limit."));
  const auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return std::unexpected(std::string(kStale));
  Entry& entry = it->second;
  if (entry.complete) return std::unexpected(std::string("Request file is already complete."));
  // Chunks must join up exactly: with 4 bytes written, only offset 4 is accepted. If 10 bytes were
  // declared, a chunk of 6 then completes the file and one of 7 is refused below.
  if (offset != entry.written) return std::unexpected(std::string("Request file chunks are out of order."));
  const std::uint64_t length = bytes.size();
  // Keeps the sum in the next test from wrapping round to a small number.
  if (offset > UINT64_MAX - length) return std::unexpected(std::string("Request file is too large."));
  if (offset + length > entry.reference.size)
    return std::unexpected(std::string("Request file contains more bytes than declared."));

  // Without O_CREAT, a file that has disappeared gives an error instead of being recreated with a
  // gap at its start.
  support::UniqueFd fd(::open(entry.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string("Cannot open staged request file"));
  if (!write_all_at(fd.get(), bytes, offset)) return std::unexpected(std::string("Cannot stage request file"));
  // Advanced only after the whole chunk is written. After a failed write the count is unchanged,
  // so the caller can send the same chunk again at the same offset.
  entry.written += length;
  return {};
}

std::expected<RequestFileRef, std::string> RequestFileStore::finish(const RequestFileRef& reference) {
  const auto it = entries_.find(reference.id);
  if (it == entries_.end()) return std::unexpected(std::string(kStale));
  Entry& entry = it->second;
  // The id alone is not enough: name, size and media type must also equal what create returned.
  if (entry.reference != reference)
    return std::unexpected(std::string("Request file metadata does not match its handle."));
  // A file declared with size 0 passes without any append. Finishing a complete file again
  // succeeds and returns the same reference.
  if (entry.written != entry.reference.size) return std::unexpected(std::string("Request file is incomplete."));
  entry.complete = true;
  return entry.reference;
}

void RequestFileStore::release(std::string_view id) {
  const auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return;
  std::error_code ignored;
  // The entry goes even if the deletion fails; a file left behind this way is picked up when the
  // store is next opened.
  std::filesystem::remove(it->second.path, ignored);
  entries_.erase(it);
}

void RequestFileStore::cleanup() {
  const auto now = clock_->now();
  // Ids are copied out first because release erases from entries_, which would invalidate the
  // iterator of a running loop. An entry exactly 3600 seconds old still stays.
  std::vector<std::string> expired;
  for (const auto& [id, entry] : entries_) {
    if (now > entry.created && now - entry.created > kRequestFileLifetime) expired.push_back(id);
  }
  for (const std::string& id : expired) release(id);
}

std::expected<std::filesystem::path, std::string> RequestFileStore::resolve(const RequestFileRef& reference) {
  // Runs before the lookup so that an expired reference is reported as stale and not handed out
  // one last time.
  cleanup();
  const auto it = entries_.find(reference.id);
  if (it == entries_.end()) return std::unexpected(std::string(kStale));
  const Entry& entry = it->second;
  if (!entry.complete || entry.reference != reference)
    return std::unexpected(std::string("Request file handle is incomplete or invalid."));
  // The table knows only what was written through the store, so the file on disk is checked as
  // well: it must still exist, be a regular file and have the declared size.
  struct stat info {};
  if (::stat(entry.path.c_str(), &info) != 0)
    return std::unexpected(std::string("Staged request file is unavailable."));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != reference.size)
    return std::unexpected(std::string("Staged request file changed unexpectedly."));
  return entry.path;
}

std::expected<RequestFileRef, std::string> RequestFileStore::stage(std::string_view name, std::string_view media_type,
                                                                   std::span<const std::uint8_t> bytes) {
  auto reference = YORL_TRY(create(name, bytes.size(), media_type));
  // 2621440 bytes, for example, go out as pieces at offsets 0, 1048576 and 2097152, the last one
  // 524288 bytes long. Empty input skips the loop and is finished at once.
  for (std::size_t offset = 0; offset < bytes.size(); offset += kRequestFileChunkMaxBytes) {
    const auto piece = bytes.subspan(offset, std::min(kRequestFileChunkMaxBytes, bytes.size() - offset));
    if (auto appended = append(reference.id, offset, piece); !appended) {
      release(reference.id);
      return std::unexpected(std::move(appended.error()));
    }
  }
  auto finished = finish(reference);
  if (!finished) release(reference.id);
  return finished;
}

RequestFileState::RequestFileState(std::shared_ptr<const support::Clock> clock) : clock_(std::move(clock)) {}

// Runs an operation on the store under the lock. The mutex is not recursive, so an operation must
// work on the store it is given and never call back into RequestFileState. Errors that an
// operation returns pass through and leave the state usable; only an exception marks it broken.
template <class F>
auto RequestFileState::with_store(const CacheFolder& cache, F&& operation)
    -> decltype(operation(std::declval<RequestFileStore&>())) {
  using Result = decltype(operation(std::declval<RequestFileStore&>()));
  std::lock_guard lock(mutex_);
  if (broken_) return Result(std::unexpect, kUnavailable);
  try {
    if (!store_) {
      // The cache folder matters only until the store is open; later calls keep using the first
      // folder, whatever they pass.
      if (!cache || cache->empty()) return Result(std::unexpect, "Cannot locate request body storage");
      // An error from open returns from here with store_ still empty and broken_ unset, which is
      // what allows the next call to try again.
      store_.emplace(YORL_TRY(RequestFileStore::open(*cache / kRequestBodiesFolder, clock_)));
    }
    return operation(*store_);
  } catch (...) {
    // An operation that threw (out of memory, say) may have left the table half-changed.
    broken_ = true;
    return Result(std::unexpect, kUnavailable);
  }
}

std::expected<RequestFileRef, std::string> RequestFileState::create(const CacheFolder& cache, std::string_view name,
                                                                    std::uint64_t size, std::string_view media_type) {
  return with_store(cache, [&](RequestFileStore& store) { return store.create(name, size, media_type); });
}

std::expected<void, std::string> RequestFileState::append(const CacheFolder& cache, std::string_view id,
                                                          std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return with_store(cache, [&](RequestFileStore& store) { return store.append(id, offset, bytes); });
}

std::expected<RequestFileRef, std::string> RequestFileState::finish(const CacheFolder& cache,
                                                                    const RequestFileRef& reference) {
  return with_store(cache, [&](RequestFileStore& store) { return store.finish(reference); });
}

std::expected<void, std::string> RequestFileState::release(const CacheFolder& cache, const RequestFileRef& reference) {
  // The store's release returns nothing, so the lambda supplies the expected type that with_store
  // needs for its own errors.
  return with_store(cache, [&](RequestFileStore& store) -> std::expected<void, std::string> {
    store.release(reference.id);
    return {};
  });
}

std::expected<RequestFileRef, std::string> RequestFileState::stage(const CacheFolder& cache, std::string_view name,
                                                                   std::string_view media_type,
                                                                   std::span<const std::uint8_t> bytes) {
  return with_store(cache, [&](RequestFileStore& store) { return store.stage(name, media_type, bytes); });
}

std::expected<std::filesystem::path, std::string> RequestFileState::resolve(const CacheFolder& cache,
                                                                            const RequestFileRef& reference) {
  // The lock is gone once the path is returned, so the file may be released before the caller
  // opens it; that open then fails.
  return with_store(cache, [&](RequestFileStore& store) { return store.resolve(reference); });
}

}  // namespace yorl::http

std::expected<yorl::http::RequestFileRef, std::string> yorl::base::JsonDecode<yorl::http::RequestFileRef>::decode(
    const Json& value) {
  // Decoding does not check the reference against the store; finish and resolve compare it with
  // the entry.
  return support::read_record(value, expected, yorl::http::kRequestFileRefFields, Strictness::lenient,
                              support::ArrayForm::prefix);
}
