/*
 * Runs HTTP exchanges with libcurl on one background thread. HttpClient::start checks the request,
 * builds a Transfer on the caller's thread and posts it to the Engine, whose loop drives curl;
 * curl's callbacks feed the transfer, which passes head, body and end to the caller's sink. Once
 * posted, a transfer is touched by the engine thread alone and needs no lock, so a Control reaches
 * it by posting work under its id. Sink calls run on that thread too, and a slow sink holds up the
 * other exchanges.
 */
#include "http/client.h"

#include "http/content_decoding.h"
#include "http/transport.h"
#include "support/utf8.h"
#include "yorl/base/ascii.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace yorl::http {

namespace {

using Clock = std::chrono::steady_clock;

// Pieces of a streamed file are read at most this large.
constexpr std::size_t kFileReadPiece = 4096;
// Decoded output is handed to the sink in pieces of at most this size.
constexpr std::size_t kDecodedPiece = 64 * 1024;
// libcurl's receive buffer. Its default of 16 KiB costs a read and a write callback for every
// 16 KiB of a body; a large download then spends much of its time in those calls.
constexpr long kReceiveBufferBytes = 256 * 1024;
// How often the transfer thread looks at cancel flags and deadlines while exchanges run.
constexpr int kPollMs = 50;

void init_curl_once() {
  // libcurl's global setup has to come before its other calls. Both HttpClient::create and the
  // engine pass through here, and call_once makes concurrent first callers wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using base::ascii_lower;

// CR and LF are cut at the back because curl passes header lines with their line ending: "
// gzip\r\n" gives "gzip". Text of blanks alone gives an empty view.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

class Engine;
void dispose_share(class Share* share);

// One pool: connections, DNS answers and TLS sessions of the handles that use it.
class Share {
 public:
  // Gives null when libcurl refuses a setting. The deleter is dispose_share, so the last owner, on
  // whatever thread, leaves the closing of the pool to the engine thread once there is one.
  static std::shared_ptr<Share> create() {
    CURLSH* handle = curl_share_init();
    if (handle == nullptr) return nullptr;
    auto share = std::shared_ptr<Share>(new Share(handle), &dispose_share);
    bool ok = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK &&
              curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK &&
              curl_share_setopt(handle, CURLSHOPT_USERDATA, share.get()) == CURLSHE_OK;
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      ok = ok && curl_share_setopt(handle, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (!ok) return nullptr;
    return share;
  }
  // libcurl refuses to free a share that an easy handle still uses. A Transfer therefore owns a
  // reference to it and cleans up its easy handle in its destructor body, before its members are
  // released.
  ~Share() { curl_share_cleanup(handle_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* handle() const { return handle_; }

 private:
  explicit Share(CURLSH* handle) : handle_(handle) {}
  // libcurl passes back the Share set as user data. There is one mutex for each kind of data, so
  // work on DNS answers does not wait for TLS sessions; the remainder keeps the index inside the
  // array.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* handle_;
  std::array<std::mutex, kLocks> locks_;
};

// A streamed file as curl reads it: from a position, never past the declared size.
struct FileReader {
  int fd = -1;
  std::uint64_t size = 0;
  // Next byte to send. read and seek keep it at or below size, so size - position cannot wrap.
  std::uint64_t position = 0;
  // Points at the transfer's read_failed_, which tells done() that the abort came from the file
  // and not from a cancel.
  bool* failed = nullptr;

  // Returning 0 tells curl that the body is complete. A 10,000-byte file, with a large enough
  // buffer and full reads, goes out as 4096, 4096 and 1808 bytes, then 0.
  static size_t read(char* buffer, size_t size, size_t count, void* self) {
    auto* reader = static_cast<FileReader*>(self);
    const std::uint64_t left = reader->size - reader->position;
    const std::size_t room = std::min<std::uint64_t>({size * count, kFileReadPiece, left});
    if (room == 0) return 0;
    for (;;) {
      // pread takes its own offset, so the descriptor's file position is neither used nor moved. A
      // short read simply advances position by what came.
      const ssize_t got = ::pread(reader->fd, buffer, room, static_cast<off_t>(reader->position));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A read error, or the file ended before its declared size.
        *reader->failed = true;
        return CURL_READFUNC_ABORT;
      }
      reader->position += static_cast<std::uint64_t>(got);
      return static_cast<size_t>(got);
    }
  }

  // curl rewinds through this when it has to send the body again. Only absolute positions from 0
  // to size are accepted; size itself is valid and leaves nothing to read.
  static int seek(void* self, curl_off_t offset, int origin) {
    auto* reader = static_cast<FileReader*>(self);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > reader->size)
      return CURL_SEEKFUNC_FAIL;
    reader->position = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

std::string socket_address(const char* ip, long port) {
  if (ip == nullptr || *ip == '\0') return {};
  const std::string host(ip);
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

// Headers with all values of one name together, names in the order they first came.
HeaderList grouped(HeaderList headers) {
  HeaderList out;
  out.reserve(headers.size());
  std::vector<bool> taken(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < headers.size(); ++j) {
      if (!taken[j] && headers[j].first == headers[i].first) {
        taken[j] = true;
        out.push_back(std::move(headers[j]));
      }
    }
  }
  return out;
}

// For a response without a body, head_complete makes no decoder and leaves the coding and length
// headers as received, since they describe a body that does not come.
bool response_has_body(std::string_view method, std::uint16_t status) {
  return method != "HEAD" && status != 204 && status != 304 && status >= 200;
}

// Expects lower-case names, as header_line makes them, and looks at the first content-length
// alone. Nineteen digits always fit, as 9,999,999,999,999,999,999 is below 2 to the 64th, so
// stoull cannot overflow. An empty value, a sign or a list such as "5, 5" gives no length.
std::optional<std::uint64_t> declared_length(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    if (value.empty() || value.size() > 19 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(value);
  }
  return std::nullopt;
}

// One exchange: prepare, attach, curl's callbacks, then done or end. curl holds raw pointers to
// this object and its members, so it must stay at one address; the engine keeps it behind a
// unique_ptr. Two pauses are tracked apart: sink_paused_ is what the sink asked for, curl_paused_
// says that curl is holding back a block and must be told to go on.
class Transfer {
 public:
  Transfer(std::uint64_t id, std::shared_ptr<Share> share, ClientOptions options, TransferRequest request,
           std::shared_ptr<TransferSink> sink)
      : id_(id),
        share_(std::move(share)),
        options_(std::move(options)),
        request_(std::move(request)),
        sink_(std::move(sink)) {}

  ~Transfer() {
    // The easy handle goes first because it still refers to the form and the header list freed
    // below.
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (mime_ != nullptr) curl_mime_free(mime_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::uint64_t id() const { return id_; }
  CURL* easy() const { return easy_; }
  bool ended() const { return ended_; }

  // Builds the easy handle; any thread, before the transfer thread sees it.
  bool prepare();

  // Transfer thread only, from here on.
  void attach(CURLM* multi) {
    multi_ = multi;
    // The clock starts again here, so time spent in the engine's inbox does not count against the
    // limit in poll.
    started_ = Clock::now();
    if (curl_multi_add_handle(multi, easy_) != CURLM_OK) {
      end(TransferError::send_failed);
      return;
    }
    in_multi_ = true;
  }
  void done(CURLcode code);
  void resume();
  void cancel() { end(TransferError::cancelled); }
  // The cancel flag and the time limit, looked at between rounds of the transfer thread.
  void poll(Clock::time_point now) {
    if (ended_) return;
    if (request_.cancel && request_.cancel->get()) {
      end(TransferError::cancelled);
      return;
    }
    // The request's own limit replaces the client's default. libcurl is given the same limit in
    // prepare, but once curl has finished and the sink is still paused, this check alone watches
    // the transfer.
    const auto limit = request_.timeout ? request_.timeout : options_.default_timeout;
    if (limit && now - started_ > *limit) end(TransferError::timed_out);
  }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  }
  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size * count));
  }
  // Runs inside curl's own work, so a cancel is seen in the middle of a round as well. A non-zero
  // return makes curl fail with CURLE_ABORTED_BY_CALLBACK, which done() reports as cancelled.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<Transfer*>(self);
    return transfer->request_.cancel && transfer->request_.cancel->get() ? 1 : 0;
  }

  size_t header_line(std::string_view line);
  size_t head_complete(std::size_t size);
  size_t body_bytes(std::span<const std::uint8_t> bytes);
  // Notes what the sink answered; false when it asked to stop.
  bool take(SinkAnswer answer) {
    if (answer == SinkAnswer::stop) {
      stop_reason_ = TransferError::stopped;
      return false;
    }
    // What was just offered counts as taken; the pause is felt at the next body callback.
    if (answer == SinkAnswer::pause) sink_paused_ = true;
    return true;
  }
  // Decodes and delivers; false when the data is not valid.
  bool drain(std::span<const std::uint8_t> input);
  void end(TransferError error);
  void deliver_end(TransferEnd end);
  bool build_headers();
  bool build_body();

  std::uint64_t id_;
  std::shared_ptr<Share> share_;
  ClientOptions options_;
  TransferRequest request_;
  // Released right after on_end, so it must not be used once the transfer has ended.
  std::shared_ptr<TransferSink> sink_;

  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_mime* mime_ = nullptr;
  // Held by pointer because curl keeps the address of a reader, which a growing vector would
  // otherwise move.
  std::vector<std::unique_ptr<FileReader>> readers_;
  std::string url_;
  CURLM* multi_ = nullptr;
  // end() removes the easy handle only while this is true; the engine loop has already taken out a
  // finished one.
  bool in_multi_ = false;
  Clock::time_point started_ = Clock::now();

  // The response head being read.
  HeaderList received_;
  std::uint16_t status_ = 0;
  std::string version_ = "HTTP";
  // Set when the final head arrives. done() uses it to tell a failure in the body from one before
  // the response.
  bool head_received_ = false;

  std::unique_ptr<ContentDecoder> decoder_;
  std::vector<std::uint8_t> decoded_;  // room for one decoded piece
  std::vector<std::uint8_t> backlog_;  // input the decoder has not used yet
  bool drain_pending_ = false;         // the decoder may hold more for the sink
  bool sink_paused_ = false;
  bool curl_paused_ = false;
  // A successful end held back until the sink has taken the backlog; resume delivers it.
  std::optional<TransferEnd> deferred_end_;
  // Why our own callbacks stopped the exchange, if they did.
  TransferError stop_reason_ = TransferError::none;
  bool read_failed_ = false;
  bool ended_ = false;
};

bool Transfer::build_headers() {
  const auto named = [&](std::string_view name) {
    return std::any_of(request_.headers.begin(), request_.headers.end(),
                       [&](const HeaderPair& header) { return ascii_lower(header.first) == name; });
  };
  std::vector<std::string> lines;
  for (const auto& [name, value] : request_.headers) {
    // libcurl drops "name:" with nothing after it; "name;" sends the field with an empty value.
    if (trim_ows(value).empty())
      lines.push_back(ascii_lower(name) + ";");
    else
      lines.push_back(ascii_lower(name) + ": " + value);
  }
  // A bare "Name:" makes libcurl leave out a header it would otherwise add by itself. A multipart
  // form is not in the content-type case below, because its header must carry the boundary that
  // curl generates.
  if (!named("accept")) lines.push_back("Accept:");
  if (!named("expect")) lines.push_back("Expect:");
  const bool plain_body = std::holds_alternative<std::vector<std::uint8_t>>(request_.body) ||
                          std::holds_alternative<StreamedFile>(request_.body);
  if (plain_body && !named("content-type")) lines.push_back("Content-Type:");
  // A caller's own accept-encoding is sent as it is. Its response may still be decoded, as
  // head_complete goes by the response headers.
  if (!named("accept-encoding")) {
    // Appended, not `operator+`: GCC 12 warns falsely about the moved temporary.
    std::string accept = "Accept-Encoding: ";
    accept.append(kAcceptEncoding);
    lines.push_back(std::move(accept));
  }
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(headers_, line.c_str());
    // On failure headers_ still holds the old list, which the destructor frees.
    if (next == nullptr) return false;
    headers_ = next;
  }
  return curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
}

// Chooses curl's options by the type of the body; a request without one sets nothing here. curl
// keeps pointers into request_ and readers_, so neither may change while the easy handle lives.
bool Transfer::build_body() {
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request_.body)) {
    static const char kEmpty[] = "";
    // data() of an empty vector may be null, and curl takes null POSTFIELDS as a sign to use the
    // read callback. A non-null pointer with size 0 sends an empty body instead.
    const char* data = bytes->empty() ? kEmpty : reinterpret_cast<const char*>(bytes->data());
    // Without a size curl would measure the data as a C string and stop at the first zero byte.
    // The bytes are not copied, so they must stay in request_.
    return curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size())) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, data) == CURLE_OK;
  }
  if (auto* file = std::get_if<StreamedFile>(&request_.body)) {
    auto& reader = readers_.emplace_back(std::make_unique<FileReader>());
    reader->fd = file->file.get();
    reader->size = file->size;
    reader->failed = &read_failed_;
    // CURLOPT_POST makes curl take a body from the read callback; the method name on the wire
    // still comes from CUSTOMREQUEST.
    return curl_easy_setopt(easy_, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(file->size)) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &FileReader::read) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_READDATA, reader.get()) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &FileReader::seek) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_SEEKDATA, reader.get()) == CURLE_OK;
  }
  if (auto* form = std::get_if<MultipartForm>(&request_.body)) {
    mime_ = curl_mime_init(easy_);
    if (mime_ == nullptr) return false;
    for (MultipartPart& part : form->parts) {
      curl_mimepart* added = curl_mime_addpart(mime_);
      if (added == nullptr) return false;
      if (auto* text = std::get_if<MultipartText>(&part)) {
        if (curl_mime_name(added, text->name.c_str()) != CURLE_OK ||
            curl_mime_data(added, text->value.data(), text->value.size()) != CURLE_OK ||
            curl_mime_type(added, text->media_type.c_str()) != CURLE_OK)
          return false;
        continue;
      }
      auto& file = std::get<MultipartFile>(part);
      auto& reader = readers_.emplace_back(std::make_unique<FileReader>());
      reader->fd = file.content.file.get();
      reader->size = file.content.size;
      reader->failed = &read_failed_;
      // The size is declared up front so that curl can work out the length of the whole form.
      // FileReader stops at that size and aborts if the file is shorter, so a wrong length is not
      // sent as a finished body.
      if (curl_mime_name(added, file.name.c_str()) != CURLE_OK ||
          curl_mime_data_cb(added, static_cast<curl_off_t>(file.content.size), &FileReader::read, &FileReader::seek,
                            nullptr, reader.get()) != CURLE_OK ||
          curl_mime_filename(added, file.file_name.c_str()) != CURLE_OK ||
          curl_mime_type(added, file.media_type.c_str()) != CURLE_OK)
        return false;
    }
    return curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_) == CURLE_OK;
  }
  return true;
}

// Returns false at the first step that libcurl refuses; the caller then drops the transfer, and
// the destructor frees what was made.
bool Transfer::prepare() {
  easy_ = curl_easy_init();
  if (easy_ == nullptr) return false;
  support::Url target = request_.url;
  // A fragment is meaningful to the client only and is not sent to a server.
  target.fragment.reset();
  url_ = target.href();

  // The default offers HTTP/2 over TLS and uses HTTP/1.1 for plain http. The http2 policy demands
  // HTTP/2, and head_complete rejects an answer in another version.
  long version = CURL_HTTP_VERSION_2TLS;
  if (options_.version == HttpVersionPolicy::http1) version = CURL_HTTP_VERSION_1_1;
  if (options_.version == HttpVersionPolicy::http2) version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
  const long verify = options_.verify_certificates ? 1L : 0L;
  const auto limit = request_.timeout ? request_.timeout : options_.default_timeout;

  // PRIVATE lets the engine loop get from a finished easy handle back to its transfer. Redirects
  // are not followed, so a 3xx reaches the sink like other responses. NOSIGNAL keeps curl from
  // using signals in a process with several threads. The host check takes 0 or 2, hence verify *
  // 2, where 2 compares the certificate's name. NOPROGRESS must be 0, or on_progress is not
  // called.
  bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PRIVATE, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SHARE, share_->handle()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // The WHATWG form is already normalised; libcurl must not squash it again.
            curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, version) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, verify) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, verify * 2) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            // Decoding is ours, so that an unknown coding is handed on rather than refused.
            curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HTTP_TRANSFER_DECODING, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
            // No HSTS or alt-svc cache is ever given, so both stay off (libcurl's default).
            curl_easy_setopt(easy_, CURLOPT_HSTS_CTRL, 0L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (ok && limit) ok = curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count())) == CURLE_OK;
  // HEAD reads no body. Set before the body, which would otherwise turn the request back
  // into a POST without one.
  if (ok && request_.method == "HEAD") ok = curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L) == CURLE_OK;
  return ok && build_body() && build_headers();
}

// curl passes one complete header line at a time. A status line starts a new head, a blank line
// finishes it, and fields gather in received_ under lower-case names. A return other than the
// line's size makes curl fail the transfer, so lines that are of no use are skipped by returning
// size.
size_t Transfer::header_line(std::string_view line) {
  const std::size_t size = line.size();
  // After the final head only trailers can come; they are not part of the response.
  if (head_received_ || stop_reason_ != TransferError::none) return size;
  if (line.starts_with("HTTP/")) {
    received_.clear();
    const std::string_view rest = line.substr(5);
    const std::string_view number = rest.substr(0, rest.find(' '));
    // "HTTP/2 200" leaves "2" here. Both "2" and "2.0" end as "HTTP/2", the exact text that
    // head_complete compares with; an unknown number gives plain "HTTP".
    if (number == "1.0" || number == "1.1" || number == "2" || number == "3")
      version_ = "HTTP/" + std::string(number);
    else if (number == "2.0")
      version_ = "HTTP/2";
    else
      version_ = "HTTP";
    return size;
  }
  if (line == "\r\n" || line == "\n") return head_complete(size);
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous value.
    if (!received_.empty()) {
      received_.back().second += ' ';
      received_.back().second += support::to_utf8_lossy(trim_ows(line));
    }
    return size;
  }
  // The first colon splits the line, so later ones stay in the value: "X-Time: 10:30" gives
  // "x-time" and "10:30". A line without a colon is ignored.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size;
  received_.emplace_back(ascii_lower(trim_ows(line.substr(0, colon))),
                         support::to_utf8_lossy(trim_ows(line.substr(colon + 1))));
  return size;
}

// Runs at the blank line that closes a block of headers. Returning 0 makes curl stop with a
// general write error, so the real cause is left in stop_reason_ for done().
size_t Transfer::head_complete(std::size_t size) {
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) {
    // 100 Continue, 103 Early Hints and the like: the final head is still to come.
    received_.clear();
    return size;
  }
  if (options_.version == HttpVersionPolicy::http2 && version_ != "HTTP/2") {
    // HTTP/2 was asked for; an answer in another version is not taken.
    stop_reason_ = TransferError::send_failed;
    return 0;
  }
  head_received_ = true;
  status_ = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));

  ResponseHead head;
  head.status = status_;
  head.version = version_;
  head.headers = grouped(std::move(received_));
  received_.clear();
  if (response_has_body(request_.method, status_)) {
    // With a coding that is not decodable, decoder_ stays null, and both the bytes and their
    // headers go to the sink unchanged.
    if (const auto coding = decodable_coding(head.headers)) {
      decoder_ = ContentDecoder::create(*coding);
      decoded_.resize(kDecodedPiece);
      // What is handed on is the decoded body: its coding and length no longer apply.
      std::erase_if(head.headers, [](const HeaderPair& header) {
        return header.first == "content-encoding" || header.first == "content-length";
      });
    }
    // When a decoder is in place the length header has just been erased, so no content_length is
    // given: the compressed size would mislead a sink that counts decoded bytes.
    head.content_length = declared_length(head.headers);
  }
  char* ip = nullptr;
  long port = 0;
  // curl owns the text that ip points to; socket_address copies it.
  if (curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK &&
      curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    if (auto shown = socket_address(ip, port); !shown.empty()) head.remote_address = std::move(shown);
  }
  ip = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_LOCAL_IP, &ip) == CURLE_OK &&
      curl_easy_getinfo(easy_, CURLINFO_LOCAL_PORT, &port) == CURLE_OK) {
    if (auto shown = socket_address(ip, port); !shown.empty()) head.local_address = std::move(shown);
  }

  return take(sink_->on_head(head)) ? size : 0;
}

// A block is taken whole or not at all: its size accepts it, 0 makes curl fail the transfer, and
// the pause value leaves it with curl.
size_t Transfer::body_bytes(std::span<const std::uint8_t> bytes) {
  if (stop_reason_ != TransferError::none || ended_) return 0;
  // New input must not overtake what waits in backlog_ or inside the decoder, so it is held back
  // while either flag is set.
  if (sink_paused_ || drain_pending_) {
    // Kept by libcurl and offered again once `resume` lifts the pause.
    curl_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (decoder_) {
    if (!drain(bytes)) {
      stop_reason_ = TransferError::body_failed;
      return 0;
    }
  } else {
    if (!take(sink_->on_body(bytes))) return 0;
  }
  // drain returns true when the sink says stop, because the data itself was valid, so that stop is
  // caught here.
  if (stop_reason_ != TransferError::none) return 0;
  return bytes.size();
}

// Passes on each decoded piece before making the next, so input that expands greatly still needs
// just the one 64 KiB buffer: 200 KiB of output takes at least four sink calls. A pause or stop
// leaves the loop in the middle of the input.
bool Transfer::drain(std::span<const std::uint8_t> input) {
  for (;;) {
    const auto made = decoder_->decode(input, decoded_);
    if (!made) return false;
    // Nothing made means the decoder needs more input, so there is nothing left to keep for a
    // resume.
    if (*made == 0) {
      drain_pending_ = false;
      backlog_.clear();
      return true;
    }
    const SinkAnswer answer = sink_->on_body(std::span<const std::uint8_t>(decoded_.data(), *made));
    if (answer == SinkAnswer::stop) {
      stop_reason_ = TransferError::stopped;
      return true;
    }
    if (answer == SinkAnswer::pause) {
      // Whatever the decoder has not used yet waits here for the resume.
      std::vector<std::uint8_t> rest(input.begin(), input.end());
      // A copy is needed because input points into curl's buffer or resume's local vector, and
      // neither outlives the call. It may be empty while drain_pending_ still matters, since the
      // decoder can hold more output itself.
      backlog_ = std::move(rest);
      drain_pending_ = true;
      sink_paused_ = true;
      return true;
    }
  }
}

// Works in stream order: the backlog first, then a held-back end, and curl last. If the sink
// pauses again or the transfer ends on the way, the later steps are skipped. Without a pause to
// lift it does nothing.
void Transfer::resume() {
  if (ended_ || !sink_paused_) return;
  sink_paused_ = false;
  if (drain_pending_) {
    // Moved to a local because drain writes backlog_ while it is still reading its input.
    const std::vector<std::uint8_t> input = std::move(backlog_);
    backlog_.clear();
    if (!drain(input)) {
      end(TransferError::body_failed);
      return;
    }
    if (stop_reason_ != TransferError::none) {
      end(stop_reason_);
      return;
    }
    if (sink_paused_) return;
  }
  if (deferred_end_) {
    deliver_end(*deferred_end_);
    return;
  }
  if (curl_paused_ && in_multi_) {
    // Cleared before the call, because curl_easy_pause can deliver the held block at once and
    // body_bytes may then set the flag again.
    curl_paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }
}

// The engine loop has already removed the handle, so in_multi_ is cleared without another removal.
// Our own stop reason goes before curl's code, which would only name a failed write.
void Transfer::done(CURLcode code) {
  in_multi_ = false;
  if (ended_) return;
  TransferError error = TransferError::none;
  if (stop_reason_ != TransferError::none) {
    error = stop_reason_;
  } else if (read_failed_) {
    // A failed file read gives the same curl code as a cancel, CURLE_ABORTED_BY_CALLBACK, so it
    // has to be sorted out before the switch.
    error = TransferError::send_failed;
  } else {
    switch (code) {
      case CURLE_OK:
        break;
      case CURLE_OPERATION_TIMEDOUT:
        error = TransferError::timed_out;
        break;
      case CURLE_ABORTED_BY_CALLBACK:
        error = TransferError::cancelled;
        break;
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_USE_SSL_FAILED:
      case CURLE_PROXY:
        // With a head already received the same code counts as a body failure, so connect_failed
        // means that no final response was seen.
        error = head_received_ ? TransferError::body_failed : TransferError::connect_failed;
        break;
      default:
        error = head_received_ ? TransferError::body_failed : TransferError::send_failed;
        break;
    }
  }
  // Only a success waits for the sink; an error ends at once and drops the backlog. curl can
  // finish during a pause when the last block was taken with that answer and no further callback
  // follows.
  if (error == TransferError::none && (sink_paused_ || drain_pending_)) {
    // The body is all here, but the sink has not taken all of it yet.
    deferred_end_ = TransferEnd{TransferError::none, head_received_};
    return;
  }
  end(error);
}

// Must run outside curl's callbacks, since libcurl does not allow a handle to be removed from
// within one. Its callers attach, poll, cancel, resume and done all run between calls of
// curl_multi_perform.
void Transfer::end(TransferError error) {
  if (ended_) return;
  if (in_multi_) {
    curl_multi_remove_handle(multi_, easy_);
    in_multi_ = false;
  }
  deliver_end(TransferEnd{error, head_received_});
}

void Transfer::deliver_end(TransferEnd result) {
  if (ended_) return;
  // Set before the sink is called, so a second end does nothing and on_end comes at most once.
  ended_ = true;
  // A success from curl is checked again: without a final head there is no response, and an
  // incomplete decoder means the compressed data stopped early although the transfer itself ended
  // normally.
  if (result.error == TransferError::none && !head_received_) result.error = TransferError::send_failed;
  if (result.error == TransferError::none && decoder_ && !decoder_->complete())
    result.error = TransferError::body_failed;
  backlog_.clear();
  sink_->on_end(result);
  sink_.reset();
}

// The transfer thread and its multi handle, one for the process, started by the first
// exchange and never torn down.
class Engine {
 public:
  using Work = std::move_only_function<void(Engine&)>;

  // A failed curl_multi_init is remembered as well, since the static is set once; later calls then
  // get null again. The engine is not deleted, so the raw pointer in a Control stays valid.
  static Engine* instance() {
    static Engine* engine = [] {
      init_curl_once();
      CURLM* multi = curl_multi_init();
      Engine* made = multi == nullptr ? nullptr : new Engine(multi);
      started.store(made);
      return made;
    }();
    return engine;
  }

  // The engine if an exchange has started it, without starting it.
  static Engine* existing() { return started.load(); }

  // May be called on any thread. The wakeup ends a running curl_multi_poll or makes the next one
  // return at once, so work posted just before the poll does not sit out its timeout.
  void post(Work work) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(work));
    }
    curl_multi_wakeup(multi_);
  }

  // The map takes ownership before attach, so a transfer that curl refuses, whose sink has then
  // been told, is erased in the same way as one that ends later.
  void add(std::unique_ptr<Transfer> transfer) {
    Transfer* raw = transfer.get();
    transfers_.emplace(raw->id(), std::move(transfer));
    raw->attach(multi_);
    forget_if_ended(raw->id());
  }

  // Goes by id because the transfer may have ended since the work was posted, in which case
  // nothing happens. Erasing waits until work has returned, so a transfer is not destroyed inside
  // its own method.
  void with_transfer(std::uint64_t id, const std::function<void(Transfer&)>& work) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    work(*it->second);
    forget_if_ended(id);
  }

 private:
  explicit Engine(CURLM* multi) : multi_(multi) {
    // The other members are constructed before this body runs, so the new thread can use them
    // straight away.
    std::thread([this] { run(); }).detach();
  }

  void forget_if_ended(std::uint64_t id) {
    const auto it = transfers_.find(id);
    if (it != transfers_.end() && it->second->ended()) transfers_.erase(it);
  }

  void run() {
    for (;;) {
      std::vector<Work> work;
      {
        std::lock_guard lock(mutex_);
        // Swapping lets the work run without the lock. A sink called from it can post again, and
        // that work waits for the next round.
        work.swap(inbox_);
      }
      for (Work& item : work) item(*this);

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // The result is copied first because removing the handle makes message invalid.
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, message->easy_handle);
        if (transfer != nullptr) with_transfer(transfer->id(), [code](Transfer& t) { t.done(code); });
      }

      const auto now = Clock::now();
      // The ids are collected first because poll can end a transfer, and with_transfer then erases
      // it from the map that would be being walked.
      std::vector<std::uint64_t> ids;
      ids.reserve(transfers_.size());
      for (const auto& [id, transfer] : transfers_) ids.push_back(id);
      for (const std::uint64_t id : ids) with_transfer(id, [now](Transfer& t) { t.poll(now); });

      // Socket activity or a wakeup ends the wait early. While transfers exist, 50 ms bounds how
      // late a cancel flag or limit is noticed here; an idle engine can wait a second, as new work
      // brings its own wakeup.
      curl_multi_poll(multi_, nullptr, 0, transfers_.empty() ? 1000 : kPollMs, nullptr);
    }
  }

  // Lets dispose_share look for the engine without starting one.
  static inline std::atomic<Engine*> started{nullptr};

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<Work> inbox_;
  // Used by the transfer thread alone; mutex_ guards just the inbox.
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
};

// A pool closes its connections on the transfer thread, where they are used.
void dispose_share(Share* share) {
  // Without an engine no exchange has run, so the pool holds no connections and can be deleted on
  // this thread.
  if (Engine* engine = Engine::existing()) {
    engine->post([share](Engine&) { delete share; });
    return;
  }
  delete share;
}

// Posts instead of acting, so it works from other threads and from inside a sink. A resume sent
// during on_body runs after that call's pause answer has been noted, so it is not lost. After the
// transfer has ended, both calls do nothing, and dropping a Control does not cancel the exchange.
class Control final : public TransferControl {
 public:
  Control(Engine* engine, std::uint64_t id) : engine_(engine), id_(id) {}
  void resume() override {
    const std::uint64_t id = id_;
    engine_->post([id](Engine& engine) { engine.with_transfer(id, [](Transfer& t) { t.resume(); }); });
  }
  void cancel() override {
    const std::uint64_t id = id_;
    engine_->post([id](Engine& engine) { engine.with_transfer(id, [](Transfer& t) { t.cancel(); }); });
  }

 private:
  Engine* engine_;
  std::uint64_t id_;
};

// Each transfer takes a fresh number, so a late Control call cannot reach a different exchange.
std::atomic<std::uint64_t> next_transfer_id{1};

}  // namespace

// One pool for each client. A transfer holds its own reference to the share, so the pool outlasts
// a client that is dropped during an exchange.
struct HttpClient::Core {
  ClientOptions options;
  std::shared_ptr<Share> share;
};

std::expected<HttpClient, std::string> HttpClient::create(const ClientOptions& options) {
  init_curl_once();
  auto share = Share::create();
  if (!share) return std::unexpected(std::string("Could not configure the HTTP client."));
  return HttpClient(std::make_shared<Core>(Core{options, std::move(share)}));
}

std::expected<HttpClient, std::string> HttpClient::create_shared() {
  // Certificates are verified and the HTTP version is left to negotiation. The 60 seconds cover
  // the whole exchange, body included, unless the request brings its own limit.
  return create(ClientOptions{true, HttpVersionPolicy::automatic, std::chrono::seconds(60)});
}

const ClientOptions& HttpClient::options() const { return core_->options; }

// An error returned here means nothing was posted and the sink gets no call. After a success the
// outcome arrives through on_end on the transfer thread, possibly before this function returns.
std::expected<std::shared_ptr<TransferControl>, std::string> HttpClient::start(
    TransferRequest request, std::shared_ptr<TransferSink> sink) const {
  if (!valid_http_token(request.method)) return std::unexpected(std::string("Invalid HTTP method."));
  for (const auto& [name, value] : request.headers) {
    if (!valid_http_token(name)) return std::unexpected(std::string("Invalid HTTP header name."));
    if (!valid_header_value(value)) return std::unexpected(std::string("Invalid HTTP header value."));
  }
  Engine* engine = Engine::instance();
  if (engine == nullptr) return std::unexpected(std::string("Could not send the HTTP request."));
  const std::uint64_t id = next_transfer_id.fetch_add(1);
  auto transfer = std::make_unique<Transfer>(id, core_->share, core_->options, std::move(request), std::move(sink));
  // Prepared on the caller's thread so that a failure can be returned directly; the post below
  // then gives the transfer away for good.
  if (!transfer->prepare()) return std::unexpected(std::string("Could not send the HTTP request."));
  engine->post([transfer = std::move(transfer)](Engine& e) mutable { e.add(std::move(transfer)); });
  return std::make_shared<Control>(engine, id);
}

}  // namespace yorl::http
