#pragma once

// What a release's signature says the release is. The trusted comment of its minisign
// signature, which the signature covers, carries two fields of ours beside minisign's own:
//
//   timestamp:1762000000	file:yorl	version:0.3.0	platform:linux-x86_64
//
// fields of the form `name:value`, separated by tabs or spaces; `version` is the release's
// semantic version and `platform` the key of the platform it was built for (see
// `platform_key`). Each of them must appear exactly once. The manifest only says what is on
// offer; the signed fields decide whether the downloaded program may be installed, so that a
// genuine but older or foreign build cannot be passed off as the offered one.

#include <expected>
#include <string>
#include <string_view>

namespace yorl::shell::updater {

struct SignedRelease {
  std::string version;
  std::string platform;
};

// The signed version and platform; the sentence (for logs and tests) says what is missing.
std::expected<SignedRelease, std::string> read_signed_release(std::string_view trusted_comment);

// Whether the signed release is the one to install: its version is the offered one and newer
// than the running one, and it was built for this platform. It is asked before anything is
// downloaded, and the user's sentence says so.
std::expected<void, std::string> check_signed_release(const SignedRelease& release, std::string_view offered_version,
                                                      std::string_view running_version, std::string_view platform);

}  // namespace yorl::shell::updater
