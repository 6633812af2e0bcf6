/*
 * Gives the content engines one way to read a body's bytes, whether they lie in memory, in a file
 * or in a part of another body. Each read checks the offset, clips the length to the body's end
 * and appends to the caller's string. ReadAhead runs such a read on its own thread: start() posts
 * a job, serve() carries it out and finish() collects the outcome, all through fields guarded by
 * one mutex. Every start() needs its finish() before the next.
 */
#include "content/search/body_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace yorl::content {

std::expected<void, std::string> MemoryBody::read(std::uint64_t offset, std::size_t length, std::string& out) {
  if (offset > bytes_.size()) return std::unexpected(std::string("Response window starts beyond the content"));
  if (cancelled()) return std::unexpected(std::string(kOperationCancelled));
  out.append(bytes_.substr(static_cast<std::size_t>(offset), length));
  return {};
}

// Clipping here keeps a read from running on into the bytes behind the slice: with start 1000 and
// length 50, a read of 100 bytes at 40 becomes 10 bytes at 1040.
std::expected<void, std::string> BodySlice::read(std::uint64_t offset, std::size_t length, std::string& out) {
  if (offset > length_) return std::unexpected(std::string("Response window starts beyond the content"));
  const std::uint64_t wanted = std::min<std::uint64_t>(length, length_ - offset);
  return body_.read(start_ + offset, static_cast<std::size_t>(wanted), out);
}

std::expected<FileBody, std::string> FileBody::open(const std::string& path) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string("Cannot open the response file"));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(std::string("Cannot open the response file"));
  return FileBody(std::move(fd), static_cast<std::uint64_t>(info.st_size));
}

std::expected<void, std::string> FileBody::read(std::uint64_t offset, std::size_t length, std::string& out) {
  if (offset > size_) return std::unexpected(std::string("Response window starts beyond the content"));
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  const std::size_t base = out.size();
  bool failed = false;
  out.resize_and_overwrite(base + wanted, [&](char* data, std::size_t) {
    std::size_t done = 0;
    while (done < wanted) {
      const ssize_t got = ::pread(fd_.get(), data + base + done, wanted - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file has become shorter than it was at open(); this counts as a failure, as
      // the wanted bytes cannot be had.
      if (got <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return base + done;
  });
  if (failed) return std::unexpected(std::string("Cannot read the response file"));
  return {};
}

ReadAhead::ReadAhead(BodySource& body) : body_(body), thread_([this] { serve(); }) {}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::start(std::uint64_t offset, std::size_t length, std::string& into) {
  {
    const std::lock_guard lock(mutex_);
    job_ = Job{offset, length, &into};
    // Cleared together with posting the job, so finish() cannot take the previous read's outcome
    // for this one.
    done_ = false;
  }
  changed_.notify_all();
}

std::expected<void, std::string> ReadAhead::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_; });
  // The exchange clears the stored exception, so it is thrown once and does not come back after
  // the next read.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return std::exchange(result_, {});
}

void ReadAhead::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || job_; });
    if (stopping_) return;
    const Job job = *std::exchange(job_, std::nullopt);
    // The read runs without the lock, so the destructor can set stopping_ meanwhile; the loop sees
    // it after the read.
    lock.unlock();
    std::expected<void, std::string> result;
    std::exception_ptr failure;
    try {
      result = body_.read(job.offset, job.length, *job.into);
    } catch (...) {
      failure = std::current_exception();  // thrown again on the caller's thread
    }
    lock.lock();
    result_ = std::move(result);
    failure_ = failure;
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace yorl::content
