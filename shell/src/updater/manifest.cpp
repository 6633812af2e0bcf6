/*
 * Decides whether an update manifest offers something newer than the running program.
 * read_manifest parses the JSON, compares its version with the running one, and only when the
 * offer is newer looks up the platform's entry and copies its fields into an UpdateOffer. So the
 * platforms section is not looked at when the version is equal or older. A failure comes back as a
 * sentence for the user, while an empty reading means there is nothing to install. The signature
 * is passed on as text and is not checked here.
 */
#include "updater/manifest.h"

#include "yorl/base/json_decode.h"

#include <sys/utsname.h>

#include <charconv>
#include <vector>

namespace yorl::shell::updater {

namespace {

// Empty pieces are kept, so an empty text gives one empty part. The parts are views into `text`
// and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// The whole part must be digits: for "1a" from_chars stops before the "a", the end check fails,
// and the part counts as alphanumeric.
std::optional<std::uint64_t> numeric(std::string_view part) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// An empty text means a release, which ranks above any pre-release of the same core version.
// Otherwise the first differing part decides: for "rc.2" against "rc.10" the "rc" parts tie, then
// 2 < 10 gives -1, where comparing them as text would give the opposite.
int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const auto l = numeric(left[i]);
    const auto r = numeric(right[i]);
    if (l && r) {
      if (*l != *r) return *l < *r ? -1 : 1;
    } else if (l || r) {
      return l ? -1 : 1;
    } else if (const int order = left[i].compare(right[i]); order != 0) {
      return order < 0 ? -1 : 1;
    }
  }
  if (left.size() == right.size()) return 0;
  // All shared parts are equal, so the shorter one is lower: "rc" comes before "rc.1".
  return left.size() < right.size() ? -1 : 1;
}

// A field that is missing and one that is not a string both read as empty, so callers need only
// test for emptiness.
std::string text_field(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string platform_key() {
  struct utsname name {};
  if (uname(&name) != 0) return "linux-unknown";
  return std::string("linux-") + name.machine;
}

std::optional<SemanticVersion> parse_release_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  return parse_semantic_version(text);
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::expected<ManifestReading, std::string> read_manifest(std::string_view text, std::string_view current_version,
                                                          std::string_view platform) {
  // Shallow by design: a manifest nested deeper than this is not one of ours. A key given
  // twice is refused, as the bridge refuses it: which of two versions or URLs counts must
  // not depend on which reader looked.
  auto parsed = base::parse_json(text, 16);
  if (!parsed) {
    // The two failures are told apart only by how the parser's message begins, so this prefix must
    // stay in step with the wording in parse_json.
    if (parsed.error().starts_with("duplicate field")) return std::unexpected(kManifestRepeatsKey);
    return std::unexpected(kManifestUnreadable);
  }
  Json root = std::move(*parsed);
  if (!root.is_object()) return std::unexpected(kManifestUnreadable);
  const auto offered = parse_release_version(text_field(root, "version"));
  if (!offered) return std::unexpected(kManifestUnreadable);
  const auto current = parse_release_version(current_version);
  if (!current) return std::unexpected(kRunningVersionInvalid);
  ManifestReading reading;
  if (const int order = compare_versions(*offered, *current); order <= 0) {
    if (order < 0) reading.older_version = text_field(root, "version");
    return reading;
  }

  const auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) return std::unexpected(kManifestUnreadable);
  const auto entry = platforms->find(std::string(platform));
  // A newer release that was not built for this platform is no error; the reading stays empty, as
  // when the program is up to date.
  if (entry == platforms->end()) return reading;
  if (!entry->is_object()) return std::unexpected(kManifestUnreadable);
  UpdateOffer offer;
  offer.version = text_field(root, "version");
  if (offer.version.starts_with('v')) offer.version.erase(0, 1);
  offer.date = text_field(root, "pub_date");
  offer.body = text_field(root, "notes");
  offer.url = text_field(*entry, "url");
  offer.signature = text_field(*entry, "signature");
  // The date and the notes may be empty, but without a URL and a signature there is nothing to
  // download or verify.
  if (offer.url.empty() || offer.signature.empty()) return std::unexpected(kManifestUnreadable);
  // Moved only now, because `entry` and `platforms` point into `root` and are used up to here.
  offer.raw = std::move(root);
  reading.offer = std::move(offer);
  return reading;
}

}  // namespace yorl::shell::updater
