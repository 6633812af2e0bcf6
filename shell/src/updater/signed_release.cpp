/*
 * Decides whether a release may be installed from the text its signature covers.
 * `read_signed_release` splits the trusted comment into fields and keeps the version and the
 * platform; `check_signed_release` then holds them against the offered version, the running
 * version and this machine's platform, in that order, and the first mismatch gives the sentence.
 * Neither function checks a signature, so the comment has to be verified before its fields mean
 * anything.
 */
#include "updater/signed_release.h"

#include "updater/manifest.h"
#include "yorl/base/json_decode.h"

#include <optional>

namespace yorl::shell::updater {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::expected<SignedRelease, std::string> read_signed_release(std::string_view trusted_comment) {
  std::optional<std::string> version;
  std::optional<std::string> platform;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    // After trailing separators `rest` is empty here, so the field is empty, has no colon, and the
    // loop ends.
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    // The first colon splits the field, so a value may hold colons itself: `file:a:b` is the name
    // `file` with the value `a:b`.
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    std::optional<std::string>* slot = name == "version" ? &version : name == "platform" ? &platform : nullptr;
    if (slot == nullptr) continue;
    // Two values of one field leave it open which one was meant: neither counts.
    if (*slot) return std::unexpected("the trusted comment names its " + std::string(name) + " twice");
    *slot = std::string(value);
  }
  // `version:` with nothing after it fills the slot with an empty text, so emptiness is tested as
  // well as absence.
  if (!version || version->empty()) return std::unexpected(std::string("the trusted comment names no version"));
  if (!platform || platform->empty()) return std::unexpected(std::string("the trusted comment names no platform"));
  return SignedRelease{std::move(*version), std::move(*platform)};
}

std::expected<void, std::string> check_signed_release(const SignedRelease& release, std::string_view offered_version,
                                                      std::string_view running_version, std::string_view platform) {
  const auto quoted = [](std::string_view text) { return base::quoted_prefix(text); };
  const auto signed_version = parse_release_version(release.version);
  const auto offered = parse_release_version(offered_version);
  // Semantic version precedence ignores build metadata, so the builds are compared separately:
  // 0.3.0+a does not pass for 0.3.0+b.
  if (!signed_version || !offered || compare_versions(*signed_version, *offered) != 0 ||
      signed_version->build != offered->build) {
    return std::unexpected("The offered update is signed as version " + quoted(release.version) +
                           ", not as the offered " + quoted(offered_version) + ", so it was not downloaded.");
  }
  const auto running = parse_release_version(running_version);
  // Equal counts as not newer, and a running version that cannot be parsed refuses the update
  // instead of skipping the comparison.
  if (!running || compare_versions(*signed_version, *running) <= 0) {
    return std::unexpected("The offered update is signed as version " + quoted(release.version) +
                           ", which is not newer than the running " + quoted(running_version) +
                           ", so it was not downloaded.");
  }
  if (release.platform != platform) {
    return std::unexpected("The offered update is built for another machine (" + quoted(release.platform) +
                           ", not this " + quoted(platform) + "), so it was not downloaded.");
  }
  return {};
}

}  // namespace yorl::shell::updater
