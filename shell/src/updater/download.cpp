/*
 * Turns a signed offer into a verified staged file, or into one sentence for the user.
 * download_update checks the address, key, signed comment and named release first, then creates
 * the staged file and lets fetch_to fill it chunk by chunk. Only after the file is finished is the
 * signature checked against its content: from a digest taken as the chunks arrived, or through
 * MappedFile over the whole file. The helpers before it word the failures from errno values,
 * rates, statuses and byte counts.
 */
#include "updater/download.h"

#include "updater/minisign.h"
#include "updater/signed_release.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

namespace yorl::shell::updater {

namespace {

std::string staging_failure(const DownloadRequest& request, int error_number) {
  const std::filesystem::path folder = request.installed_executable.parent_path();
  const std::string where = "Could not store the update beside Yorl in " + support::quoted_prefix(folder.string());
  switch (error_number) {
    case EACCES:
    case EPERM:
    case EROFS:
      return where + ": the folder is not writable. A copy installed by a package manager is updated by it.";
    case ENOSPC:
    case EDQUOT:
      return where + ": the disk is full.";
    default:
      return where + ".";
  }
}

// A signature over the bytes themselves (minisign's legacy form) needs them all at once: they
// are read through a mapping of the staged file, whose pages the system may drop and read
// again, not copied into memory.
class MappedFile {
 public:
  // The descriptor is needed only during construction, as a mapping outlives it. mmap rejects a
  // zero length, so an empty file gets no mapping.
  MappedFile(int fd, std::uint64_t size) : size_(size) {
    if (size_ == 0) return;
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(mapped);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // A copy would unmap the same range a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // An empty file is a success without a mapping. Check this before bytes(), which returns an
  // empty span for a failed mapping too.
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {data_, data_ == nullptr ? 0 : size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// KiB is used only when it divides evenly, so the stated floor is exact: 20480 gives "20 KiB/s",
// 1536 gives "1536 bytes/s".
std::string rate_text(std::uint64_t bytes_per_second) {
  if (bytes_per_second >= 1024 && bytes_per_second % 1024 == 0)
    return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + (bytes_per_second == 1 ? " byte/s" : " bytes/s");
}

std::string window_text(std::chrono::milliseconds window) {
  // The cast drops the fraction: 1500 ms reads "1 second", while 400 ms comes out as 0 and is
  // printed in milliseconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
  if (seconds < 1) return std::to_string(window.count()) + " ms";
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::string too_slow_sentence(std::uint64_t min_bytes_per_second, std::chrono::milliseconds window) {
  return "The update was coming in too slowly (under " + rate_text(min_bytes_per_second) + " for " +
         window_text(window) + "), so the download was stopped. Check your connection and try downloading again.";
}

std::string download_status_sentence(long status) {
  return "Could not download the update. The update server answered HTTP " + std::to_string(status) +
         ". Try downloading again later.";
}

// For 1600 of 2048 bytes the unit is 1024: (16000 + 512) / 1024 is 16 tenths, and the result is
// "1.6 of 2.0 KB".
std::string size_figures(std::uint64_t received, std::optional<std::uint64_t> length) {
  // With no announced length the received count alone picks the unit.
  const std::uint64_t larger = std::max(received, length.value_or(0));
  const auto in_unit = [](std::uint64_t bytes, std::uint64_t unit) {
    // Tenths, rounded half up, in integers: a figure prints the same on every machine.
    const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  };
  std::uint64_t unit = 0;
  std::string name;
  if (larger >= (std::uint64_t(1) << 20)) {
    unit = std::uint64_t(1) << 20;
    name = " MB";
  } else if (larger >= 1024) {
    unit = 1024;
    name = " KB";
  } else {
    const std::string whole =
        length ? std::to_string(received) + " of " + std::to_string(*length) : std::to_string(received);
    // The noun follows the larger figure: "0 of 1 byte", but "1 of 2 bytes".
    return whole + (larger == 1 ? " byte" : " bytes");
  }
  return (length ? in_unit(received, unit) + " of " + in_unit(*length, unit) : in_unit(received, unit)) + name;
}

std::string cut_short_sentence(std::uint64_t received, std::optional<std::uint64_t> length) {
  return "Could not download the update. The download stopped after " + size_figures(received, length) +
         ". Try downloading again.";
}

std::expected<StagedFile, std::string> download_update(const DownloadRequest& request) {
  if (!scheme_allowed(request.url, request.fetch.allow_plain_http)) return std::unexpected(kDownloadNotHttps);
  // Everything that decides trust is read, and the signed comment checked, before the
  // download is spent on it.
  const auto key = parse_public_key(request.public_key);
  if (!key) return std::unexpected(kKeyInvalid);
  std::string signature_text = request.signature;
  // Text that does not decode as base64 is kept as it came and parsed as the signature file
  // itself.
  if (auto decoded = decode_base64(signature_text)) signature_text = std::move(*decoded);
  const auto signature = parse_signature(signature_text);
  if (!signature || !verify_trusted_comment(*key, *signature)) return std::unexpected(kOfferSignatureFailed);
  const auto release = read_signed_release(signature->trusted_comment);
  if (!release) return std::unexpected(kReleaseUnnamed);
  YORL_TRY(check_signed_release(*release, request.offered_version, request.running_version, request.platform));

  // Runs before create, while this attempt has no staged file of its own that could be taken for a
  // leftover.
  remove_abandoned_staged_files(request.installed_executable);
  auto staged = StagedFile::create(request.installed_executable);
  if (!staged) return std::unexpected(staging_failure(request, staged.error().error_number));
  if (request.on_staged) request.on_staged(staged->path());
  Blake2b512 digest;
  // A sink can hand fetch_to only text, so the errno of a failed append is kept here for the sink
  // case below, which words it through staging_failure.
  int write_error = 0;
  FetchOptions options = request.fetch;
  // Replaces whatever cap the caller put in request.fetch.
  options.max_bytes = kMaxUpdateBytes;
  auto fetched =
      fetch_to(request.url, options, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        // The digest sees the same chunks in the same order as the file. A legacy signature does
        // not use it, so hashing is skipped.
        if (signature->prehashed) digest.update(chunk);
        if (auto written = staged->append(chunk); !written) {
          write_error = written.error().error_number;
          return std::unexpected(written.error().step);
        }
        return {};
      });
  if (!fetched) {
    // Each case returns, so the code after this block runs only for a completed transfer.
    switch (fetched.error().kind) {
      case FetchFailure::Kind::too_large:
        return std::unexpected(kDownloadTooLarge);
      case FetchFailure::Kind::redirected_elsewhere:
        return std::unexpected(kDownloadRedirected);
      case FetchFailure::Kind::sink:
        return std::unexpected(staging_failure(request, write_error));
      case FetchFailure::Kind::too_slow:
        return std::unexpected(too_slow_sentence(options.min_bytes_per_second, options.rate_window));
      case FetchFailure::Kind::cancelled:
        return std::unexpected(kDownloadCancelled);
      case FetchFailure::Kind::status:
        return std::unexpected(download_status_sentence(fetched.error().status));
      case FetchFailure::Kind::cut_short:
        return std::unexpected(cut_short_sentence(fetched.error().received, fetched.error().length));
      case FetchFailure::Kind::too_many_redirects:
        return std::unexpected(kDownloadRedirectLoop);
      case FetchFailure::Kind::refused_url:
        // The scheme was checked above: the address does not parse.
        return std::unexpected(kDownloadAddressUnreadable);
      case FetchFailure::Kind::silent:
        return std::unexpected(kDownloadSilent);
      case FetchFailure::Kind::transfer:
        return std::unexpected(kDownloadFailed);
    }
  }
  // Must precede the check below, which for a legacy signature maps the file at its final size.
  if (auto flushed = staged->finish(); !flushed) {
    return std::unexpected(staging_failure(request, flushed.error().error_number));
  }

  bool verified = false;
  if (signature->prehashed) {
    const auto hashed = digest.finish();
    // A digest that could not be finished counts as a failed signature.
    verified = hashed && verify_prehashed(*key, *signature, *hashed);
  } else {
    // Scoped to this branch, so the mapping is gone before the staged file is moved to the caller.
    const MappedFile mapped(staged->fd(), staged->size());
    verified = mapped.ok() && verify(*key, *signature, mapped.bytes());
  }
  if (!verified) return std::unexpected(kSignatureFailed);
  // The explicit move is needed: *staged is not a plain local variable, so return would not move
  // from it by itself.
  return std::move(*staged);
}

}  // namespace yorl::shell::updater
