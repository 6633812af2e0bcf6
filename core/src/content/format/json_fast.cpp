#include "content/format/json_fast.h"

#include <rapidjson/internal/dtoa.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "content/format/json_reader.h"
#include "support/hex.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_escape.h"

namespace yorl::content::format {
namespace {

constexpr std::size_t kWindow = 1 << 20;

// The body's bytes from some offset on, refilled window by window. A token that runs past
// the bytes at hand is scanned again once more bytes are in; the read size doubles while
// one token keeps growing, so even a token of many windows costs linear time. The next
// window is read ahead on a second thread while the pass works on this one.
class Input {
 public:
  explicit Input(BodySource& body) : body_(body) {}

  std::string buf;
  std::size_t pos = 0;

  // Reads more, keeping buf[keep..] (pos moves with it). False when the body has no more.
  std::expected<bool, std::string> more(std::size_t keep) {
    if (offset_ >= body_.size()) return false;
    buf.erase(0, keep);
    pos -= keep;
    const std::size_t before = buf.size();
    const std::size_t wanted = std::max(kWindow, before);
    if (ahead_offset_ == offset_) {
      YORL_TRY(ahead_->finish());
      buf.append(ahead_buf_);
      if (ahead_buf_.size() < wanted)
        YORL_TRY(body_.read(offset_ + ahead_buf_.size(), wanted - ahead_buf_.size(), buf));
    } else {
      YORL_TRY(body_.read(offset_, wanted, buf));
    }
    offset_ += buf.size() - before;
    ahead_offset_.reset();
    if (offset_ < body_.size() && buf.size() > before) {
      if (!ahead_) ahead_.emplace(body_);
      ahead_buf_.clear();
      ahead_->start(offset_, kWindow, ahead_buf_);
      ahead_offset_ = offset_;
    }
    return buf.size() > before;
  }

 private:
  BodySource& body_;
  std::uint64_t offset_ = 0;  // body offset of the next byte to read
  std::string ahead_buf_;     // the window read ahead, from ahead_offset_ on
  std::optional<std::uint64_t> ahead_offset_;
  std::optional<ReadAhead> ahead_;  // last: waits for a read under way before the buffers go
};

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The index of the first byte at or after i that is not white space, n when there is none.
// Indented text has a run of spaces after every line break: sixteen bytes are judged at once.
inline std::size_t skip_ws(const char* s, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, newline)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, ret), _mm_cmpeq_epi8(v, tab)));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return i + static_cast<std::size_t>(__builtin_ctz(other));
    i += 16;
  }
#endif
  while (i < n && is_ws(s[i])) ++i;
  return i;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Bytes of eight that end a plain run inside a string: quote, backslash, control or non-ASCII.
inline std::uint64_t string_stops(std::uint64_t w) {
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t zq = (q - kOnes) & ~q;
  const std::uint64_t zb = (b - kOnes) & ~b;
  const std::uint64_t ctl = (w - kOnes * 0x20) & ~w;
  return (zq | zb | ctl | w) & kHigh;
}

enum class Scan { ok, incomplete, invalid };

// One UTF-8 sequence at s[i] (a byte of 0x80 or more); advances i.
inline Scan utf8_sequence(const char* s, std::size_t n, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const support::Utf8Lead lead = support::utf8_lead(b0);
  const int need = lead.need;
  unsigned char lo = lead.low;
  unsigned char hi = lead.high;
  if (need == 0) return Scan::invalid;
  if (i + need >= n) return Scan::incomplete;
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return Scan::invalid;
    lo = 0x80;
    hi = 0xBF;
  }
  i += static_cast<std::size_t>(need) + 1;
  return Scan::ok;
}

using support::is_hex_digit;

// A string from its opening quote at s[start]; `end` receives the index after the closing quote.
Scan scan_string(const char* s, std::size_t n, std::size_t start, std::size_t& end, bool& escaped) {
  std::size_t i = start + 1;
  escaped = false;
  while (true) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      const std::uint64_t stops = string_stops(w);
      if (stops == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctzll(stops)) / 8;
      break;
    }
    if (i >= n) return Scan::incomplete;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      end = i + 1;
      return Scan::ok;
    }
    if (c == '\\') {
      if (i + 1 >= n) return Scan::incomplete;
      const char e = s[i + 1];
      escaped = true;
      if (e == 'u') {
        if (i + 6 > n) return Scan::incomplete;
        for (int k = 2; k < 6; ++k) {
          if (!is_hex_digit(s[i + k])) return Scan::invalid;
        }
        i += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        i += 2;
      } else {
        return Scan::invalid;
      }
      continue;
    }
    if (c < 0x20) return Scan::invalid;
    if (c >= 0x80) {
      const Scan r = utf8_sequence(s, n, i);
      if (r != Scan::ok) return r;
      continue;
    }
    ++i;  // a plain byte the word scan stopped short of (the end of the buffer)
  }
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number from s[start]; a number may end only at a byte that cannot continue it.
Scan scan_number(const char* s, std::size_t n, std::size_t start, std::size_t& end, NumberKind& kind) {
  std::size_t i = start;
  const bool minus = s[i] == '-';
  if (minus) ++i;
  if (i >= n) return Scan::incomplete;
  const std::size_t digits_at = i;
  if (s[i] == '0') {
    ++i;
  } else if (is_digit(s[i])) {
    while (i < n && is_digit(s[i])) ++i;
  } else {
    return Scan::invalid;
  }
  if (i >= n) return Scan::incomplete;
  const std::size_t int_digits = i - digits_at;
  bool plain = true;
  if (s[i] == '.') {
    plain = false;
    ++i;
    if (i >= n) return Scan::incomplete;
    if (!is_digit(s[i])) return Scan::invalid;
    while (i < n && is_digit(s[i])) ++i;
    if (i >= n) return Scan::incomplete;
  }
  if (s[i] == 'e' || s[i] == 'E') {
    plain = false;
    ++i;
    if (i >= n) return Scan::incomplete;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= n) return Scan::incomplete;
    if (!is_digit(s[i])) return Scan::invalid;
    while (i < n && is_digit(s[i])) ++i;
    if (i >= n) return Scan::incomplete;
  }
  if (is_digit(s[i])) return Scan::invalid;  // "01"
  end = i;
  kind = NumberKind::through_double;
  if (plain) {
    if (int_digits < 19) {
      kind = minus && int_digits == 1 && s[digits_at] == '0' ? NumberKind::negative_zero : NumberKind::verbatim;
    } else if (int_digits <= 20) {
      // Fits 64 bits? Unsigned up to 18446744073709551615, negative down to -2^63.
      const std::string_view digits(s + digits_at, int_digits);
      const std::string_view max = minus ? "9223372036854775808" : "18446744073709551615";
      if (digits.size() < max.size() || (digits.size() == max.size() && digits <= max)) kind = NumberKind::verbatim;
    }
  }
  return Scan::ok;
}

// The tokenizer proper. The token steps answer plain values; a failed read of the body is
// kept in `read_error_` and answers the whole pass once the step that met it gives up.
class Parser {
 public:
  Parser(BodySource& body, FastSink& sink) : in_(body), sink_(sink) {}

  std::expected<FastResult, std::string> run() {
    if (!refill(0)) return stopped();
    bool arrays[kMaxJsonDepth + 1];
    int depth = 0;
    // The value that comes next: after "[", ",", ":" or at the root.
    bool want_value = true;
    while (true) {
      const int c = next_significant();
      if (c == kEnd) {
        if (read_error_) return std::unexpected(std::move(*read_error_));
        // The end of the body: only after the root value.
        return depth == 0 && !want_value ? FastResult::done : FastResult::bail;
      }
      if (!want_value) {
        if (depth == 0) return FastResult::bail;  // trailing text
        if (c == ',') {
          ++in_.pos;
          if (!arrays[depth] && !key()) return stopped();
          want_value = true;
          continue;
        }
        if (c == (arrays[depth] ? ']' : '}')) {
          ++in_.pos;
          if (!sink_.end(arrays[depth], false)) return FastResult::bail;
          --depth;
          continue;
        }
        return FastResult::bail;
      }
      // A value.
      if (c == '{' || c == '[') {
        const bool array = c == '[';
        ++in_.pos;
        if (depth == kMaxJsonDepth) return FastResult::bail;
        if (!sink_.begin(array)) return FastResult::bail;
        arrays[++depth] = array;
        const int after = next_significant();
        if (after == (array ? ']' : '}')) {
          ++in_.pos;
          if (!sink_.end(array, true)) return FastResult::bail;
          --depth;
          want_value = false;
          continue;
        }
        if (after == kEnd && read_error_) return stopped();
        if (!array && !key()) return stopped();
        continue;
      }
      if (!value(static_cast<char>(c))) return stopped();
      want_value = false;
    }
  }

 private:
  static constexpr int kEnd = -1;

  // How a step that gave up ends the pass: the body's read failure, or a bail.
  std::expected<FastResult, std::string> stopped() {
    if (read_error_) return std::unexpected(std::move(*read_error_));
    return FastResult::bail;
  }

  // Reads more, keeping buf[keep..]; false at the body's end or on a failed read.
  bool refill(std::size_t keep) {
    auto more = in_.more(keep);
    if (!more) {
      read_error_ = std::move(more.error());
      return false;
    }
    return *more;
  }

  // The next byte that is not white space (kEnd at the end of the body or a failed read).
  // Most tokens follow at once or after one space: only a longer run takes the wide scan,
  // and only the end of the bytes at hand leaves the inline path.
  int next_significant() {
    const char* s = in_.buf.data();
    const std::size_t n = in_.buf.size();
    std::size_t i = in_.pos;
    if (i < n) {
      const char c = s[i];
      if (!is_ws(c)) return static_cast<unsigned char>(c);
      i = skip_ws(s, n, i + 1);
      in_.pos = i;
      if (i < n) return static_cast<unsigned char>(s[i]);
    }
    return next_significant_after_refill();
  }

  [[gnu::noinline]] int next_significant_after_refill() {
    while (true) {
      if (!refill(in_.pos)) return kEnd;
      const char* s = in_.buf.data();
      const std::size_t n = in_.buf.size();
      const std::size_t i = skip_ws(s, n, in_.pos);
      in_.pos = i;
      if (i < n) return static_cast<unsigned char>(s[i]);
    }
  }

  // A key, its colon and the white space after it.
  bool key() {
    if (next_significant() != '"') return false;
    std::size_t end = 0;
    bool escaped = false;
    if (!token([&](const char* s, std::size_t n) { return scan_string(s, n, in_.pos, end, escaped); })) return false;
    const std::string_view raw(in_.buf.data() + in_.pos + 1, end - in_.pos - 2);
    if (!sink_.key(raw, escaped)) return false;
    in_.pos = end;
    if (next_significant() != ':') return false;
    ++in_.pos;
    return true;
  }

  // A string, number or literal beginning with `ch`, the byte at in_.pos.
  bool value(char ch) {
    std::size_t end = 0;
    if (ch == '"') {
      bool escaped = false;
      if (!token([&](const char* s, std::size_t n) { return scan_string(s, n, in_.pos, end, escaped); })) return false;
      const std::string_view raw(in_.buf.data() + in_.pos + 1, end - in_.pos - 2);
      if (!sink_.string(raw, escaped)) return false;
      in_.pos = end;
      return true;
    }
    if (ch == '-' || is_digit(ch)) {
      NumberKind kind{};
      if (!token([&](const char* s, std::size_t n) { return scan_number(s, n, in_.pos, end, kind); })) return false;
      if (!sink_.number(std::string_view(in_.buf.data() + in_.pos, end - in_.pos), kind)) return false;
      in_.pos = end;
      return true;
    }
    // true, null: four bytes; false: "f" and four more.
    std::uint32_t word = 0;
    std::size_t size = 4;
    std::string_view text;
    if (ch == 't') {
      std::memcpy(&word, "true", 4);
      text = "true";
    } else if (ch == 'n') {
      std::memcpy(&word, "null", 4);
      text = "null";
    } else if (ch == 'f') {
      std::memcpy(&word, "alse", 4);
      text = "false";
      size = 5;
    } else {
      return false;
    }
    if (!token([&](const char* s, std::size_t n) {
          if (n - in_.pos < size) return Scan::incomplete;
          std::uint32_t got = 0;
          std::memcpy(&got, s + in_.pos + size - 4, 4);
          return got == word ? Scan::ok : Scan::invalid;
        }))
      return false;
    if (!sink_.literal(text)) return false;
    in_.pos += size;
    return true;
  }

  // Scans a token at in_.pos, reading more while it is incomplete. At the end of the body an
  // incomplete token is retried once with a sentinel so a number at the very end can finish.
  template <typename ScanFn>
  bool token(ScanFn&& scan) {
    while (true) {
      const Scan r = scan(in_.buf.data(), in_.buf.size());
      if (r == Scan::ok) return true;
      if (r == Scan::invalid) return false;
      if (!refill(in_.pos)) {
        if (read_error_) return false;
        // No more bytes: a number may end at the end of the body; anything else is cut off.
        in_.buf.push_back(' ');
        const Scan last = scan(in_.buf.data(), in_.buf.size());
        in_.buf.pop_back();
        return last == Scan::ok;
      }
    }
  }

  Input in_;
  FastSink& sink_;
  std::optional<std::string> read_error_;
};

std::uint32_t hex4(const char* p) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    v = v * 16 + static_cast<std::uint32_t>(support::hex_digit_value(p[k]));
  }
  return v;
}

}  // namespace

bool decode_string(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = raw[i + 1];
    if (e != 'u') {
      // The scan let only the one-character escapes through.
      out.push_back(base::json_escaped_char(e).value_or(e));
      i += 2;
      continue;
    }
    std::uint32_t cp = hex4(raw.data() + i + 2);
    i += 6;
    if (base::is_high_surrogate(cp)) {
      if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return false;
      const std::uint32_t low = hex4(raw.data() + i + 2);
      if (!base::is_low_surrogate(low)) return false;
      cp = base::combine_surrogates(cp, low);
      i += 6;
    } else if (base::is_low_surrogate(cp)) {
      return false;
    }
    support::append_utf8(out, static_cast<char32_t>(cp));
  }
  return true;
}

bool append_string(std::string& out, std::string_view raw, bool escaped) {
  out.push_back('"');
  if (!escaped) {
    out.append(raw);
  } else {
    std::string decoded;
    if (!decode_string(raw, decoded)) return false;
    // The careful writer's escaping, upper-case hexadecimal digits.
    base::append_json_escaped(out, decoded, true);
  }
  out.push_back('"');
  return true;
}

bool append_number(std::string& out, std::string_view text, NumberKind kind) {
  if (kind == NumberKind::verbatim) {
    out.append(text);
    return true;
  }
  if (kind == NumberKind::negative_zero) {
    out.push_back('0');
    return true;
  }
  const NumberValue value = number_value(text);
  if (value.kind != NumberValue::Kind::real) return false;
  char buffer[32];
  char* written = rapidjson::internal::dtoa(value.d, buffer, 324);
  out.append(buffer, static_cast<std::size_t>(written - buffer));
  return true;
}

std::expected<FastResult, std::string> parse_fast(BodySource& body, FastSink& sink) { return Parser(body, sink).run(); }

}  // namespace yorl::content::format
