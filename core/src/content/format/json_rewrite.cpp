// The pretty or compact rewrite of a JSON body in one pass of the fast tokenizer, into an
// output buffer sized up front.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "content/format/json_fast.h"
#include "content/format/json_reader.h"

namespace yorl::content::format {

// With small pages every 4 KiB of a large output costs a page fault, about half of the whole
// time of formatting a large body. Memory still grows only as far as the output reaches (in
// steps of 2 MiB instead of 4 KiB).
void advise_large_pages(char* buffer, std::size_t size) {
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (size < 2 * kLarge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t from = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t to = (begin + size) & ~(kLarge - 1);
  // Advice only: where it is refused the output simply fills small pages.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

namespace {

// The pretty or compact writer over a fixed buffer.
class Rewriter final : public FastSink {
 public:
  Rewriter(char* out, std::size_t capacity, unsigned indent)
      : begin_(out), p_(out), end_(out + capacity), indent_(indent) {}

  bool begin(bool array) override {
    if (!prefix()) return false;
    if (!room(1)) return false;
    *p_++ = array ? '[' : '{';
    counts_[++depth_] = 0;
    objects_[depth_] = !array;
    return true;
  }
  bool end(bool array, bool empty) override {
    --depth_;
    if (!empty && indent_ && !newline(depth_)) return false;
    if (!room(1)) return false;
    *p_++ = array ? ']' : '}';
    return true;
  }
  bool key(std::string_view raw, bool escaped) override {
    if (!key_prefix()) return false;
    return put_string(raw, escaped);
  }
  bool string(std::string_view raw, bool escaped) override { return prefix() && put_string(raw, escaped); }
  // Formatting keeps every number's digits as written.
  bool number(std::string_view text, NumberKind) override { return prefix() && put(text); }
  bool literal(std::string_view text) override { return prefix() && put(text); }

  std::size_t size() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  bool room(std::size_t n) const { return static_cast<std::size_t>(end_ - p_) >= n; }
  bool put(std::string_view bytes) {
    if (!room(bytes.size())) return false;
    std::memcpy(p_, bytes.data(), bytes.size());
    p_ += bytes.size();
    return true;
  }
  bool newline(int depth) {
    const std::size_t n = 1 + static_cast<std::size_t>(depth) * indent_;
    // A line break and its indentation from one template; short ones (nearly all) as one
    // fixed-size copy that may write past the end into room that stays unused.
    static const std::string line = "\n" + std::string(kMaxJsonDepth * 8 + 64, ' ');
    if (room(n + 32) && n <= 32) {
      std::memcpy(p_, line.data(), 32);
    } else {
      if (!room(n)) return false;
      std::memcpy(p_, line.data(), n);
    }
    p_ += n;
    return true;
  }
  // Before a value: a comma and a line in arrays, ": " (or ":") after a key.
  bool prefix() {
    if (depth_ == 0) return true;
    std::uint64_t& count = counts_[depth_];
    const bool in_object_value = (count & 1) == 1 && in_object();
    ++count;
    if (in_object_value) return indent_ ? put(": ") : put(":");
    if (count > 1 && !put(",")) return false;
    return indent_ ? newline(depth_) : true;
  }
  bool key_prefix() {
    std::uint64_t& count = counts_[depth_];
    ++count;
    if (count > 1 && !put(",")) return false;
    return indent_ ? newline(depth_) : true;
  }
  // Objects count keys and values alike (odd counts are right after a key); arrays count
  // their elements, so the parity test applies to objects only.
  bool in_object() const { return objects_[depth_]; }
  bool put_string(std::string_view raw, bool escaped) {
    if (!escaped) {
      if (!room(raw.size() + 2)) return false;
      *p_++ = '"';
      std::memcpy(p_, raw.data(), raw.size());
      p_ += raw.size();
      *p_++ = '"';
      return true;
    }
    scratch_.clear();
    return append_string(scratch_, raw, true) && put(scratch_);
  }

 private:
  char* begin_;
  char* p_;
  char* end_;
  unsigned indent_;
  int depth_ = 0;
  std::uint64_t counts_[kMaxJsonDepth + 2] = {};
  bool objects_[kMaxJsonDepth + 2] = {};
  std::string scratch_;
};

}  // namespace

std::expected<FastResult, std::string> rewrite_fast(BodySource& body, unsigned indent, std::size_t capacity,
                                                    std::string& out) {
  std::expected<FastResult, std::string> result = FastResult::bail;
  out.clear();
  out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t n) -> std::size_t {
    advise_large_pages(buffer, n);
    Rewriter writer(buffer, n, indent);
    result = parse_fast(body, writer);
    return result && *result == FastResult::done ? writer.size() : 0;
  });
  return result;
}

}  // namespace yorl::content::format
