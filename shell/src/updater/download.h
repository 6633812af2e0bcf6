#pragma once

// Downloads an offered update into a staged file beside the installed executable and checks
// it there: its signature is the configured key's, over exactly the bytes in that file, and
// its signed version and platform make it the release to install. The bytes are hashed and
// written as they arrive; memory holds one network chunk at a time, whatever the size.

#include "updater/fetch.h"
#include "updater/install.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace yorl::shell::updater {

// The largest update downloaded.
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t(512) << 20;

inline constexpr const char* kDownloadFailed =
    "Could not download the update. Check your connection and try downloading again.";
inline constexpr const char* kDownloadSilent =
    "Could not download the update: its server took the connection but sent nothing. Try downloading again later.";
inline constexpr const char* kDownloadRedirected =
    "Could not download the update: its server sent the download to another site, which Yorl does not follow.";
inline constexpr const char* kDownloadNotHttps =
    "The update's download address is not https, so it was not downloaded.";
inline constexpr const char* kDownloadAddressUnreadable =
    "The update's download address is not one Yorl can read, so it was not downloaded.";
inline constexpr const char* kDownloadCancelled = "The update download was cancelled.";
inline constexpr const char* kDownloadTooLarge = "The update is larger than 512 MiB, so it was not downloaded.";
inline constexpr const char* kSignatureFailed =
    "The downloaded update failed its signature check and was not installed.";
// The signature file and its signed comment are checked before the download starts.
inline constexpr const char* kOfferSignatureFailed =
    "The offered update failed its signature check, so it was not downloaded.";
inline constexpr const char* kReleaseUnnamed =
    "The offered update's signature does not name one version and one platform, so it was not downloaded.";
inline constexpr const char* kKeyInvalid =
    "The updater's public key is not a minisign key, so no update can be verified.";

struct DownloadRequest {
  std::string url;
  // The minisign signature file, or the base64 of it, as the manifest gives it.
  std::string signature;
  // The configured key (see `parse_public_key`).
  std::string public_key;
  std::string offered_version;
  std::string running_version;
  std::string platform;
  std::filesystem::path installed_executable;
  // Its time-out, stall limit, rate floor, cancel, scheme seam and progress callbacks; the
  // size cap is `kMaxUpdateBytes`.
  FetchOptions fetch;
  // Called with the staged file's path once it exists, before any byte is written to it.
  std::function<void(const std::filesystem::path&)> on_staged;
};

inline constexpr const char* kDownloadRedirectLoop =
    "Could not download the update: its server redirected the download more than 5 times.";

// The sentence for a download ended below its rate floor, with the floor and its window.
std::string too_slow_sentence(std::uint64_t min_bytes_per_second, std::chrono::milliseconds window);
// The sentence for a download whose server answered with a status outside 2xx.
std::string download_status_sentence(long status);
// The sentence for a download that broke off: what arrived of what was announced, if anything was.
std::string cut_short_sentence(std::uint64_t received, std::optional<std::uint64_t> length);
// "1.0 of 3.0 MB", "16 of 300 bytes", "2.5 MB": both figures in the unit of the larger, MB as
// the update toast counts them (1,048,576 bytes).
std::string size_figures(std::uint64_t received, std::optional<std::uint64_t> length);

// The verified update, ready for `StagedFile::install`; or the user's sentence.
std::expected<StagedFile, std::string> download_update(const DownloadRequest& request);

}  // namespace yorl::shell::updater
