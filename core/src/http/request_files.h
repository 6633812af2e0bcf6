#pragma once

// Staged request bodies: before a request with a file body is sent, the page declares the
// file, appends its bytes in chunks and finishes it; the transport then streams the file
// from disk. One file a staged body lives in the folder "request-bodies" of the
// application's cache folder, named by its id; the table of entries is kept in memory only,
// so files that an earlier run left behind are orphans and are deleted when the store opens.
//
// Files are created exclusively (never through a link) with owner-only permissions and are
// written in place, chunk by chunk, strictly in sequence. An entry expires an hour after its
// creation; expired entries are removed at the start of `create` and `resolve` only.

#include "support/time.h"
#include "yorl/base/json_decode.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yorl::http {

using Json = base::Json;

inline constexpr std::uint64_t kRequestFileMaxBytes = 4294967296ULL;  // 4 GiB, allowed
inline constexpr std::size_t kRequestFileChunkMaxBytes = 1048576;     // 1 MiB, allowed
inline constexpr std::size_t kRequestFileNameMaxChars = 255;
inline constexpr std::size_t kRequestFileMediaTypeMaxBytes = 255;
inline constexpr std::chrono::seconds kRequestFileLifetime{3600};
inline constexpr std::string_view kRequestFileIdPrefix = "request-file-";
inline constexpr std::string_view kRequestBodiesFolder = "request-bodies";

// The handle of one staged file, as the page receives it and sends it back.
struct RequestFileRef {
  std::string id;  // "request-file-" and 32 lowercase hexadecimal digits
  std::string name;
  std::uint64_t size = 0;
  std::string media_type;
  bool operator==(const RequestFileRef&) const = default;
};

// {"id", "name", "size", "mediaType"}, in that order.
Json to_json(const RequestFileRef& reference);

// The stored form of a name: control characters (U+0000-U+001F, U+007F-U+009F) removed,
// then the first 255 characters; nothing when the result is empty or white space only.
std::optional<std::string> clean_request_file_name(std::string_view name);
// The media type as given when it is 1 to 255 bytes without CR or LF, else
// "application/octet-stream".
std::string default_request_file_media_type(std::string_view media_type);

// The store itself; every call is made under the lock of `RequestFileState`.
class RequestFileStore {
 public:
  // Creates the folder (parents included) and deletes the files an earlier run left in it.
  static std::expected<RequestFileStore, std::string> open(std::filesystem::path root,
                                                           std::shared_ptr<const support::Clock> clock);

  std::expected<RequestFileRef, std::string> create(std::string_view name, std::uint64_t size,
                                                    std::string_view media_type);
  std::expected<void, std::string> append(std::string_view id, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes);
  std::expected<RequestFileRef, std::string> finish(const RequestFileRef& reference);
  void release(std::string_view id);
  // Removes every entry created more than an hour ago (an entry dated in the future stays).
  void cleanup();
  std::expected<std::filesystem::path, std::string> resolve(const RequestFileRef& reference);
  // create, append in 1 MiB pieces and finish in one go; a half-made file is released.
  std::expected<RequestFileRef, std::string> stage(std::string_view name, std::string_view media_type,
                                                   std::span<const std::uint8_t> bytes);

  const std::filesystem::path& root() const { return root_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    RequestFileRef reference;
    std::filesystem::path path;
    std::chrono::system_clock::time_point created;
    std::uint64_t written = 0;
    bool complete = false;
  };

  RequestFileStore(std::filesystem::path root, std::shared_ptr<const support::Clock> clock)
      : root_(std::move(root)), clock_(std::move(clock)) {}

  std::filesystem::path root_;
  std::shared_ptr<const support::Clock> clock_;
  std::unordered_map<std::string, Entry> entries_;
};

// The one way to the store: one mutex over every operation, the store opened by the first
// operation of the run (an opening that fails is tried again by the next operation).
class RequestFileState {
 public:
  // The application's cache folder, or nothing when the shell cannot name one.
  using CacheFolder = std::optional<std::filesystem::path>;

  explicit RequestFileState(std::shared_ptr<const support::Clock> clock = std::make_shared<support::SystemClock>());
  RequestFileState(const RequestFileState&) = delete;
  RequestFileState& operator=(const RequestFileState&) = delete;

  std::expected<RequestFileRef, std::string> create(const CacheFolder& cache, std::string_view name, std::uint64_t size,
                                                    std::string_view media_type);
  std::expected<void, std::string> append(const CacheFolder& cache, std::string_view id, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes);
  std::expected<RequestFileRef, std::string> finish(const CacheFolder& cache, const RequestFileRef& reference);
  // Looks at the reference's id only; an unknown id is not an error.
  std::expected<void, std::string> release(const CacheFolder& cache, const RequestFileRef& reference);
  std::expected<RequestFileRef, std::string> stage(const CacheFolder& cache, std::string_view name,
                                                   std::string_view media_type, std::span<const std::uint8_t> bytes);
  // The path of the finished file behind the reference.
  std::expected<std::filesystem::path, std::string> resolve(const CacheFolder& cache, const RequestFileRef& reference);

 private:
  template <class F>
  auto with_store(const CacheFolder& cache, F&& operation) -> decltype(operation(std::declval<RequestFileStore&>()));

  std::mutex mutex_;
  std::shared_ptr<const support::Clock> clock_;
  std::optional<RequestFileStore> store_;
  // Set when an operation failed unexpectedly half-way; the table can no longer be trusted.
  bool broken_ = false;
};

}  // namespace yorl::http

template <>
struct yorl::base::JsonDecode<yorl::http::RequestFileRef> {
  static constexpr std::string_view expected = "struct RequestFileRef";
  static std::expected<yorl::http::RequestFileRef, std::string> decode(const Json& value);
};
