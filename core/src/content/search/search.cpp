#include "content/search/search.h"
#include "support/decimal.h"
#include "support/utf8.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "content/search/pattern_bound.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

namespace yorl::content::search {
namespace {

// Text scanned between two looks at the cancellation flag.
constexpr std::size_t kCancelSlice = 262144;

// What one call into RE2 may cost at worst, between two looks at the flag. When RE2's DFA
// gives up on a pattern (its states explode, as for a[ab]{20}c over random a and b) every byte
// costs state building or the slower automaton: about 1.5 us plus 10 ns per program
// instruction, measured. Slices are sized so that even then one call stays near 30 ms, well
// within the 100 ms in which a cancel must be answered; a pattern whose longest match alone
// would cost more is refused.
constexpr double kSliceBudgetNs = 30e6;
constexpr double kWorstNsPerByte = 1500;
constexpr double kWorstNsPerByteAndInstruction = 10;
constexpr std::size_t kSmallestSlice = 256;

enum class Found { yes, no, cancelled };

// Finds the leftmost-first match at or after `from` in `buffer`, looking at the cancellation
// flag before every slice of text it scans.
class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual Found find(std::string_view buffer, std::size_t from, std::size_t& start, std::size_t& end,
                     const std::atomic<bool>& cancelled) = 0;
};

bool is_cancelled(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }

// A literal text: two-way search (glibc's memmem, linear in the text whatever the needle),
// slice by slice. Case-insensitive search of a text whose letters fold only within ASCII
// lower-cases each slice and the needle first, so offsets stay the same.
class LiteralMatcher final : public Matcher {
 public:
  LiteralMatcher(std::string needle, bool fold) : needle_(std::move(needle)), fold_(fold) {
    if (fold_) lower_ascii(needle_.data(), needle_.size());
  }
  Found find(std::string_view buffer, std::size_t from, std::size_t& start, std::size_t& end,
             const std::atomic<bool>& cancelled) override {
    const std::size_t n = needle_.size();
    for (std::size_t at = from; at + n <= buffer.size(); at += kCancelSlice) {
      if (is_cancelled(cancelled)) return Found::cancelled;
      const std::size_t length = std::min(buffer.size() - at, kCancelSlice + n - 1);
      const std::string_view slice = buffer.substr(at, length);
      std::optional<std::size_t> hit;
      if (!quick(slice, hit)) hit = careful(slice);
      if (hit) {
        start = at + *hit;
        end = start + n;
        return Found::yes;
      }
    }
    return Found::no;
  }

  // Whether a case-insensitive search for `text` can run here: ASCII, and no letter that also
  // matches a character outside ASCII (k and s do: KELVIN SIGN, LONG S).
  static bool folds_within_ascii(std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x80) return false;
      if (widest_variant_bytes(b, true) != 1) return false;
    }
    return true;
  }

 private:
  static void lower_ascii(char* p, std::size_t n) {
    std::size_t i = 0;
    // Eight bytes at a time: add 0x20 to every byte in 'A'..'Z' (no carries between bytes).
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t ascii = ~w & 0x8080808080808080ULL;
      const std::uint64_t ge_a = (w & 0x7F7F7F7F7F7F7F7FULL) + 0x3F3F3F3F3F3F3F3FULL;  // >= 'A'
      const std::uint64_t gt_z = (w & 0x7F7F7F7F7F7F7F7FULL) + 0x2525252525252525ULL;  // > 'Z'
      const std::uint64_t upper = ascii & ge_a & ~gt_z & 0x8080808080808080ULL;
      w |= upper >> 2;
      std::memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i) {
      p[i] = base::ascii_lower(p[i]);
    }
  }

  // Two-way search (glibc's memmem), on a lower-cased copy when folding.
  std::optional<std::size_t> careful(std::string_view slice) {
    const char* text = slice.data();
    if (fold_) {
      scratch_.assign(slice);
      lower_ascii(scratch_.data(), scratch_.size());
      text = scratch_.data();
    }
    const void* hit = ::memmem(text, slice.size(), needle_.data(), needle_.size());
    if (hit == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text);
  }

  bool same(const char* text) const {
    if (!fold_) return std::memcmp(text, needle_.data(), needle_.size()) == 0;
    for (std::size_t i = 0; i < needle_.size(); ++i) {
      if (base::ascii_lower(text[i]) != needle_[i]) return false;
    }
    return true;
  }

  // Candidates by the needle's first and last byte, sixteen positions at a time, each checked
  // whole. Answers false (undecided) when candidates keep failing, as for "aaaa" in a run of
  // a's: the careful search then takes the slice, linear whatever the text.
  bool quick(std::string_view slice, std::optional<std::size_t>& hit) const {
#if defined(__SSE2__)
    const std::size_t n = needle_.size();
    if (n < 2) return false;
    const auto first = static_cast<unsigned char>(needle_.front());
    const auto last = static_cast<unsigned char>(needle_.back());
    auto letter = [&](unsigned char c) { return fold_ && c >= 'a' && c <= 'z'; };
    const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
    const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
    const __m128i first_fold = _mm_set1_epi8(letter(first) ? 0x20 : 0);
    const __m128i last_fold = _mm_set1_epi8(letter(last) ? 0x20 : 0);
    const char* base = slice.data();
    const std::size_t positions = slice.size() - n + 1;
    std::size_t budget = 64 + positions / 16;
    std::size_t i = 0;
    for (; i + 16 <= positions; i += 16) {
      const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), first_fold);
      const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n - 1)), last_fold);
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_v), _mm_cmpeq_epi8(b, last_v))));
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (same(base + i + bit)) {
          hit = i + bit;
          return true;
        }
        if (--budget == 0) return false;
        mask &= mask - 1;
      }
    }
    for (; i < positions; ++i) {
      if (same(base + i)) {
        hit = i;
        return true;
      }
    }
    hit.reset();
    return true;
#else
    (void)slice;
    (void)hit;
    return false;
#endif
  }

  std::string needle_;
  bool fold_;
  std::string scratch_;
};

class RegexMatcher final : public Matcher {
 public:
  RegexMatcher(std::unique_ptr<RE2> re, std::size_t slice, std::size_t reach)
      : re_(std::move(re)), slice_(slice), reach_(reach) {}
  // Each slice lets matches start in [at, at + slice) and gives RE2 the text up to
  // `reach` bytes further, enough for the longest match and the character after it; RE2
  // sees the whole buffer as context, so anchors and \b judge the slice's edges rightly. A
  // match that starts later may be cut short by the slice's end and is found again by the
  // next slice.
  Found find(std::string_view buffer, std::size_t from, std::size_t& start, std::size_t& end,
             const std::atomic<bool>& cancelled) override {
    re2::StringPiece text(buffer.data(), buffer.size());
    for (std::size_t at = from; at <= buffer.size(); at += slice_) {
      if (is_cancelled(cancelled)) return Found::cancelled;
      const std::size_t stop = std::min(buffer.size(), at + slice_ + reach_);
      re2::StringPiece hit;
      if (re_->Match(text, at, stop, RE2::UNANCHORED, &hit, 1)) {
        const auto s = static_cast<std::size_t>(hit.data() - buffer.data());
        if (s < at + slice_ || stop == buffer.size()) {
          start = s;
          end = s + hit.size();
          return Found::yes;
        }
      }
      if (stop == buffer.size()) break;
    }
    return Found::no;
  }

 private:
  std::unique_ptr<RE2> re_;
  std::size_t slice_;
  std::size_t reach_;
};

RE2::Options regex_options(bool case_sensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);  // RE2 would otherwise write parse errors to standard error
  options.set_max_mem(64 << 20);
  return options;
}

// The slice for a compiled pattern, or nothing when even the smallest is too costly.
std::optional<std::size_t> regex_slice(const RE2& re, std::uint64_t bound, bool refuse) {
  const double per_byte = kWorstNsPerByte + kWorstNsPerByteAndInstruction * std::max(1, re.ProgramSize());
  const auto affordable = static_cast<std::uint64_t>(kSliceBudgetNs / per_byte);
  const std::uint64_t reach = bound + 8;
  if (affordable < reach + kSmallestSlice) {
    if (refuse) return std::nullopt;
    return kSmallestSlice;
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(kCancelSlice, affordable - reach));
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
    if (query.case_sensitive || LiteralMatcher::folds_within_ascii(query.text)) {
      prepared.matcher = std::make_unique<LiteralMatcher>(query.text, fold);
      return prepared;
    }
    auto re = std::make_unique<RE2>(RE2::QuoteMeta(query.text), regex_options(false));
    if (!re->ok()) return std::unexpected("Invalid search expression: " + re->error());
    const std::size_t slice = *regex_slice(*re, prepared.bound, false);
    prepared.matcher = std::make_unique<RegexMatcher>(std::move(re), slice, prepared.bound + 8);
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
  const auto slice = regex_slice(*re, prepared.bound, true);
  if (!slice) return std::unexpected(std::string(kTooComplex));
  prepared.matcher = std::make_unique<RegexMatcher>(std::move(re), *slice, prepared.bound + 8);
  return prepared;
}

}  // namespace

std::optional<std::uint64_t> parse_cursor(std::string_view text) { return support::parse_decimal_u64(text); }

std::string make_snippet(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const support::Utf8Step step = support::decode_utf8(bytes, i);
    const char32_t c = step.code_point;
    i += step.length;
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
  auto opened = YORL_TRY(open_body());
  BodySource& body = *opened;
  const std::uint64_t body_end = body.size();
  if (*cursor > body_end) return std::unexpected(std::string("Invalid search cursor"));
  auto prepared = YORL_TRY(prepare(query));

  // A match that starts at least `margin` bytes before the buffer's end lies wholly in the
  // buffer, with its snippet's context and one more character for \b and $ to look at; later
  // starts wait for the next window, which keeps those bytes. Carrying only (bound - 1) bytes
  // would let a greedy pattern cut at the window's edge be reported short, then again whole.
  const std::uint64_t margin = prepared.bound + kSnippetAfter + 4;
  Matcher& matcher = *prepared.matcher;

  Page page;
  // The bytes a window hands on to the next: resume (below) is never more than `margin`
  // before the window's end, and the bytes kept start kSnippetBefore + 4 before it.
  const std::uint64_t carry = margin + kSnippetBefore + 4;
  std::string buffer;
  std::string next;
  std::uint64_t buffer_start = *cursor;  // body offset of buffer[0]
  std::uint64_t resume = *cursor;        // body offset where the next search begins
  std::optional<std::uint64_t> last_match_end;
  std::uint64_t read_at = *cursor;
  // Windows end on multiples of the window size, so a store's windows cover whole chunks
  // whatever the cursor.
  const auto window_at = [&](std::uint64_t at) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(body_end - at, kWindow - at % kWindow));
  };
  // A body dear to read and longer than a window is read a window ahead, on a second thread.
  std::optional<ReadAhead> reader;
  if (read_at < body_end) {
    if (cancelled.load(std::memory_order_relaxed)) return std::unexpected(std::string(kOperationCancelled));
    buffer.reserve(kWindow + carry);
    YORL_TRY(body.read(read_at, window_at(read_at), buffer));
    read_at += buffer.size();
  }
  while (!buffer.empty()) {
    const bool last = read_at >= body_end;
    const std::uint64_t buffer_end = buffer_start + buffer.size();
    const std::string_view view(buffer);
    // The next window goes behind the last bytes of this one, which the search below only reads.
    const std::uint64_t next_start = std::max(buffer_start, buffer_end > carry ? buffer_end - carry : 0);
    const std::size_t carried = static_cast<std::size_t>(buffer_end - next_start);
    if (!last && body.worth_reading_ahead()) {
      if (cancelled.load(std::memory_order_relaxed)) return std::unexpected(std::string(kOperationCancelled));
      next.reserve(kWindow + carry);
      next.assign(view.substr(static_cast<std::size_t>(next_start - buffer_start)));
      if (!reader) reader.emplace(body);
      reader->start(read_at, window_at(read_at), next);
    }

    std::size_t from = static_cast<std::size_t>(resume - buffer_start);
    while (true) {
      std::size_t s = 0;
      std::size_t e = 0;
      const Found result = from <= view.size() ? matcher.find(view, from, s, e, cancelled) : Found::no;
      if (result == Found::cancelled) return std::unexpected(std::string(kOperationCancelled));
      const bool found = result == Found::yes;
      if (!found || (!last && buffer_start + s + margin > buffer_end)) {
        resume = last ? buffer_end : std::max(buffer_start + from, buffer_end > margin ? buffer_end - margin : 0);
        break;
      }
      const std::uint64_t body_s = buffer_start + s;
      const std::uint64_t body_e = buffer_start + e;
      std::size_t next_from = e;
      bool report = true;
      if (s == e) {
        next_from = e + 1;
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
      from = next_from;
    }
    if (last) break;
    // The next window starts at most kSnippetBefore + 4 before the resume point, or earlier:
    // bytes before it are context the search and the snippets never reach past.
    if (reader) {
      YORL_TRY(reader->finish());
      buffer.swap(next);
    } else {
      if (cancelled.load(std::memory_order_relaxed)) return std::unexpected(std::string(kOperationCancelled));
      buffer.erase(0, static_cast<std::size_t>(next_start - buffer_start));
      YORL_TRY(body.read(read_at, window_at(read_at), buffer));
    }
    buffer_start = next_start;
    if (buffer.size() == carried) break;
    read_at += buffer.size() - carried;
  }
  if (*cursor == 0) page.total_known = page.matches.size();
  return page;
}

}  // namespace yorl::content::search
