#pragma once

// One HTTP exchange as the transfer thread runs it: what goes out (method, URL, headers,
// body, time limit) and the sink that receives what comes back.
//
// The sink is called on the transfer thread, in this order: `on_head` once when the final
// response head has arrived (informational 1xx heads are skipped), `on_body` for each piece
// of the body as the client delivers it (decoded when the response used gzip, deflate or
// br), and `on_end` exactly once, also when the exchange failed before any head. A sink
// never blocks: when it cannot take more for now (its hand-over queue is full, say) it
// answers `pause`, keeps the bytes it was given, and calls `TransferControl::resume` from
// any thread once it has room. While paused nothing more is delivered, the end included;
// the socket is not read, so the server is held back by TCP or HTTP/2 flow control.

#include "support/unique_fd.h"
#include "support/url.h"
#include "support/watch.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::http {

using HeaderPair = std::pair<std::string, std::string>;
using HeaderList = std::vector<HeaderPair>;

// A staged file sent from its start; `size` bytes are read and declared, no more.
struct StreamedFile {
  support::UniqueFd file;
  std::uint64_t size = 0;
};

struct MultipartText {
  std::string name;
  std::string value;
  std::string media_type;
};

struct MultipartFile {
  std::string name;
  StreamedFile content;
  std::string file_name;
  std::string media_type;
};

using MultipartPart = std::variant<MultipartText, MultipartFile>;

struct MultipartForm {
  std::vector<MultipartPart> parts;
};

// No body, the exact bytes, one streamed file, or a multipart/form-data form.
using TransferBody = std::variant<std::monostate, std::vector<std::uint8_t>, StreamedFile, MultipartForm>;

struct TransferRequest {
  std::string method;  // sent as given; "HEAD" reads no body
  support::Url url;    // already checked by the URL rule; the fragment is never sent
  // Sent in order, names lower-cased, an empty value as an empty header.
  HeaderList headers;
  TransferBody body;
  // The whole exchange, body included; none takes the client's own limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Watched by the transfer thread: the exchange stops soon after it turns true.
  std::shared_ptr<support::Watch<bool>> cancel;
};

struct ResponseHead {
  std::uint16_t status = 0;
  std::string version;  // "HTTP/1.0", "HTTP/1.1", "HTTP/2", "HTTP/3" or "HTTP"
  // Names lower-cased, values as UTF-8 (invalid sequences replaced), all values of one name
  // together in arrival order. A decoded response has no content-encoding or content-length.
  HeaderList headers;
  std::optional<std::uint64_t> content_length;  // absent when not declared, or decoded
  std::optional<std::string> local_address;     // "ip:port", IPv6 in brackets
  std::optional<std::string> remote_address;
};

enum class TransferError {
  none,
  timed_out,       // the time limit passed (while connecting too)
  connect_failed,  // name resolution, connection, proxy or TLS handshake
  send_failed,     // anything else before the response head
  body_failed,     // the connection or the content decoding failed while reading the body
  cancelled,       // the cancel flag or `TransferControl::cancel`
  stopped,         // the sink answered `stop`
};

struct TransferEnd {
  TransferError error = TransferError::none;
  bool head_received = false;
};

enum class SinkAnswer { proceed, pause, stop };

class TransferSink {
 public:
  virtual ~TransferSink() = default;
  virtual SinkAnswer on_head(const ResponseHead& head) = 0;
  virtual SinkAnswer on_body(std::span<const std::uint8_t> bytes) = 0;
  virtual void on_end(const TransferEnd& end) = 0;
};

// The caller's hold on a running exchange; both calls are safe from any thread and do
// nothing once the exchange has ended.
class TransferControl {
 public:
  virtual ~TransferControl() = default;
  // Delivers again after the sink answered `pause`.
  virtual void resume() = 0;
  // Stops the exchange; the sink's `on_end` reports `cancelled`.
  virtual void cancel() = 0;
};

}  // namespace yorl::http
