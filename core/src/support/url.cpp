/*
 * Parses text into a `Url`, resolving it against an optional base, and writes the parts back as
 * text. `parse_url` trims the input and runs a state machine that reads one byte per step; a state
 * hands a byte on to the next state by moving the pointer back. Host text goes through
 * `parse_host`, which settles on an IPv6 address, an IPv4 address, a domain or an opaque host.
 * Path segments gather in a list, where dot segments are resolved, and are joined when the input
 * ends. Components are stored already percent-encoded, so the serialising methods only concatenate
 * them.
 */
#include "support/url.h"
#include "support/hex.h"
#include "yorl/base/ascii.h"

#include <unicode/uidna.h>

#include <array>
#include <memory>
#include <vector>
#include "yorl/base/expected.h"

namespace yorl::support {

namespace {

// Outside the range 0 to 255 of an input byte, so the end of the input cannot be confused with a
// NUL or any other byte.
constexpr int kEof = -1;

// Which bytes a component percent-encodes. Every byte of a multi-byte UTF-8 sequence is at or
// above 0x80, so working byte by byte encodes exactly the code points the standard encodes.
class EncodeSet {
 public:
  constexpr explicit EncodeSet(std::string_view extra) {
    for (int c = 0; c < 0x20; ++c) bits_[c] = true;
    for (int c = 0x7f; c < 0x100; ++c) bits_[c] = true;
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise give a negative
    // index.
    for (char c : extra) bits_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(unsigned char c) const { return bits_[c]; }

 private:
  std::array<bool, 256> bits_{};
};

// C0 control set: controls and everything above '~'.
constexpr EncodeSet kControlSet("");
// '%' is in none of these sets, so an escape already in the input, such as "%20", passes through
// unchanged and is not encoded twice.
constexpr EncodeSet kFragmentSet(" \"<>`");
constexpr EncodeSet kQuerySet(" \"#<>");
// Special schemes also encode the apostrophe in a query; `on_query` picks between this set and the
// one above.
constexpr EncodeSet kSpecialQuerySet(" \"#<>'");
constexpr EncodeSet kPathSet(" \"#<>?^`{}");
// Holds ':' and '@', the separators of the userinfo, so a password containing '@' is stored with
// "%40" and the output of `href` splits at the same places when parsed again.
constexpr EncodeSet kUserinfoSet(" \"#<>?`{}/:;=@[\\]^|");

void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
  if (!set(c)) {
    out += static_cast<char>(c);
    return;
  }
  append_percent_encoded(out, c);
}

// Compares case-sensitively, which works for parsed URLs because `on_scheme` lower-cases each
// letter before the scheme is looked up.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host_char(unsigned char c) {
  // The length is given because the text starts with a NUL, at which a length taken from the C
  // string would stop.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Refusing '%' also stops a second decoding: "%2541" decodes once to "%41", and what remains is
// rejected instead of being read as "A".
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && base::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// `shorten_path` protects only the ':' form; `on_path` rewrites "C|" to "C:" before it stores the
// segment.
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// A drive letter counts only as a whole segment: "C:", "C:/x" and "C|?q" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Path segments are never decoded, so the escaped spellings of a dot have to be recognised as they
// stand, in either case.
bool is_single_dot(std::string_view s) { return s == "." || base::ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || base::ascii_iequals(s, ".%2e") || base::ascii_iequals(s, "%2e.") ||
         base::ascii_iequals(s, "%2e%2e");
}

// Every part between separators, empty ones included: "a..b" gives three.
std::vector<std::string_view> split(std::string_view s, char separator) {
  // At least one part is returned, even for empty input, which the callers' use of `back()` relies
  // on. The parts are views into the text passed in and must not outlive it.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}
std::vector<std::string_view> split_dots(std::string_view s) { return split(s, '.'); }

// One dotted part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x").
// Values saturate above 2^32, which is out of range wherever they appear.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // "0x" with nothing after it leaves no digits for the loop and so reads as 0.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // "010" reads as 8, and "08" fails because 8 is not an octal digit. A single "0" does not come
    // here and stays decimal.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex_digit(c)) {
      digit = hex_digit_value(c);
    } else if (base::is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next product at or below 2^37, so a long run of digits
    // cannot wrap round to a small value that looks valid.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Decides whether a host must be an IPv4 address, from its last part alone. One trailing dot is
// ignored, so "1.2.3.4." counts as well.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where they are no valid number: "a.08" answers true, so
  // `parse_host` reports a bad address instead of accepting a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  const auto invalid = [] {
    return std::unexpected(std::string("Invalid URL: the host is not a valid IPv4 address."));
  };
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid();
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return invalid();
    numbers.push_back(*n);
  }
  // Each part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return invalid();
  // The limit depends on the number of parts: 2^32 for a single part, 2^24 for two, 2^8 for four.
  // Values clamped by `parse_ipv4_number` are 2^33 and fail here in every case.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return invalid();
  std::uint64_t address = numbers.back();
  // Part 0 moves up 24 bits, part 1 by 16 and part 2 by 8. For "1.256" that is 2^24 + 256.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

// Takes the text between the brackets and returns it in canonical form with the brackets put back.
// Pieces are filled from the left first; the position of "::" is kept in `compress`, and the
// pieces after it are moved to the right end once their number is known.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  const auto invalid = [] {
    return std::unexpected(std::string("Invalid URL: the host is not a valid IPv6 address."));
  };
  std::array<std::uint16_t, 8> pieces{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (at(p) == ':') {
    // A leading ':' is valid only as the first half of "::".
    if (at(p + 1) != ':') return invalid();
    p += 2;
    // Piece 0 stays zero as part of the compressed run, so both the index and the mark start at 1.
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    // Eight pieces are already stored and text remains; this check also keeps every later write
    // inside the array.
    if (piece_index == 8) return invalid();
    if (at(p) == ':') {
      // The colon that ended the previous piece is already consumed, so one found here completes a
      // "::". A second one would make the lengths of the two runs ambiguous.
      if (compress != -1) return invalid();
      ++p;
      compress = ++piece_index;
      continue;
    }
    int value = 0, length = 0;
    // Stops after four digits; a fifth is neither '.' nor ':' and is rejected further down.
    while (length < 4 && is_hex_digit(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid();
      // The digits just read as hexadecimal belong to a decimal IPv4 number, so the position
      // returns to the first of them and they are read again.
      p -= length;
      // The IPv4 tail takes two pieces, so at most six may come before it.
      if (piece_index > 6) return invalid();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid();
          }
        }
        if (!base::is_ascii_digit(at(p))) return invalid();
        while (base::is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return invalid();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid();
          ++p;
        }
        // Two numbers share a piece, the first in its high byte: 192 and 168 give 0xc0 * 0x100 +
        // 168 = 0xc0a8. The index moves on after the second and the fourth number.
        pieces[piece_index] = static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the end has no piece after it: "1:2:3:4:5:6:7:" fails, while in "1::" the
      // second colon is still there to be read.
      if (at(p) == kEof) return invalid();
    } else if (at(p) != kEof) {
      return invalid();
    }
    pieces[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces stored after "::" to the end, last one first. For "1::2" the index is 3 and
    // the mark 2, so one swap exchanges pieces 2 and 7 and leaves zeros in between.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" nothing can fill a gap, so all eight pieces must have been given.
    return invalid();
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Starting from a length of 1 leaves a lone zero piece written as "0", and the strict
    // comparison keeps the first of two equally long runs.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A run after the first piece needs one ':' only, since the piece before it has already
      // written the other.
      out += i == 0 ? "::" : ":";
      // Skips the rest of the run; the loop's own increment accounts for its last piece.
      i += best_length - 1;
      continue;
    }
    std::uint16_t piece = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (piece >> shift) & 0xf;
      // Leading zeros are dropped but the last digit is always written: 0x00a0 gives "a0" and 0
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

constexpr std::string_view kInvalidDomain = "Invalid URL: the host is not a valid domain name.";

// UTS #46 as URLs use it: non-transitional, with the Bidi and joiner rules, without the STD3
// rules (the forbidden code points are checked afterwards). Immutable once made, so one serves
// every thread.
const UIDNA* uts46() {
  // Opened on first use, with initialisation that C++ makes thread-safe, and kept until the
  // process ends. A failed open is remembered as null, and from then on `uts46_to_ascii` rejects
  // what it is given.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// What URLs do not hold against a domain: DNS lengths and empty labels (VerifyDnsLength off)
// and hyphens at the ends or in the third and fourth places (CheckHyphens off).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// A label ICU's Punycode step costs time in the square of its length; no host name anyone
// resolves comes near this, and it keeps a hostile megabyte-long label to a moment's work.
constexpr std::size_t kMaxIdnaLabel = 4096;

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && base::ascii_iequals(label.substr(0, 4), "xn--");
}

// UTS #46 ToASCII of a whole domain.
std::expected<std::string, std::string> uts46_to_ascii(const std::string& domain) {
  const UIDNA* idna = uts46();
  // The bound keeps the sizes passed to ICU, which takes 32-bit signed lengths, within range.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return std::unexpected(std::string(kInvalidDomain));
  std::string out(domain.size() + 16, '\0');
  for (;;) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the buffer grows to exactly that and the
    // call is repeated. Requiring a larger length than before means the loop cannot repeat without
    // progress.
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(length) > out.size()) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // ICU reports faults of the domain in `info.errors` while `status` still says success, so both
    // have to be tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
      return std::unexpected(std::string(kInvalidDomain));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// The standard's "domain to ASCII" (not strict) of a domain whose percent-encoding is already
// decoded. An ASCII domain without a punycode label only folds case; anything else takes the
// UTS #46 processing above.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  // A label that already starts with "xn--" is pure ASCII, yet its Punycode must still be
  // validated, so it rules out the short way just as a non-ASCII byte does.
  bool plain = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  const auto labels = split_dots(domain);
  for (auto label : labels)
    if (starts_with_ace_prefix(label)) plain = false;

  std::string result;
  if (plain) {
    result.reserve(domain.size());
    for (char c : domain) result += base::ascii_lower(c);
  } else {
    // Checked before ICU sees the domain, because the limit exists to bound ICU's own work.
    for (auto label : labels)
      if (label.size() > kMaxIdnaLabel) return std::unexpected(std::string(kInvalidDomain));
    auto mapped = YORL_TRY(uts46_to_ascii(domain));
    result = std::move(mapped);
  }
  // Tested after the mapping, which can remove characters: a domain made only of soft hyphens ends
  // up empty.
  if (result.empty()) return std::unexpected(std::string("Invalid URL: the host is empty."));
  // The result is checked, not the input, because mapping can produce forbidden characters: the
  // full-width solidus U+FF0F becomes '/'.
  for (char c : result)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c)))
      return std::unexpected(std::string("Invalid URL: the host contains a character a domain cannot hold."));
  return result;
}

// Brackets select IPv6 for any scheme. Otherwise a non-special URL keeps its host as opaque text,
// while a special one decodes it, converts it to ASCII and then tests whether it is an IPv4
// address.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" also ends here, since its last character is not ']'.
    if (input.back() != ']' || input.size() < 2)
      return std::unexpected(std::string("Invalid URL: the IPv6 host has no closing ']'."));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c)))
        return std::unexpected(std::string("Invalid URL: the host contains a character a host cannot hold."));
      append_encoded(out, static_cast<unsigned char>(c), kControlSet);
    }
    return out;
  }
  if (input.empty()) return std::unexpected(std::string("Invalid URL: the host is empty."));
  // Decoding comes before the domain conversion, so "ex%61mple.com" and "example.com" give the
  // same host.
  std::string domain = percent_decode(input);
  if (domain.find('\0') != std::string::npos)
    return std::unexpected(std::string("Invalid URL: the host contains a character a domain cannot hold."));
  auto ascii = YORL_TRY(domain_to_ascii(domain));
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// The positions of the parser within a URL. `Parser::step` maps each to its handler, and the
// handlers choose the next state themselves.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// The segments of a serialised hierarchical path: "/a/b" gives a and b, "/" one empty segment.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  // An empty path has no segments and "/" has one empty segment. Joining a '/' before each segment
  // restores either form exactly.
  if (path.empty()) return segments;
  // Drops the first character without looking at it, so a path that is not empty must begin with
  // '/', as the ones joined in `run` do.
  for (auto segment : split(path.substr(1), '/')) segments.emplace_back(segment);
  return segments;
}

// The standard's basic URL parser without state override, one pass over the input. The only
// step back is the authority's rescan of its host text, so the work stays linear.
class Parser {
 public:
  // `base` may be null. It is not copied, so it has to outlive the call to `run`.
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::expected<Url, std::string> run() {
    for (;;) {
      // Between steps the pointer can be -1, when a handler steps back from the first byte; the
      // increment below brings it to 0 before the next read.
      int c = pointer_ < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[pointer_]) : kEof;
      if (auto failed = step(c)) return std::unexpected(std::move(*failed));
      if (pointer_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
      ++pointer_;
    }
    // An opaque path was written straight to `url_.path`; a hierarchical one exists only as
    // segments until now. No segments give an empty path, one empty segment gives "/".
    if (!url_.opaque_path) {
      url_.path.clear();
      for (const auto& segment : path_) {
        url_.path += '/';
        url_.path += segment;
      }
    }
    return std::move(url_);
  }

 private:
  using Failure = std::optional<std::string>;

  bool special() const { return special_; }
  std::string_view remaining_from_pointer() const {
    // The clamp avoids the exception `substr` throws for a start beyond the end.
    return std::string_view(in_).substr(std::min<std::size_t>(pointer_, in_.size()));
  }
  int next() const {
    return pointer_ + 1 < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[pointer_ + 1])
                                                                  : kEof;
  }
  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }
  // '?' starts the query and '#' the fragment wherever a path may end.
  bool start_query_or_fragment(int c) {
    if (c == '?') {
      // Sets an empty value, not an absent one, so that "?" with nothing after it survives in
      // `href` and `on_query` has a string to append to.
      url_.query = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    } else {
      return false;
    }
    return true;
  }
  // A reference without an authority keeps the base's path and query; returns true when c
  // starts a path of its own, which the caller joins to the base's path.
  bool continue_from_base(int c) {
    // Against a base path "/a/b" with query "q", the reference "" or "#x" keeps both, "?r"
    // replaces the query, and "c" drops the query and goes on to the path state.
    path_ = split_path(base_->path);
    url_.query = base_->query;
    if (start_query_or_fragment(c) || c == kEof) return false;
    url_.query.reset();
    state_ = State::kPath;
    // Lets the path state read c as the first character of the new segment. The segments are still
    // the base's complete list here, so the caller has to shorten it afterwards.
    --pointer_;
    return true;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // One function per state of the parser; each reads the code point at the pointer (kEof past
  // the end) and may move the pointer back to have the next state read it again.
  Failure step(int c) {
    switch (state_) {
      case State::kSchemeStart:
        return on_scheme_start(c);
      case State::kScheme:
        return on_scheme(c);
      case State::kNoScheme:
        return on_no_scheme(c);
      case State::kSpecialRelativeOrAuthority:
        return on_special_relative_or_authority(c);
      case State::kPathOrAuthority:
        return on_path_or_authority(c);
      case State::kRelative:
        return on_relative(c);
      case State::kRelativeSlash:
        return on_relative_slash(c);
      case State::kSpecialAuthoritySlashes:
        return on_special_authority_slashes(c);
      case State::kSpecialAuthorityIgnoreSlashes:
        return on_special_authority_ignore_slashes(c);
      case State::kAuthority:
        return on_authority();
      case State::kHost:
        return on_host(c);
      case State::kPort:
        return on_port(c);
      case State::kFile:
        return on_file(c);
      case State::kFileSlash:
        return on_file_slash(c);
      case State::kFileHost:
        return on_file_host(c);
      case State::kPathStart:
        return on_path_start(c);
      case State::kPath:
        return on_path(c);
      case State::kOpaquePath:
        return on_opaque_path(c);
      case State::kQuery:
        return on_query(c);
      case State::kFragment:
        return on_fragment(c);
    }
    return {};
  }

  // A letter is consumed as the start of a possible scheme; anything else is left for the
  // no-scheme state to read.
  Failure on_scheme_start(int c) {
    if (base::is_ascii_alpha(c)) {
      buffer_ += base::ascii_lower(static_cast<char>(c));
      state_ = State::kScheme;
    } else {
      state_ = State::kNoScheme;
      --pointer_;
    }
    return {};
  }

  Failure on_scheme(int c) {
    if (c != kEof && (base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
      buffer_ += base::ascii_lower(static_cast<char>(c));
    } else if (c == ':') {
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      special_ = is_special_scheme(url_.scheme);
      if (url_.scheme == "file") {
        state_ = State::kFile;
      } else if (special_ && base_ && base_->scheme == url_.scheme) {
        state_ = State::kSpecialRelativeOrAuthority;
      } else if (special_) {
        state_ = State::kSpecialAuthoritySlashes;
      } else if (next() == '/') {
        state_ = State::kPathOrAuthority;
        ++pointer_;
      } else {
        url_.opaque_path = true;
        state_ = State::kOpaquePath;
      }
    } else {
      // The letters read so far were not a scheme, as in "a/b". The pointer is set so that the
      // loop's increment restarts at 0 and they are read again as a reference.
      buffer_.clear();
      state_ = State::kNoScheme;
      pointer_ = -1;
    }
    return {};
  }

  Failure on_no_scheme(int c) {
    if (!base_) return "Invalid URL: it has no scheme such as \"https:\" and there is no base URL.";
    if (base_->opaque_path && c != '#')
      return "Invalid URL: a relative reference cannot be resolved against a base URL without a hierarchical "
             "path.";
    // Only '#' gets this far with an opaque base: everything but the fragment is taken over from
    // the base.
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      special_ = is_special_scheme(url_.scheme);
      url_.path = base_->path;
      url_.opaque_path = true;
      url_.query = base_->query;
      url_.fragment = "";
      state_ = State::kFragment;
    } else {
      state_ = base_->scheme == "file" ? State::kFile : State::kRelative;
      --pointer_;
    }
    return {};
  }

  // "//" begins a new authority; anything else is resolved as a relative reference from this same
  // character.
  Failure on_special_relative_or_authority(int c) {
    if (c == '/' && next() == '/') {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::kRelative;
      --pointer_;
    }
    return {};
  }

  Failure on_path_or_authority(int c) {
    if (c == '/') {
      state_ = State::kAuthority;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return {};
  }

  Failure on_relative(int c) {
    // The scheme has to be set before the test below, because it decides whether '\' counts as a
    // slash.
    url_.scheme = base_->scheme;
    special_ = is_special_scheme(url_.scheme);
    if (c == '/' || (special_ && c == '\\')) {
      state_ = State::kRelativeSlash;
    } else {
      copy_authority_from_base();
      // The base's last segment goes only when the reference brings its own path: "/a/b" with "c"
      // leaves "a" and then gives "/a/c".
      if (continue_from_base(c)) shorten_path();
    }
    return {};
  }

  Failure on_relative_slash(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::kAuthority;
    } else {
      // A reference with one leading slash keeps the host and credentials but starts with an empty
      // segment list, so the base's path is replaced entirely.
      copy_authority_from_base();
      state_ = State::kPath;
      --pointer_;
    }
    return {};
  }

  Failure on_special_authority_slashes(int c) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    if (c == '/' && next() == '/') {
      ++pointer_;
    } else {
      --pointer_;
    }
    return {};
  }

  Failure on_special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::kAuthority;
      --pointer_;
    }
    return {};
  }

  Failure on_host(int c) {
    // Inside brackets a colon belongs to the IPv6 address: in "[::1]:80" only the last one starts
    // the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return "Invalid URL: the host is missing.";
      auto host = parse_host(buffer_, special_);
      if (!host) return host.error();
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::kPort;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
      // Steps back so that the path-start state reads the delimiter, or the end of the input,
      // itself.
      --pointer_;
      if (special_ && buffer_.empty()) return "Invalid URL: the host is missing.";
      auto host = parse_host(buffer_, special_);
      if (!host) return host.error();
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::kPathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Failure on_port(int c) {
    if (base::is_ascii_digit(c)) {
      // Growth stops once the value passes 65535, so it never exceeds 655,359 and a long run of
      // digits cannot overflow.
      if (port_value_ <= 65535) port_value_ = port_value_ * 10 + (c - '0');
      port_digits_ = true;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
      if (port_digits_) {
        if (port_value_ > 65535) return "Invalid URL: the port is above 65535.";
        auto port = static_cast<std::uint16_t>(port_value_);
        if (default_port_for(url_.scheme) == port) {
          url_.port.reset();
        } else {
          url_.port = port;
        }
      }
      state_ = State::kPathStart;
      --pointer_;
    } else {
      return "Invalid URL: the port is not a number.";
    }
    return {};
  }

  Failure on_file(int c) {
    url_.scheme = "file";
    special_ = true;
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::kFileSlash;
    } else if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      // A drive letter replaces the base's whole path; anything else its last segment.
      const bool drive = starts_with_windows_drive_letter(remaining_from_pointer());
      // `drive` is computed before this call, which moves the pointer back and would make the
      // remaining text start one character early.
      if (continue_from_base(c)) {
        if (drive) {
          path_.clear();
        } else {
          shorten_path();
        }
      }
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return {};
  }

  Failure on_file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::kFileHost;
    } else {
      if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        auto base_path = split_path(base_->path);
        if (!starts_with_windows_drive_letter(remaining_from_pointer()) && !base_path.empty() &&
            is_normalized_windows_drive_letter(base_path[0]))
          path_.push_back(base_path[0]);
      }
      state_ = State::kPath;
      --pointer_;
    }
    return {};
  }

  Failure on_file_host(int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      // The delimiter is read again by the state chosen below. In the drive letter case `buffer_`
      // is kept on purpose, because the path state takes it as the start of the first segment.
      --pointer_;
      if (is_windows_drive_letter(buffer_)) {
        // A drive letter where the host would be ("file://C:/") starts the path instead.
        state_ = State::kPath;
      } else if (buffer_.empty()) {
        url_.host = "";
        state_ = State::kPathStart;
      } else {
        auto host = parse_host(buffer_, true);
        if (!host) return host.error();
        // "localhost" is stored as the empty host, in any spelling that `parse_host` lower-cases
        // or decodes to it.
        url_.host = *host == "localhost" ? std::string() : std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
      }
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Failure on_path_start(int c) {
    if (special_) {
      state_ = State::kPath;
      if (c != '/' && c != '\\') --pointer_;
    } else if (!start_query_or_fragment(c) && c != kEof) {
      state_ = State::kPath;
      if (c != '/') --pointer_;
    }
    return {};
  }

  Failure on_path(int c) {
    if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
      bool slash = c == '/' || (special_ && c == '\\');
      if (is_double_dot(buffer_)) {
        shorten_path();
        // A final ".." or "." names a folder, so an empty segment is added for the closing slash:
        // "/a/b/.." leaves "a" and an empty segment, which is "/a/".
        if (!slash) path_.emplace_back();
      } else if (is_single_dot(buffer_) && !slash) {
        path_.emplace_back();
      } else if (!is_single_dot(buffer_)) {
        // Only the first segment of a file URL can be a drive, and it is normalised here so that
        // `shorten_path` recognises it later.
        if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        path_.push_back(std::move(buffer_));
      }
      // Required after the move above as well as for dot segments, which are dropped without being
      // stored.
      buffer_.clear();
      start_query_or_fragment(c);
    } else {
      append_encoded(buffer_, static_cast<unsigned char>(c), kPathSet);
    }
    return {};
  }

  Failure on_opaque_path(int c) {
    if (start_query_or_fragment(c) || c == kEof) return {};
    // A space that would end the path once the query or fragment went would not read
    // back, so the last one before them is written encoded.
    if (c == ' ' && (next() == '?' || next() == '#')) {
      url_.path += "%20";
    } else {
      append_encoded(url_.path, static_cast<unsigned char>(c), kControlSet);
    }
    return {};
  }

  Failure on_query(int c) {
    if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      // The dereference relies on `start_query_or_fragment`, the one place that enters this state,
      // having set `query` first.
      append_encoded(*url_.query, static_cast<unsigned char>(c), special_ ? kSpecialQuerySet : kQuerySet);
    }
    return {};
  }

  Failure on_fragment(int c) {
    // Each of the places that switch to this state sets `fragment` to an empty string beforehand.
    if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), kFragmentSet);
    return {};
  }

  // The authority runs to the first '/', '?', '#' (or '\' in special URLs); its last '@' ends
  // the userinfo, whose first ':' separates the password. The host text after it is handed to
  // the host state by moving the pointer back to where it starts.
  Failure on_authority() {
    std::string_view rest = remaining_from_pointer();
    std::size_t end = 0;
    while (end < rest.size()) {
      char c = rest[end];
      if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
      ++end;
    }
    std::string_view authority = rest.substr(0, end);
    // Taking the last '@' puts earlier ones into the credentials: in "a:b@c@h" the user is "a",
    // the password "b%40c" and the host "h".
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      std::size_t colon = userinfo.find(':');
      // Without a colon the position is npos, and `substr` then takes the whole userinfo as the
      // user name.
      for (char c : userinfo.substr(0, colon))
        append_encoded(url_.username, static_cast<unsigned char>(c), kUserinfoSet);
      if (colon != std::string_view::npos)
        for (char c : userinfo.substr(colon + 1))
          append_encoded(url_.password, static_cast<unsigned char>(c), kUserinfoSet);
      if (at + 1 == authority.size()) return "Invalid URL: the host is missing after the credentials.";
      // Moves past the '@' to the host's first character; the step back below cancels the loop's
      // increment, so the host state starts exactly there.
      pointer_ += static_cast<std::ptrdiff_t>(at + 1);
    }
    state_ = State::kHost;
    --pointer_;
    return {};
  }

  std::string in_;
  const Url* base_;
  Url url_;
  std::vector<std::string> path_;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false;
  bool inside_brackets_ = false;
  std::uint32_t port_value_ = 0;
  bool port_digits_ = false;
};

}  // namespace

// "file" has no entry although it is a special scheme; `Url::origin` uses that to answer "null"
// for it.
std::optional<std::uint16_t> default_port_for(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::default_port() const { return default_port_for(scheme); }

// Gives 0 when there is neither an explicit port nor a default for the scheme.
std::uint16_t Url::effective_port() const {
  if (port) return *port;
  return default_port().value_or(0);
}

std::string Url::host_with_port() const {
  std::string out = host.value_or("");
  // The parser leaves `port` unset for the scheme's default, so a port appears here only when it
  // differs.
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::path_and_query() const {
  std::string out = path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::origin() const {
  // A blob URL carries the origin of the http(s) URL it was made under.
  if (scheme == "blob" && opaque_path) {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!host || !default_port_for(scheme)) return "null";
  return scheme + "://" + host_with_port();
}

// An empty query or fragment is still written with its '?' or '#', unlike an absent one. For a
// path "//bar" without a host the result is "foo:/.//bar", and parsing that drops the "." and
// restores the same path.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_with_port();
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting "//" would read back as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  // The cleaned copy is moved into the parser, so the views the parser takes never refer to the
  // caller's text.
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  return Parser(std::move(cleaned), base).run();
}

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// Declared in url.h; every %XX with two hex digits becomes its byte, other text stays.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape such as "%4" or "%zz" is copied as it stands and is not an
    // error.
    if (s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      // Together with the loop's increment this passes the whole escape, so a decoded '%' is never
      // read as the start of another: "%2541" gives "%41".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace yorl::support
