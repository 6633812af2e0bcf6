/*
 * Computes an upper bound on match length by reading the pattern once, left to right, with a
 * recursive-descent parser that adds up byte counts instead of building a tree. Control goes from
 * alternation to concatenation to repetition to atom, and back to alternation inside a group; they
 * share the read position, the fold flag and a failure flag. Character widths come from a table of
 * case variants, built on the first call that folds case and reused afterwards. A failure anywhere
 * empties the whole result, so no partial number gets out. Literal text skips the parser and just
 * sums character widths.
 */
#include "content/search/pattern_bound.h"

#include "support/hex.h"
#include "support/utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yorl::content::search {
namespace {

constexpr std::uint64_t kSaturated = std::uint64_t{1} << 48;  // far above any limit we test against

// Both operands must already be at most kSaturated; their sum is then at most 2^49 and cannot wrap
// before min cuts it back.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return std::min(kSaturated, a + b); }
// Tests by division so that the product is never formed when it could wrap. Integer division
// rounds down, so a product just under the cap may be reported as the cap, which keeps the result
// an upper bound.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kSaturated / b) return kSaturated;
  return a * b;
}

// Characters whose case orbit holds a character wider than themselves, with that width.
struct FoldWidths {
  std::vector<std::pair<char32_t, int>> widening;  // sorted by code point
  std::unordered_map<char32_t, int> orbit_width;
};

// The static local is initialised once, even with several threads calling; that first call walks
// all code points twice, later ones only return the reference.
const FoldWidths& fold_widths() {
  static const FoldWidths table = [] {
    FoldWidths t;
    std::unordered_map<char32_t, int> group;  // fold target -> widest member
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      // A character that folds to itself adds nothing here; its width enters through the members
      // that fold to it. K and KELVIN SIGN both fold to k, so group[k] becomes 3.
      if (f == c) continue;
      int& w = group[static_cast<char32_t>(f)];
      w = std::max({w, support::utf8_length(static_cast<char32_t>(c)), support::utf8_length(static_cast<char32_t>(f))});
    }
    // A second pass is needed because a group's widest member is known only after all of its
    // members were seen. Going up in code point order also leaves `widening` sorted, which the
    // binary search in range_width relies on.
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      auto it = group.find(static_cast<char32_t>(f == c ? c : f));
      if (it == group.end()) continue;
      // Only characters narrower than their widest variant are stored: k and K get 3, while KELVIN
      // SIGN, already 3 bytes, gets no entry.
      if (it->second > support::utf8_length(static_cast<char32_t>(c))) {
        t.widening.emplace_back(static_cast<char32_t>(c), it->second);
        t.orbit_width[static_cast<char32_t>(c)] = it->second;
      }
    }
    return t;
  }();
  return table;
}

// Widest match of any character in [lo, hi].
int range_width(char32_t lo, char32_t hi, bool fold) {
  // UTF-8 length never shrinks as code points grow, so the upper end is the widest character of
  // the range itself. With folding, variants outside the range count too: a to z gives 1 without
  // folding and 3 with it, because of k.
  int width = support::utf8_length(hi);
  if (!fold) return width;
  const auto& widening = fold_widths().widening;
  // Stored widths are above 0, so the pair {lo, 0} sorts just before an entry for lo and that
  // entry is not skipped.
  auto it = std::lower_bound(widening.begin(), widening.end(), std::pair<char32_t, int>{lo, 0});
  for (; it != widening.end() && it->first <= hi; ++it) width = std::max(width, it->second);
  return width;
}

// Widest match of an ASCII class (\w, \d, \s and the POSIX classes): under case folding a
// letter in it also matches its non-ASCII variants (KELVIN SIGN for k, LONG S for s).
int ascii_class_width(std::string_view ranges, bool fold) {
  int width = 1;
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2)
    width = std::max(
        width, range_width(static_cast<unsigned char>(ranges[i]), static_cast<unsigned char>(ranges[i + 1]), fold));
  return width;
}

// The ranges of a POSIX class by name, as pairs of first and last character.
std::optional<std::string_view> posix_ranges(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"alnum", "09AZaz"},
      {"alpha", "AZaz"},
      {"ascii", std::string_view("\x00\x7F", 2)},
      {"blank", "\t\t  "},
      {"cntrl", std::string_view("\x00\x1F\x7F\x7F", 4)},
      {"digit", "09"},
      {"graph", "!~"},
      {"lower", "az"},
      {"print", " ~"},
      {"punct", "!/:@[`{~"},
      {"space", "\t\r  "},
      {"upper", "AZ"},
      {"word", "09AZaz__"},
      {"xdigit", "09AFaf"},
  };
  for (const auto& [n, r] : table) {
    if (n == name) return r;
  }
  return std::nullopt;
}

// Good for one run, as position, flags and failure state are not reset. In prepare() the pattern
// has been through RE2 first, so this parser need not diagnose every syntax error.
class Analyser {
 public:
  Analyser(std::string_view pattern, bool fold) : p_(pattern), fold_(fold) {}

  std::optional<std::uint64_t> run() {
    auto bound = alternation();
    // An unmatched ")" stops alternation without being consumed, so leftover text means the
    // pattern was not understood: "a)b" ends at position 1 and gives no bound.
    if (!ok_ || pos_ != p_.size()) return std::nullopt;
    return bound;
  }

 private:
  std::string_view p_;
  std::size_t pos_ = 0;
  bool fold_;
  bool ok_ = true;

  bool at_end() const { return pos_ >= p_.size(); }
  char peek() const { return p_[pos_]; }
  // The 0 is only a placeholder. Nothing sets ok_ back to true, the parsing loops stop on it, and
  // run() then discards the number.
  std::uint64_t fail() {
    ok_ = false;
    return 0;
  }

  // Decodes one UTF-8 character at the current position (RE2 refuses invalid UTF-8 earlier;
  // an ill-formed part would count as U+FFFD).
  char32_t next_char() {
    const support::Utf8Step step = support::decode_utf8(p_, pos_);
    pos_ += step.length;
    return step.code_point;
  }

  // Branches are alternatives, so the longest one decides. fold_ is not reset at "|", so an (?i)
  // in one branch also holds for the later ones.
  std::uint64_t alternation() {
    std::uint64_t best = concatenation();
    while (ok_ && !at_end() && peek() == '|') {
      ++pos_;
      best = std::max(best, concatenation());
    }
    return best;
  }

  // Parts follow each other, so their bounds add up: "ab{3}c" gives 1 + 3 + 1 = 5. An empty branch
  // gives 0.
  std::uint64_t concatenation() {
    std::uint64_t total = 0;
    while (ok_ && !at_end() && peek() != '|' && peek() != ')') total = add(total, repetition());
    return total;
  }

  std::uint64_t repetition() {
    std::uint64_t bound = atom();
    while (ok_ && !at_end()) {
      const char c = peek();
      // Refused even when the repeated part has width 0, as in "(^)*".
      if (c == '*' || c == '+') return fail();
      // Zero or one occurrence cannot be longer than one, so the bound stays as it is. Stacked
      // counts multiply: "a{2}{3}" gives 2, then 6.
      if (c == '?') {
        ++pos_;
      } else if (c == '{') {
        auto max = counted_repetition();
        if (!max) break;  // a "{" that is not a repetition is a literal, handled by the next atom
        bound = mul(bound, *max);
      } else {
        break;
      }
      if (!at_end() && peek() == '?') ++pos_;  // non-greedy
    }
    return bound;
  }

  // {n}, {n,m}: the largest count; {n,} cannot be bounded. Anything else is no repetition.
  std::optional<std::uint64_t> counted_repetition() {
    std::size_t i = pos_ + 1;
    auto number = [&](std::uint64_t& value) {
      const std::size_t start = i;
      value = 0;
      while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') value = std::min(kSaturated, value * 10 + (p_[i++] - '0'));
      return i > start;
    };
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (!number(low)) return std::nullopt;
    if (i < p_.size() && p_[i] == '}') {
      pos_ = i + 1;
      return low;
    }
    if (i >= p_.size() || p_[i] != ',') return std::nullopt;
    ++i;
    if (i < p_.size() && p_[i] == '}') {
      pos_ = i + 1;
      fail();
      return std::uint64_t{0};
    }
    if (!number(high) || i >= p_.size() || p_[i] != '}') return std::nullopt;
    pos_ = i + 1;
    return std::max(low, high);
  }

  // Must not be called at the end of the pattern; concatenation checks that, and also keeps "|"
  // and ")" away from here.
  std::uint64_t atom() {
    const char c = peek();
    switch (c) {
      case '(':
        return group();
      case '[':
        return char_class();
      case '.':
        ++pos_;
        // The longest UTF-8 encoding of one character, whatever the flags say about newlines.
        return 4;
      case '^':
      case '$':
        ++pos_;
        return 0;
      case '\\':
        return escape_atom();
      default:
        return static_cast<std::uint64_t>(widest_variant_bytes(next_char(), fold_));
    }
  }

  std::uint64_t group() {
    ++pos_;  // (
    // Flags set inside a group end with it: in "((?i)k)k" the first k counts 3, the second 1, in
    // total 4.
    const bool saved_fold = fold_;
    if (!at_end() && peek() == '?') {
      ++pos_;
      if (!at_end() && (peek() == 'P' || peek() == '<')) {  // named group
        const auto close = p_.find('>', pos_);
        if (close == std::string_view::npos) return fail();
        pos_ = close + 1;
      } else {
        bool negate = false;
        bool fold = fold_;
        // Flags gather in a local and reach fold_ only at ")" or ":". An "i" after "-" switches
        // folding off, so "(?i-s:" folds and "(?-i:" does not; "(?:" leaves it unchanged. The
        // flags m, s and U are accepted because they change no width counted here.
        while (!at_end() && peek() != ')' && peek() != ':') {
          const char f = p_[pos_++];
          if (f == '-')
            negate = true;
          else if (f == 'i')
            fold = !negate;
          else if (f != 'm' && f != 's' && f != 'U')
            return fail();
        }
        if (at_end()) return fail();
        if (peek() == ')') {  // (?flags) changes the rest of the enclosing group
          ++pos_;
          // Returns without restoring saved_fold, so the change outlives this call; the enclosing
          // group puts its own saved value back when it closes.
          fold_ = fold;
          return 0;
        }
        ++pos_;  // :
        fold_ = fold;
      }
    }
    const std::uint64_t bound = alternation();
    if (!ok_ || at_end() || peek() != ')') return fail();
    ++pos_;
    fold_ = saved_fold;
    return bound;
  }

  // An escape outside a class; \Q...\E is a quoted literal run.
  std::uint64_t escape_atom() {
    if (pos_ + 1 < p_.size() && p_[pos_ + 1] == 'Q') {
      pos_ += 2;
      const auto end = p_.find("\\E", pos_);
      const std::string_view quoted =
          p_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
      // Without a closing \E the quoted run reaches to the end of the pattern.
      pos_ = end == std::string_view::npos ? p_.size() : end + 2;
      return literal_match_bound(quoted, fold_);
    }
    int width = 0;
    if (!escape(width, false)) return fail();
    return static_cast<std::uint64_t>(width);
  }

  // Reads an escape at "\\"; sets the widest match of one character it stands for.
  // `code_point` receives the single character it denotes, when it denotes one.
  bool escape(int& width, bool in_class, char32_t* code_point = nullptr) {
    // Leaves pos_ behind the escape on success. On false it may stop midway, which does no harm
    // since both callers then fail the whole pattern.
    ++pos_;  // backslash
    if (at_end()) return false;
    const char c = p_[pos_];
    auto single = [&](char32_t cp) {
      if (code_point) *code_point = cp;
      width = widest_variant_bytes(cp, fold_);
      return true;
    };
    switch (c) {
      case 'd':
      case 's':
        ++pos_;
        // Digits and ASCII white space have no case variants, so folding cannot widen them; \w
        // contains k and s and has to go through the table.
        width = 1;
        return true;
      case 'w':
        ++pos_;
        width = ascii_class_width("09AZaz__", fold_);
        return true;
      case 'D':
      case 'S':
      case 'W':
      case 'C':
        ++pos_;
        width = c == 'C' ? 1 : 4;
        return true;
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        // These assert a position and consume nothing, so they have no meaning as a member of a
        // class.
        if (in_class) return false;
        ++pos_;
        width = 0;
        return true;
      case 'p':
      case 'P': {
        ++pos_;
        if (at_end()) return false;
        if (peek() == '{') {
          const auto close = p_.find('}', pos_);
          if (close == std::string_view::npos) return false;
          pos_ = close + 1;
        } else {
          ++pos_;
        }
        // The property name is not looked up; 4 bytes covers any character it could contain.
        width = 4;
        return true;
      }
      case 'x': {
        ++pos_;
        char32_t value = 0;
        if (!at_end() && peek() == '{') {
          ++pos_;
          while (!at_end() && peek() != '}') {
            const int d = support::hex_digit_value(p_[pos_++]);
            if (d < 0) return false;
            // The cap just above the last code point keeps a long run of digits from overflowing:
            // the largest intermediate value is 0x110000 * 16 + 15, which fits in 32 bits.
            value = std::min<char32_t>(0x110000, value * 16 + static_cast<char32_t>(d));
          }
          if (at_end()) return false;
          ++pos_;
        } else {
          for (int i = 0; i < 2; ++i) {
            if (at_end() || support::hex_digit_value(peek()) < 0) return false;
            value = value * 16 + static_cast<char32_t>(support::hex_digit_value(p_[pos_++]));
          }
        }
        return single(value);
      }
      case 'a':
        ++pos_;
        return single(7);
      case 'f':
        ++pos_;
        return single(12);
      case 't':
        ++pos_;
        return single(9);
      case 'n':
        ++pos_;
        return single(10);
      case 'r':
        ++pos_;
        return single(13);
      case 'v':
        ++pos_;
        return single(11);
      default:
        if (c >= '0' && c <= '7') {  // octal, at most three digits
          char32_t value = 0;
          // For example, \101 gives 1, 8, then 65, the letter A. Three digits reach at most 511.
          for (int i = 0; i < 3 && !at_end() && peek() >= '0' && peek() <= '7'; ++i)
            value = value * 8 + (p_[pos_++] - '0');
          return single(value);
        }
        // Escaped punctuation stands for itself. A letter not handled above is an unknown
        // construct and makes the pattern unbounded rather than guessed at.
        if (static_cast<unsigned char>(c) < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
          ++pos_;
          return single(static_cast<char32_t>(c));
        }
        return false;
    }
  }

  std::uint64_t char_class() {
    ++pos_;  // [
    bool negated = false;
    if (!at_end() && peek() == '^') {
      negated = true;
      ++pos_;
    }
    int width = 0;
    bool first = true;
    while (true) {
      if (at_end()) return fail();
      // A "]" in first place is a literal, also after "^", so "[]a]" holds "]" and "a".
      if (peek() == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (p_.substr(pos_, 2) == "[:") {
        const auto close = p_.find(":]", pos_ + 2);
        if (close == std::string_view::npos) return fail();
        // `close` was searched from pos_ + 2 onwards, so this index is inside the pattern.
        const bool negated_posix = p_[pos_ + 2] == '^';
        const auto ranges =
            posix_ranges(p_.substr(pos_ + (negated_posix ? 3 : 2), close - pos_ - (negated_posix ? 3 : 2)));
        pos_ = close + 2;
        width = std::max(width, negated_posix || !ranges ? 4 : ascii_class_width(*ranges, fold_));
        continue;
      }
      char32_t lo = 0;
      int item_width = 0;
      bool is_char = true;
      if (peek() == '\\') {
        // 0x110000 is no valid code point and marks "no single character": escape() overwrites it
        // for \n or \x41 but not for \d, which therefore cannot start a range.
        char32_t cp = 0x110000;
        if (!escape(item_width, true, &cp)) return fail();
        is_char = cp != 0x110000;
        lo = cp;
      } else {
        lo = next_char();
        item_width = widest_variant_bytes(lo, fold_);
      }
      // A "-" right before "]" is a literal, as in "[a-]", and is read as the next item.
      if (is_char && pos_ + 1 < p_.size() && peek() == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        char32_t hi = 0;
        if (peek() == '\\') {
          char32_t cp = 0x110000;
          int ignored = 0;
          if (!escape(ignored, true, &cp) || cp == 0x110000) return fail();
          hi = cp;
        } else {
          hi = next_char();
        }
        if (hi < lo) return fail();
        item_width = range_width(lo, hi, fold_);
      }
      width = std::max(width, item_width);
    }
    // A negated class can match any character not listed, hence 4. Its items are still parsed, to
    // find the closing bracket and to catch unknown constructs.
    return static_cast<std::uint64_t>(negated ? 4 : width);
  }
};

}  // namespace

// A character missing from the table has no wider variant, so its own length holds. LiteralMatcher
// depends on this being 1 for letters that fold only within ASCII.
int widest_variant_bytes(char32_t code_point, bool case_insensitive) {
  const int own = support::utf8_length(code_point);
  if (!case_insensitive) return own;
  const auto& widths = fold_widths().orbit_width;
  const auto it = widths.find(code_point);
  return it == widths.end() ? own : std::max(own, it->second);
}

// search.cpp sizes RE2's slices and the bytes carried between windows from this bound. Too large a
// value costs speed or refuses the pattern; too small a one could let a match be cut at an edge.
std::optional<std::uint64_t> pattern_match_bound(std::string_view pattern, bool case_insensitive) {
  return Analyser(pattern, case_insensitive).run();
}

// Exact text matches only its own bytes. With folding each character counts as its widest variant:
// "sky" gives 2 + 3 + 1 = 6. The loop needs decode steps of at least one byte to finish.
std::uint64_t literal_match_bound(std::string_view text, bool case_insensitive) {
  if (!case_insensitive) return text.size();
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const support::Utf8Step step = support::decode_utf8(text, i);
    const int len = static_cast<int>(step.length);
    total += static_cast<std::uint64_t>(std::max(len, widest_variant_bytes(step.code_point, true)));
    i += step.length;
  }
  return total;
}

}  // namespace yorl::content::search
