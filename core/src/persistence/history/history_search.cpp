#include "persistence/history/history_search.h"

#include "support/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace yorl::persistence::history {
namespace {

using Json = nlohmann::ordered_json;

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string search_text(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && u_hasBinaryProperty(unicode.char32At(start), UCHAR_WHITE_SPACE)) {
    start = unicode.moveIndex32(start, 1);
  }
  while (end > start) {
    const int32_t previous = unicode.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(unicode.char32At(previous), UCHAR_WHITE_SPACE)) break;
    end = previous;
  }
  icu::UnicodeString trimmed(unicode, start, end - start);
  trimmed.toLower(icu::Locale::getRoot());
  return to_utf8(trimmed);
}

bool summary_matches(const Json& summary, std::string_view search) {
  for (const char* key : {"name", "url", "method", "status", "outcome"}) {
    std::string field;
    const auto it = summary.is_object() ? summary.find(key) : summary.end();
    if (it == summary.end()) {
      field = "null";
    } else if (it->is_string()) {
      field = it->get<std::string>();
    } else {
      field = it->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (support::unicode_lower(field).find(search) != std::string::npos) return true;
  }
  return false;
}

}  // namespace yorl::persistence::history
