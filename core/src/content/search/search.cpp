#include "content/search/search.h"
#include "support/decimal.h"
#include "support/utf8.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "content/search/pattern_bound.h"

namespace yorl::content::search {
namespace {

// Finds the leftmost-first match at or after `from` in `buffer`.
class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual bool find(std::string_view buffer, std::size_t from, std::size_t& start, std::size_t& end) const = 0;
};

// How common a byte is in text and JSON bodies, roughly: lower is rarer.
int byte_rank(unsigned char b) {
  if (b >= 0x80) return 40;
  if (b == ' ' || b == 'e' || b == '"' || b == 't' || b == 'a' || b == 'o' || b == 'i' || b == 'n') return 250;
  if (b == '\n' || b == ':' || b == ',' || b == 's' || b == 'r' || b == 'l' || b == '0' || b == '1') return 200;
  if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return b == 'q' || b == 'x' || b == 'z' || b == 'j' ? 60 : 150;
  if (b >= 'A' && b <= 'Z') return 90;
  if (b == '{' || b == '}' || b == '[' || b == ']' || b == '.' || b == '_' || b == '-') return 120;
  return 30;
}

// Case-sensitive literal text: the fastest route. Scans with memchr for the needle's rarest
// byte and compares around each candidate.
class LiteralMatcher final : public Matcher {
 public:
  explicit LiteralMatcher(std::string needle) : needle_(std::move(needle)) {
    for (std::size_t i = 1; i < needle_.size(); ++i) {
      if (byte_rank(static_cast<unsigned char>(needle_[i])) < byte_rank(static_cast<unsigned char>(needle_[rare_])))
        rare_ = i;
    }
  }
  bool find(std::string_view buffer, std::size_t from, std::size_t& start, std::size_t& end) const override {
    const std::size_t n = needle_.size();
    if (from > buffer.size() || buffer.size() - from < n) return false;
    const char* base = buffer.data();
    const char* p = base + from + rare_;
    const char* last = base + buffer.size() - n + rare_;  // last position the rare byte can take
    const char c = needle_[rare_];
    while (p <= last) {
      const void* hit = std::memchr(p, c, static_cast<std::size_t>(last - p) + 1);
      if (hit == nullptr) return false;
      const char* candidate = static_cast<const char*>(hit) - rare_;
      if (std::memcmp(candidate, needle_.data(), n) == 0) {
        start = static_cast<std::size_t>(candidate - base);
        end = start + n;
        return true;
      }
      p = static_cast<const char*>(hit) + 1;
    }
    return false;
  }

 private:
  std::string needle_;
  std::size_t rare_ = 0;
};

class RegexMatcher final : public Matcher {
 public:
  explicit RegexMatcher(std::unique_ptr<RE2> re) : re_(std::move(re)) {}
  bool find(std::string_view buffer, std::size_t from, std::size_t& start, std::size_t& end) const override {
    if (from > buffer.size()) return false;
    re2::StringPiece text(buffer.data(), buffer.size());
    re2::StringPiece hit;
    if (!re_->Match(text, from, buffer.size(), RE2::UNANCHORED, &hit, 1)) return false;
    start = static_cast<std::size_t>(hit.data() - buffer.data());
    end = start + hit.size();
    return true;
  }

 private:
  std::unique_ptr<RE2> re_;
};

RE2::Options regex_options(bool case_sensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);  // RE2 would otherwise write parse errors to standard error
  options.set_max_mem(64 << 20);
  return options;
}

struct Prepared {
  std::unique_ptr<Matcher> matcher;
  std::uint64_t bound = 1;
};

std::expected<Prepared, std::string> prepare(const Query& query) {
  Prepared prepared;
  const bool fold = !query.case_sensitive;
  if (!query.regular_expression) {
    prepared.bound = std::max<std::uint64_t>(1, literal_match_bound(query.text, fold));
    if (query.case_sensitive) {
      prepared.matcher = std::make_unique<LiteralMatcher>(query.text);
      return prepared;
    }
    auto re = std::make_unique<RE2>(RE2::QuoteMeta(query.text), regex_options(false));
    if (!re->ok()) return std::unexpected("Invalid search expression: " + re->error());
    prepared.matcher = std::make_unique<RegexMatcher>(std::move(re));
    return prepared;
  }
  auto re = std::make_unique<RE2>(query.text, regex_options(query.case_sensitive));
  // RE2 refuses counted repetitions above 1,000 and programs above its memory budget; those
  // are valid syntax whose bound still decides the answer, and only then a compile failure.
  const bool compile_only_error =
      !re->ok() && (re->error_code() == RE2::ErrorRepeatSize || re->error_code() == RE2::ErrorPatternTooLarge);
  if (!re->ok() && !compile_only_error) return std::unexpected("Invalid regular expression: " + re->error());
  const auto bound = pattern_match_bound(query.text, fold);
  if (!bound) return std::unexpected(std::string("Unbounded regular expressions are unavailable for large responses"));
  if (*bound > kMatchBoundLimit)
    return std::unexpected(std::string("Regular expression matches may not exceed 64 KiB"));
  if (!re->ok()) return std::unexpected("Invalid search expression: " + re->error());
  prepared.bound = std::max<std::uint64_t>(1, *bound);
  prepared.matcher = std::make_unique<RegexMatcher>(std::move(re));
  return prepared;
}

// Decodes one character at bytes[i]; an invalid sequence (its longest valid prefix) gives
// U+FFFD and the number of bytes it covers.
char32_t decode_lossy(std::string_view bytes, std::size_t i, std::size_t& used) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  used = 1;
  if (b0 < 0x80) return b0;
  int need = 0;
  char32_t c = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return 0xFFFD;
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (b < lo || b > hi) return 0xFFFD;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    used = static_cast<std::size_t>(k + 1);
  }
  return c;
}

}  // namespace

std::optional<std::uint64_t> parse_cursor(std::string_view text) { return support::parse_decimal_u64(text); }

std::string make_snippet(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t used = 1;
    const char32_t c = decode_lossy(bytes, i, used);
    i += used;
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    support::append_utf8(out, c);
  }
  return out;
}

std::expected<Page, std::string> search(const Query& query, std::optional<std::string_view> cursor_text,
                                        const BodyOpener& open_body, const std::atomic<bool>& cancelled) {
  if (query.text.empty()) return Page{{}, std::nullopt, 0};
  if (query.text.size() > kQueryLimit) return std::unexpected(std::string("Search expression exceeds the 4 KiB limit"));
  const auto cursor = cursor_text ? parse_cursor(*cursor_text) : std::optional<std::uint64_t>(0);
  if (!cursor) return std::unexpected(std::string("Invalid search cursor"));
  auto opened = open_body();
  if (!opened) return std::unexpected(opened.error());
  BodySource& body = **opened;
  const std::uint64_t body_end = body.size();
  if (*cursor > body_end) return std::unexpected(std::string("Invalid search cursor"));
  auto prepared = prepare(query);
  if (!prepared) return std::unexpected(prepared.error());

  // A match that starts at least `margin` bytes before the buffer's end lies wholly in the
  // buffer, with its snippet's context and one more character for \b and $ to look at; later
  // starts wait for the next window, which keeps those bytes. Carrying only (bound - 1) bytes
  // would let a greedy pattern cut at the window's edge be reported short, then again whole.
  const std::uint64_t margin = prepared->bound + kSnippetAfter + 4;
  const Matcher& matcher = *prepared->matcher;

  Page page;
  std::string buffer;
  buffer.reserve(kWindow + 2 * margin + 64);
  std::uint64_t buffer_start = *cursor;  // body offset of buffer[0]
  std::uint64_t resume = *cursor;        // body offset where the next search begins
  std::optional<std::uint64_t> last_match_end;
  std::uint64_t read_at = *cursor;

  while (read_at < body_end) {
    if (cancelled.load(std::memory_order_relaxed))
      return std::unexpected(std::string("Response content operation cancelled"));
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(body_end - read_at, kWindow));
    const std::size_t before = buffer.size();
    if (auto read = body.read(read_at, wanted, buffer); !read) return std::unexpected(read.error());
    if (buffer.size() == before) break;
    read_at += buffer.size() - before;
    const bool last = read_at >= body_end;
    const std::uint64_t buffer_end = buffer_start + buffer.size();
    const std::string_view view(buffer);

    std::size_t from = static_cast<std::size_t>(resume - buffer_start);
    while (true) {
      std::size_t s = 0;
      std::size_t e = 0;
      const bool found = from <= view.size() && matcher.find(view, from, s, e);
      if (!found || (!last && buffer_start + s + margin > buffer_end)) {
        resume = last ? buffer_end : std::max(buffer_start + from, buffer_end > margin ? buffer_end - margin : 0);
        break;
      }
      const std::uint64_t body_s = buffer_start + s;
      const std::uint64_t body_e = buffer_start + e;
      std::size_t next = e;
      bool report = true;
      if (s == e) {
        next = e + 1;
        // No empty match right behind the previous match, nor at the page's own cursor.
        if ((last_match_end && *last_match_end == body_e) || body_s == *cursor) report = false;
      }
      last_match_end = body_e;
      if (report) {
        const std::size_t snippet_from = s > kSnippetBefore ? s - kSnippetBefore : 0;
        const std::size_t snippet_to = std::min(view.size(), e + kSnippetAfter);
        page.matches.push_back(
            Match{body_s, body_e - body_s, make_snippet(view.substr(snippet_from, snippet_to - snippet_from))});
        if (page.matches.size() == kPageLimit) {
          page.next_cursor = std::to_string(std::max(body_e, body_s + 1));
          return page;
        }
      }
      from = next;
    }
    if (last) break;
    // Keep the bytes from the resume point on, with the snippet's context before it.
    const std::uint64_t keep_from =
        std::min(buffer_end, std::max(buffer_start, resume > kSnippetBefore + 4 ? resume - kSnippetBefore - 4 : 0));
    buffer.erase(0, static_cast<std::size_t>(keep_from - buffer_start));
    buffer_start = keep_from;
  }
  if (*cursor == 0) page.total_known = page.matches.size();
  return page;
}

}  // namespace yorl::content::search
