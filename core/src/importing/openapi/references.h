#pragma once

// Following "$ref" references among the documents of one import without copying them: the
// targets stay where the loaded source keeps them, and each (document, reference) pair is
// resolved once per import however often the documents repeat it.

#include "importing/records.h"
#include "support/url.h"

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace yorl::importing::openapi {

// At most this many references are followed from one value in a chain of reference objects.
inline constexpr int kMaxChain = 64;

class References {
 public:
  struct Target {
    std::string key;  // the target document's key (the resolved URL without its fragment)
    const Json* value;
  };

  explicit References(const LoadedSource& source) : source_(source) {}
  References(const References&) = delete;
  References& operator=(const References&) = delete;

  const LoadedSource& source() const { return source_; }

  // The value that `reference` designates from the document under `base_key`, or null when
  // the reference is not a URL, names a document that is not loaded, or a pointer that leads
  // nowhere. A fragment not starting with "/" is read as if it did, and one that designates
  // nothing as written is tried once more percent-decoded.
  const Target* locate(std::string_view base_key, std::string_view reference);

  // Follows a chain of reference objects from `value` (found in the document `key`): stops at
  // a value that is not a reference object, at a repeated (document, reference) pair, at a
  // reference that does not resolve (answering the reference object itself) and after
  // kMaxChain resolutions. The answered value lives in the loaded source or is `value`.
  std::pair<std::string, const Json*> resolved(std::string_view key, const Json& value);

  // Checks that every "$ref" of every document reachable from the root resolves, each
  // document read once.
  std::expected<void, std::string> walk();

 private:
  const support::Url* base(std::string_view key);

  const LoadedSource& source_;
  std::unordered_map<std::string, std::optional<support::Url>> bases_;
  std::unordered_map<std::string, std::optional<Target>> targets_;
};

}  // namespace yorl::importing::openapi
