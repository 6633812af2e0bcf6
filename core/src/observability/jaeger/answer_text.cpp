/*
 * Makes foreign text fit to quote; control characters become spaces before the trim, so those at
 * either end go too.
 */
#include "observability/jaeger/answer_text.h"

#include "yorl/base/ascii.h"
#include "yorl/base/json_decode.h"

namespace yorl::observability::jaeger {

std::string quoted_answer_text(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return base::quoted_prefix(base::trim_ascii(clean, " "), kQuotedAnswerBytes);
}

}  // namespace yorl::observability::jaeger
