#pragma once

// Small value rules of Postman exports: how a member reads as text, which texts are a lone
// {{variable}} template, which names mark a credential, and how a raw query string splits.

#include "importing/records.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace yorl::importing::postman {

// Absent or null: ""; a string: itself; anything else: its compact JSON text.
std::string text(const Json* value);

// The member `key` of an object, or null when the value is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);
const Json* member(const Json* object, std::string_view key);

// The value reached through nested object members, or null where one is missing.
const Json* member_at(const Json& value, std::initializer_list<std::string_view> keys);
// That value when it is a string, else "".
std::string string_at(const Json& value, std::initializer_list<std::string_view> keys);

// Whether the text, trimmed of Unicode White_Space, is exactly one {{...}} template with no
// brace inside ("{{}}" included).
bool template_only(std::string_view value);

// Whether a header, parameter or variable name marks a credential: ASCII-lowercased and
// without "-" and "_", it contains authorization, cookie, password, secret, token or apikey.
bool sensitive_name(std::string_view name);

// The text with leading and trailing Unicode White_Space removed.
std::string trimmed(std::string_view text);

// A raw query text as Postman's own list of {"key", "value"} objects: split at every "&"
// (empty pieces kept), each piece at its first "=", each part form-decoded except that "+"
// stays a plus sign.
Json query_pairs(std::string_view query);

// A member name as a path segment: "~" as "~0", then "/" as "~1".
std::string escape_segment(std::string_view name);

}  // namespace yorl::importing::postman
