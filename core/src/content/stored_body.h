#pragma once

// A stored body seen as the engines' body source: reads go to the store's plain ranges,
// never more than one window at a time. With a cancellation flag, every read looks at it
// first, so an engine that reads window by window stops within one window's work, and a
// cancelled operation decrypts nothing more.

#include "content/content_store.h"
#include "content/search/body_source.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace yorl::content {

class StoredBody final : public BodySource {
 public:
  StoredBody(ResponseContentStore& store, std::string id, std::uint64_t size,
             const std::atomic<bool>* cancelled = nullptr)
      : store_(store), id_(std::move(id)), size_(size), cancelled_(cancelled) {}

  std::uint64_t size() const override { return size_; }

  bool cancelled() const override { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }
  bool worth_reading_ahead() const override { return true; }

  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
    while (length > 0 && offset < size_) {
      if (cancelled()) return std::unexpected(std::string(kOperationCancelled));
      const std::uint64_t piece = std::min<std::uint64_t>({length, kWindowLimit, size_ - offset});
      const std::size_t before = out.size();
      if (auto read = store_.append_plain_range(id_, offset, piece, out); !read) return read;
      const std::size_t got = out.size() - before;
      if (got == 0) break;
      offset += got;
      length -= got;
    }
    return {};
  }

 private:
  ResponseContentStore& store_;
  std::string id_;
  std::uint64_t size_;
  const std::atomic<bool>* cancelled_;
};

}  // namespace yorl::content
