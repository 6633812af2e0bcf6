#pragma once

// What a command body answers: a JSON value, raw bytes, or a rejection carrying one text
// (the user-facing sentence, or an observability error code).

#include "yorl/shell/app.h"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace yorl::commands {

using Json = shell::Json;
using Answer = std::variant<Json, shell::Bytes>;
using Outcome = std::expected<Answer, std::string>;

inline Outcome answer_null() { return Answer(Json(nullptr)); }

// The honest answer of a command whose feature has not landed yet.
Outcome not_available(std::string_view command);

}  // namespace yorl::commands
