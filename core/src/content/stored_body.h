#pragma once

// A stored body seen as the engines' body source: reads go to the store's plain ranges,
// never more than one window at a time.

#include "content/content_store.h"
#include "content/search/body_source.h"

#include <algorithm>
#include <string>

namespace yorl::content {

class StoredBody final : public BodySource {
 public:
  StoredBody(ResponseContentStore& store, std::string id, std::uint64_t size)
      : store_(store), id_(std::move(id)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
    while (length > 0 && offset < size_) {
      const std::uint64_t piece = std::min<std::uint64_t>({length, kWindowLimit, size_ - offset});
      auto bytes = store_.read_plain_range(id_, offset, piece);
      if (!bytes) return std::unexpected(bytes.error());
      if (bytes->empty()) break;
      out += *bytes;
      offset += bytes->size();
      length -= bytes->size();
    }
    return {};
  }

 private:
  ResponseContentStore& store_;
  std::string id_;
  std::uint64_t size_;
};

}  // namespace yorl::content
