/*
 * Answers one media request from a stored body. register_handler reduces the shell's request to a
 * MediaRequest and spawns a task; serve inspects the content, checks type, method and range in
 * that order, and reads the bytes in pieces. The result is a MediaResponse built by response or
 * error_response, which answer passes to the responder. The whole selection is gathered in memory
 * before anything is sent, so a read that fails halfway still becomes a clean error status.
 */
#include "content/protocol.h"

#include "content/worker.h"
#include "runtime/runtime.h"
#include "yorl/base/ascii.h"

#include <charconv>
#include <limits>

namespace yorl::content::protocol {

namespace {

// A decimal number, optionally after "+", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Only one sign is dropped. In "++5" the second plus fails the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The characters are already known to be digits, so what this catches is overflow:
  // 18446744073709551615 is accepted and 18446744073709551616 is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using base::ascii_istarts_with;

// The path of a URI without its query and fragment: after "scheme://authority", or after
// "scheme:" when there is no authority.
std::string_view uri_path(std::string_view uri) {
  const auto colon = uri.find(':');
  std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  const auto end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

bool visible_header_text(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would compare as negative; the cast makes them fail
    // the upper bound.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::unexpected<std::string> invalid_range() { return std::unexpected<std::string>(kInvalidRange); }

// Headers are keyed by name here, so if a name occurred twice the later value would win.
void answer(const std::shared_ptr<shell::SchemeResponder>& responder, MediaResponse response) {
  shell::Headers headers;
  for (auto& [name, value] : response.headers) headers[name] = std::move(value);
  responder->respond(response.status, std::move(headers), std::move(response.body));
}

asio::awaitable<MediaResponse> serve(shell::AppHandle app, MediaRequest request) {
  auto state = app ? app.state<ResponseContentState>() : nullptr;
  if (!state) co_return error_response(500, std::nullopt);
  auto handle = state->handle(app);
  if (!handle) co_return error_response(500, std::nullopt);

  auto info = co_await handle->inspect(request.content_id);
  if (!info) co_return error_response(404, std::nullopt);
  const std::uint64_t size = info->size;
  // From here on the size is known and goes into the error responses, which report it in
  // content-range.
  if (!info->media_type || !allowed_media_type(*info->media_type)) co_return error_response(415, size);
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") co_return error_response(405, size);
  auto range = parse_range(request.range, size);
  if (!range) co_return error_response(416, size);

  // With no range the whole body is selected. For an empty body size - 1 would wrap around, so 0-0
  // stands in, and the size test below keeps it from being read.
  const MediaRange send = range->value_or(MediaRange{0, size == 0 ? 0 : size - 1});
  shell::Bytes bytes;
  if (!head && size > 0) {
    const std::uint64_t total = send.end - send.start + 1;
    bytes.reserve(total);
    // The end is inclusive, hence the <= and the + 1. A body of 10000000 bytes is asked for as
    // 4194304, 4194304 and then 1611392 bytes. A short read just moves offset less, while an empty
    // one ends the request, since the loop could not advance.
    for (std::uint64_t offset = send.start; offset <= send.end;) {
      const std::uint64_t piece = std::min(kReadPiece, send.end - offset + 1);
      auto read = co_await handle->read_bytes_range(request.content_id, offset, piece);
      if (!read || read->empty()) co_return error_response(500, size);
      bytes.insert(bytes.end(), read->begin(), read->end());
      offset += read->size();
    }
  }
  // A HEAD request reaches this line with no bytes but the same status and headers as the matching
  // GET.
  co_return response(*range ? 206 : 200, *info->media_type, size, *range, std::move(bytes));
}

// One request's task; its arguments live in its own frame.
asio::awaitable<void> serve_and_answer(shell::AppHandle app, MediaRequest request,
                                       std::shared_ptr<shell::SchemeResponder> responder) {
  // Set before the attempt, so an exception thrown in serve still leaves a 500 to send and the
  // responder gets its answer.
  MediaResponse answered = error_response(500, std::nullopt);
  try {
    answered = co_await serve(std::move(app), std::move(request));
  } catch (...) {
  }
  answer(responder, std::move(answered));
}

}  // namespace

// For a body of 1000 bytes, "bytes=0-99" gives 0-99, "bytes=900-" gives 900-999 and "bytes=-500"
// gives 500-999. Several ranges separated by commas are refused as a whole.
std::expected<std::optional<MediaRange>, std::string> parse_range(const std::optional<std::string>& value,
                                                                  std::uint64_t size) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (!text.starts_with("bytes=")) return invalid_range();
  text.remove_prefix(6);
  if (text.find(',') != std::string_view::npos) return invalid_range();
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return invalid_range();
  // An empty body has no last byte, so no range can fit. Refusing it here also keeps size - 1
  // below from wrapping.
  if (size == 0) return invalid_range();
  const std::string_view first = text.substr(0, dash);
  const std::string_view second = text.substr(dash + 1);
  if (first.empty()) {
    const auto count = parse_number(second);
    if (!count || *count == 0) return invalid_range();
    // A suffix longer than the body means all of it: with size 1000, "-2000" gives 0-999.
    return MediaRange{*count >= size ? 0 : size - *count, size - 1};
  }
  const auto start = parse_number(first);
  if (!start) return invalid_range();
  std::uint64_t end = size - 1;
  if (!second.empty()) {
    const auto last = parse_number(second);
    if (!last) return invalid_range();
    // Compared before clamping, so a reversed range such as "5-2" is refused, while "900-2000" on
    // 1000 bytes is cut to 900-999.
    if (*last < *start) return invalid_range();
    end = std::min(*last, size - 1);
  }
  // Together with the check on last this guarantees start <= end < size, which the length
  // arithmetic in serve and response relies on.
  if (*start >= size) return invalid_range();
  return MediaRange{*start, end};
}

bool allowed_media_type(std::string_view media_type) {
  return ascii_istarts_with(media_type, "image/") || ascii_istarts_with(media_type, "audio/") ||
         ascii_istarts_with(media_type, "video/");
}

// For 0-99 of 1000 bytes content-length is 100 and content-range is "bytes 0-99/1000". Lengths
// come from the range or size and not from the bytes passed in, which is what lets HEAD send an
// empty body.
MediaResponse response(int status, std::string_view media_type, std::uint64_t size,
                       const std::optional<MediaRange>& range, shell::Bytes bytes) {
  MediaResponse out;
  out.status = status;
  out.headers = {{"content-type", std::string(media_type)},
                 {"accept-ranges", "bytes"},
                 {"cache-control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cross-Origin-Resource-Policy", "cross-origin"}};
  if (range) {
    out.headers.emplace_back("content-length", std::to_string(range->end - range->start + 1));
    out.headers.emplace_back("content-range", "bytes " + std::to_string(range->start) + "-" +
                                                  std::to_string(range->end) + "/" + std::to_string(size));
  } else {
    out.headers.emplace_back("content-length", std::to_string(size));
  }
  out.body = std::move(bytes);
  return out;
}

MediaResponse error_response(int status, std::optional<std::uint64_t> size) {
  MediaResponse out;
  out.status = status;
  out.headers = {{"cache-control", "no-store"}, {"content-type", "text/plain; charset=utf-8"}};
  if (size) out.headers.emplace_back("content-range", "bytes */" + std::to_string(*size));
  const std::string_view text = kUnavailable;
  out.body.assign(text.begin(), text.end());
  return out;
}

MediaRequest media_request(const shell::SchemeRequest& request) {
  MediaRequest out;
  std::string_view path = uri_path(request.uri);
  while (path.starts_with('/')) path.remove_prefix(1);
  out.content_id = std::string(path);
  out.method = request.method;
  // A range header with control or non-ASCII bytes is treated as absent, so the request gets the
  // whole body and not a 416.
  if (const auto it = request.headers.find("range"); it != request.headers.end() && visible_header_text(it->second)) {
    out.range = it->second;
  }
  return out;
}

void register_handler(shell::AppHandle app, shell::SchemeRequest request,
                      std::shared_ptr<shell::SchemeResponder> responder) {
  MediaRequest media = media_request(request);
  // The closure owns the captured values, and serve_and_answer takes its parameters by value, so
  // the coroutine holds its own copies and does not depend on the closure staying alive.
  runtime::spawn([app = std::move(app), media = std::move(media), responder = std::move(responder)]() {
    return serve_and_answer(app, media, responder);
  });
}

}  // namespace yorl::content::protocol
