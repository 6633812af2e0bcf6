#pragma once

// The "yorl-content" URI scheme: stored response bodies served to the web view's media
// elements by content id (the URI's path without its leading "/"), GET and HEAD, one byte
// range a request. Only image, audio and video media types are served, never cached, and
// an error never says why ("Response media is unavailable.").

#include "yorl/shell/app.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yorl::content::protocol {

inline constexpr const char* kScheme = "yorl-content";
inline constexpr std::uint64_t kReadPiece = 4194304;
inline constexpr const char* kInvalidRange = "Invalid media range";
inline constexpr const char* kUnavailable = "Response media is unavailable.";

// The first and last byte to send, both included.
struct MediaRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const MediaRange&) const = default;
};

// "bytes=" and one range: "s-e", "s-" or "-n" (decimal, each number optionally after "+").
// No value gives no range; a refused value gives "Invalid media range".
std::expected<std::optional<MediaRange>, std::string> parse_range(const std::optional<std::string>& value,
                                                                  std::uint64_t size);

// image/, audio/ or video/, without regard to ASCII letter case.
bool allowed_media_type(std::string_view media_type);

struct MediaResponse {
  int status = 0;
  // In the order sent (the shell keys them by name).
  std::vector<std::pair<std::string, std::string>> headers;
  shell::Bytes body;
};

MediaResponse response(int status, std::string_view media_type, std::uint64_t size,
                       const std::optional<MediaRange>& range, shell::Bytes bytes);
MediaResponse error_response(int status, std::optional<std::uint64_t> size);

// What a request is made of, as the handler takes it from the shell's request.
struct MediaRequest {
  std::string content_id;
  std::string method;
  std::optional<std::string> range;
};
MediaRequest media_request(const shell::SchemeRequest& request);

// The scheme's handler: takes the id, method and range from the request, starts one task
// on the async runtime that answers the responder once, and returns at once.
void register_handler(shell::AppHandle app, shell::SchemeRequest request,
                      std::shared_ptr<shell::SchemeResponder> responder);

}  // namespace yorl::content::protocol
