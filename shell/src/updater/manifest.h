#pragma once

// The update manifest that the release server publishes:
//   {"version": "0.3.0", "notes": "Markdown", "pub_date": "2026-10-11T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
// An update applies when its version is newer than the running one and it names this
// platform.

#include "yorl/shell/context.h"
#include "yorl/shell/types.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::shell::updater {

struct UpdateOffer {
  std::string version;
  std::string date;  // empty when the manifest gives none
  std::string body;  // the release notes
  std::string url;
  std::string signature;      // the text of the minisign signature file
  Json raw = Json::object();  // the manifest as fetched
};

// "linux-" followed by the machine name the system reports (x86_64, aarch64, …).
std::string platform_key();

// A semantic version as releases write it, with or without a leading "v".
std::optional<SemanticVersion> parse_release_version(std::string_view text);

// Precedence of semantic versions: core numbers, then a release above its pre-releases,
// then pre-release identifiers (numeric ones numerically and below alphanumeric ones).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// What a check tells the user when the manifest is not one to act on.
inline constexpr const char* kManifestRepeatsKey =
    "Could not check for updates: the update server's manifest gives a key twice, so Yorl does not trust it.";
inline constexpr const char* kManifestUnreadable =
    "Could not check for updates: the update server's answer is not an update manifest Yorl can read.";
inline constexpr const char* kRunningVersionInvalid =
    "Could not check for updates: this copy of Yorl has no valid version to compare with.";

struct ManifestReading {
  // The newer release for this platform, if there is one.
  std::optional<UpdateOffer> offer;
  // The version the manifest offers when it is older than the running one (a server that
  // went back to an earlier release): nothing is installed, but the user hears of it.
  std::string older_version;
};

// What the manifest offers against the running version; the user's sentence when the
// manifest is not one.
std::expected<ManifestReading, std::string> read_manifest(std::string_view text, std::string_view current_version,
                                                          std::string_view platform);

}  // namespace yorl::shell::updater
