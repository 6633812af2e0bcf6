// XML formatting with a small event reader and an indenting writer of our own. The reader
// knows markup only: it never expands an entity, never reads a DTD or anything outside the
// body, and takes a body the way responses come: several top-level elements, references to
// entities that no DTD declares (&nbsp;), text and markup written through as they were.
// End tags must match their start tags; everything else passes as written.
#include <cstring>
#include <string>
#include <vector>

#include "content/format/format_document.h"
#include "yorl/base/expected.h"

namespace yorl::content::format {
namespace {

// Elements open at one time; deeper nesting is refused rather than kept in memory.
constexpr std::size_t kMaxXmlDepth = 65536;

enum class Kind { start, end, empty, text, cdata, comment, declaration, instruction, doctype };

struct Event {
  Kind kind;
  std::string_view content;  // the bytes between the markup's delimiters (text: the text)
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // The next event; false at the end of the input or on an error (`error()` tells).
  bool next(Event& event) {
    if (pos_ >= text_.size()) {
      if (!open_.empty())
        return fail("start tag not closed: `</" + std::string(open_.back()) + ">` not found before end of input",
                    text_.size());
      return false;
    }
    if (text_[pos_] != '<') {
      const std::size_t lt = text_.find('<', pos_);
      const std::size_t end = lt == std::string_view::npos ? text_.size() : lt;
      event = {Kind::text, text_.substr(pos_, end - pos_)};
      pos_ = end;
      return true;
    }
    const std::size_t at = pos_;
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<!--")) return delimited(event, Kind::comment, 4, "-->", "comment not closed", at);
    if (rest.starts_with("<![CDATA[")) return delimited(event, Kind::cdata, 9, "]]>", "CDATA not closed", at);
    if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) return doctype(event, at);
    if (rest.starts_with("<?")) {
      if (!delimited(event, Kind::instruction, 2, "?>", "processing instruction not closed", at)) return false;
      const std::string_view c = event.content;
      if (c.starts_with("xml") && (c.size() == 3 || c[3] == ' ' || c[3] == '\t' || c[3] == '\n' || c[3] == '\r'))
        event.kind = Kind::declaration;
      return true;
    }
    if (rest.starts_with("<!")) return fail("unknown markup `<!`", at);
    return tag(event, at);
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message, std::size_t at) {
    if (error_.empty()) error_ = message + position(at);
    pos_ = text_.size();
    open_.clear();
    return false;
  }

  std::string position(std::size_t at) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
  }

  bool delimited(Event& event, Kind kind, std::size_t open, std::string_view close, const char* unclosed,
                 std::size_t at) {
    const std::size_t end = text_.find(close, pos_ + open);
    if (end == std::string_view::npos) return fail(unclosed, at);
    event = {kind, text_.substr(pos_ + open, end - pos_ - open)};
    pos_ = end + close.size();
    return true;
  }

  // The ">" that closes markup from `i` on: not one in quoted text, nor (with `brackets`) one
  // inside [...], as in a DOCTYPE's internal subset. The text's size when there is none.
  std::size_t closing(std::size_t i, bool brackets) const {
    int depth = 0;
    char quote = 0;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (brackets && c == '[') {
        ++depth;
      } else if (brackets && c == ']') {
        if (depth > 0) --depth;
      } else if (c == '>' && depth == 0) {
        break;
      }
    }
    return i;
  }

  // <!DOCTYPE ...>, with an internal subset in brackets that may hold ">" and quoted text.
  bool doctype(Event& event, std::size_t at) {
    const std::size_t i = closing(pos_ + 9, true);
    if (i >= text_.size()) return fail("DOCTYPE not closed", at);
    std::string_view content = text_.substr(pos_ + 9, i - pos_ - 9);
    while (!content.empty() && is_space(content.front())) content.remove_prefix(1);
    event = {Kind::doctype, content};
    pos_ = i + 1;
    return true;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // A start, empty-element or end tag; ">" inside a quoted attribute value does not end it.
  bool tag(Event& event, std::size_t at) {
    const std::size_t i = closing(pos_ + 1, false);
    if (i >= text_.size()) return fail("tag not closed", at);
    std::string_view inner = text_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    if (inner.starts_with('/')) {
      std::string_view name = inner.substr(1);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      if (open_.empty()) return fail("unexpected end tag `</" + std::string(name) + ">`", at);
      if (name != open_.back())
        return fail("expected `</" + std::string(open_.back()) + ">`, but `</" + std::string(name) + ">` was found",
                    at);
      open_.pop_back();
      event = {Kind::end, inner.substr(1)};
      return true;
    }
    const bool empty = inner.ends_with('/');
    if (empty) inner.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < inner.size() && !is_space(inner[name_end]) && inner[name_end] != '/') ++name_end;
    if (name_end == 0) return fail("tag without a name", at);
    if (!empty) {
      if (open_.size() >= kMaxXmlDepth) return fail("elements nested deeper than 65536 levels", at);
      open_.push_back(inner.substr(0, name_end));
    }
    event = {empty ? Kind::empty : Kind::start, inner};
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::string error_;
};

// Indents nesting by `unit` spaces a level: every piece of markup starts on a line of its
// own, except right after text or CDATA, which keep the markup that follows beside them
// (so "<b>text</b>" stays on one line).
class XmlWriter {
 public:
  XmlWriter(LimitedWriter& out, unsigned unit) : out_(out), unit_(unit) {}

  bool write(const Event& e) {
    bool next_breaks = true;
    bool ok = true;
    switch (e.kind) {
      case Kind::start:
        ok = wrapped("<", e.content, ">");
        ++depth_;
        break;
      case Kind::end:
        if (depth_ > 0) --depth_;
        if (last_ == Kind::start) line_break_ = false;  // an element without content stays on one line
        ok = wrapped("</", e.content, ">");
        break;
      case Kind::empty:
        ok = wrapped("<", e.content, "/>");
        break;
      case Kind::text:
        next_breaks = false;
        ok = put(e.content);
        break;
      case Kind::cdata:
        next_breaks = false;
        ok = put("<![CDATA[") && put(e.content) && put("]]>");
        break;
      case Kind::comment:
        ok = wrapped("<!--", e.content, "-->");
        break;
      case Kind::declaration:
      case Kind::instruction:
        ok = wrapped("<?", e.content, "?>");
        break;
      case Kind::doctype:
        ok = wrapped("<!DOCTYPE ", e.content, ">");
        break;
    }
    line_break_ = next_breaks;
    last_ = e.kind;
    return ok;
  }

 private:
  bool put(std::string_view bytes) { return static_cast<bool>(out_.write_all(bytes)); }

  bool wrapped(std::string_view before, std::string_view value, std::string_view after) {
    if (line_break_) {
      static const std::string spaces(1024, ' ');
      if (!put("\n")) return false;
      for (std::uint64_t left = static_cast<std::uint64_t>(depth_) * unit_; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, spaces.size()));
        if (!put(std::string_view(spaces).substr(0, n))) return false;
        left -= n;
      }
    }
    return put(before) && put(value) && put(after);
  }

  LimitedWriter& out_;
  unsigned unit_;
  std::size_t depth_ = 0;
  bool line_break_ = false;
  Kind last_ = Kind::text;
};

bool white_space_only(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> format_xml(BodySource& body, unsigned indent, std::size_t limit) {
  std::string text;
  text.reserve(static_cast<std::size_t>(body.size()));
  YORL_TRY(body.read(0, static_cast<std::size_t>(body.size()), text));
  if (white_space_only(text)) return std::string();

  XmlReader reader(text);
  LimitedWriter out(text.size() + text.size() / 4, limit);
  XmlWriter writer(out, indent);
  Event event{};
  std::uint32_t events = 0;
  while (reader.next(event)) {
    if ((++events & 0x3FFF) == 0 && body.cancelled())
      return std::unexpected(std::string("Response content operation cancelled"));
    if (event.kind == Kind::text && white_space_only(event.content)) continue;
    if (!writer.write(event)) return std::unexpected("Cannot format XML response: " + std::string(kOutputLimitMessage));
  }
  if (!reader.error().empty()) return std::unexpected("Invalid XML response: " + reader.error());
  return std::move(out.bytes());
}

}  // namespace yorl::content::format
