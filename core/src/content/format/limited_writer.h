#pragma once
// The growable output of formatting, with a hard cap of 128 MiB: a write that would cross the
// cap appends nothing and fails, so a huge output stops at once instead of growing further.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace yorl::content::format {

inline constexpr std::size_t kOutputLimit = 134217728;
inline constexpr const char* kOutputLimitMessage = "formatted response exceeds the 128 MiB output limit";

class LimitedWriter {
 public:
  using Ch = char;  // RapidJSON output stream

  explicit LimitedWriter(std::uint64_t expected_size, std::size_t limit = kOutputLimit) : limit_(limit) {
    bytes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected_size, limit)));
  }

  std::expected<void, std::string> write_all(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (failed_ || bytes.size() > limit_ - bytes_.size()) {
      failed_ = true;
      return std::unexpected(std::string(kOutputLimitMessage));
    }
    bytes_.append(bytes);
    return {};
  }

  // Byte by byte, for the JSON writer: once the cap is reached the writer stops at the next
  // event (see `failed`).
  void Put(char c) {
    if (bytes_.size() < limit_) {
      bytes_.push_back(c);
    } else {
      failed_ = true;
    }
  }
  void Flush() {}

  bool failed() const { return failed_; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
  std::size_t limit_;
  bool failed_ = false;
};

}  // namespace yorl::content::format
