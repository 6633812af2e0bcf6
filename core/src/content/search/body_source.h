#pragma once
// The body that the content engines (search, query, format) work over: its plain bytes in
// order, read window by window, from any offset and as often as needed. The response store
// feeds it from its decrypted chunks; tests and benchmarks feed it from memory or a file.
#include "support/unique_fd.h"
#include "yorl/base/expected.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace yorl::content {

// What every engine answers once the operation reading a body was cancelled.
inline constexpr const char* kOperationCancelled = "Response content operation cancelled";

class BodySource {
 public:
  virtual ~BodySource() = default;

  // Number of bytes in the body.
  virtual std::uint64_t size() const = 0;

  // Appends to `out` the bytes [offset, offset + length) clipped to the body's end (appending
  // lets a search read straight behind the bytes it carries over). An offset at the end gives
  // no bytes. A failure is the store's own sentence, passed on by every engine unchanged.
  virtual std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) = 0;

  // Whether the operation reading the body was cancelled (engines that work on bytes already
  // read look at it now and then; reads of a cancelled body fail with their own sentence).
  virtual bool cancelled() const { return false; }

  // Whether a window of the body costs much more to read than a search takes over it (a
  // stored body's windows come from SQLite and are decrypted): the search then reads the next
  // window on a second thread (ReadAhead). A file or memory is read faster where it is
  // searched.
  virtual bool worth_reading_ahead() const { return false; }
};

// A body held in memory (not owned). With a cancellation flag (an NDJSON line or a result of
// the operation), reads fail with the cancelled sentence once it is set, as stored bodies do.
class MemoryBody final : public BodySource {
 public:
  explicit MemoryBody(std::string_view bytes, const std::atomic<bool>* cancelled = nullptr)
      : bytes_(bytes), cancelled_(cancelled) {}
  // Bytes read from `from` (a line of it): cancelled when it is.
  MemoryBody(std::string_view bytes, const BodySource& from) : bytes_(bytes), cancelled_(nullptr), from_(&from) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override;
  bool cancelled() const override {
    return (cancelled_ && cancelled_->load(std::memory_order_relaxed)) || (from_ && from_->cancelled());
  }

 private:
  std::string_view bytes_;
  const std::atomic<bool>* cancelled_;
  const BodySource* from_ = nullptr;
};

// The bytes [start, start + length) of another body, seen as a body of its own (an NDJSON line).
class BodySlice final : public BodySource {
 public:
  BodySlice(BodySource& body, std::uint64_t start, std::uint64_t length)
      : body_(body), start_(start), length_(length) {}
  std::uint64_t size() const override { return length_; }
  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override;
  bool cancelled() const override { return body_.cancelled(); }
  bool worth_reading_ahead() const override { return body_.worth_reading_ahead(); }

 private:
  BodySource& body_;
  std::uint64_t start_;
  std::uint64_t length_;
};

// A body read from a file with pread; the file stays open for the object's life.
class FileBody final : public BodySource {
 public:
  static std::expected<FileBody, std::string> open(const std::string& path);
  FileBody(FileBody&& other) noexcept = default;
  FileBody& operator=(FileBody&&) = delete;
  std::uint64_t size() const override { return size_; }
  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override;

 private:
  FileBody(support::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  support::UniqueFd fd_;
  std::uint64_t size_;
};

// Reads a body's next window on a thread of its own while the caller works on the one before:
// reading a stored window (SQLite and decryption) costs several times what a search or a
// scan of it does, so the engine then takes about as long as the reading alone. One read at
// a time; between start() and finish() the caller leaves the body and the target alone (so
// a body is never read from two threads at once).
class ReadAhead {
 public:
  explicit ReadAhead(BodySource& body);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Waits for a read under way (the body and the target outlive it), then stops the thread.
  ~ReadAhead();

  // Starts appending the bytes [offset, offset + length) to `into`, as BodySource::read does.
  void start(std::uint64_t offset, std::size_t length, std::string& into);

  // Waits for the read that start() began and gives its outcome; an exception the read threw
  // is thrown again here.
  std::expected<void, std::string> finish();

 private:
  struct Job {
    std::uint64_t offset;
    std::size_t length;
    std::string* into;
  };
  void serve();

  BodySource& body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;
  bool done_ = true;
  bool stopping_ = false;
  std::expected<void, std::string> result_;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the fields above are ready
};

// Reads the body front to back in windows, for engines that need each byte once. Each
// window is handed to `visit` with its body offset; `visit` returns false to stop early.
template <typename Visit>
std::expected<void, std::string> for_each_window(BodySource& body, std::uint64_t from, std::size_t window,
                                                 Visit&& visit) {
  std::string buffer;
  std::uint64_t offset = from;
  const std::uint64_t end = body.size();
  while (offset < end) {
    buffer.clear();
    YORL_TRY(body.read(offset, window, buffer));
    if (buffer.empty()) break;
    if (!visit(offset, std::string_view(buffer))) break;
    offset += buffer.size();
  }
  return {};
}

}  // namespace yorl::content
