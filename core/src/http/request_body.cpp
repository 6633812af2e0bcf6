/*
 * Turns the description of a request body into a TransferBody ready for sending. The JSON decoders
 * at the end produce a RequestBodySource; build_request_body takes either that or inline base64,
 * and passes staged files through the resolver and then an open, so its result holds open
 * descriptors instead of paths. Media types of multipart parts go through a small parser whose
 * helpers consume one shared string_view from the front. Failures travel back as error strings.
 */
#include "http/request_body.h"

#include "http/transport.h"
#include "support/base64.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <fcntl.h>

namespace yorl::http {

namespace {

using base::ascii_iequals;

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// The token at the front of `text`, removed from it.
std::string_view take_token(std::string_view& text) {
  // One-character slices are enough because a token is defined character by character. The result
  // is empty when the first character does not fit, which the callers treat as a syntax error.
  std::size_t end = 0;
  while (end < text.size() && valid_http_token(text.substr(end, 1))) ++end;
  const std::string_view token = text.substr(0, end);
  text.remove_prefix(end);
  return token;
}

void skip_ows(std::string_view& text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
}

// A quoted string at the front of `text`, removed from it; false when it is not closed.
bool take_quoted(std::string_view& text) {
  // The caller has already seen the opening quote, so it is dropped unchecked; text must not be
  // empty here.
  text.remove_prefix(1);
  while (!text.empty()) {
    const char c = text.front();
    text.remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      // The character after a backslash is skipped, so in "a\"b" the middle quote does not end the
      // string. A backslash as the last character leaves the string unclosed.
      if (text.empty()) return false;
      text.remove_prefix(1);
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      return false;
    }
  }
  return false;
}

std::expected<StreamedFile, std::string> open_staged(const RequestFileRef& reference,
                                                     const StagedFileResolver& resolve) {
  // The length is taken from the reference and not measured here. Once open, the descriptor stays
  // readable even if the file is unlinked before it is sent.
  auto path = YORL_TRY(resolve(reference));
  auto file = YORL_TRY(stream_file(path));
  return StreamedFile{std::move(file), reference.size};
}

}  // namespace

bool valid_media_type(std::string_view text) {
  skip_ows(text);
  if (take_token(text).empty()) return false;
  if (text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (take_token(text).empty()) return false;
  // For "text/plain; charset=utf-8" the code above has taken text, the slash and plain. One turn
  // takes the semicolon, the space, charset, the equals sign and utf-8; the next finds nothing
  // left and returns true. White space may stand around the semicolon but not around the slash or
  // the equals sign.
  for (;;) {
    skip_ows(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_ows(text);
    if (text.empty()) return true;  // a trailing ";" carries no parameter
    if (take_token(text).empty()) return false;
    if (text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '"') {
      if (!take_quoted(text)) return false;
    } else if (take_token(text).empty()) {
      return false;
    }
  }
}

std::expected<support::UniqueFd, std::string> stream_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string("Cannot open staged request file"));
  return fd;
}

std::expected<TransferBody, std::string> build_request_body(const std::optional<std::string>& body_base64,
                                                            const std::optional<RequestBodySource>& source,
                                                            const StagedFileResolver& resolve) {
  if (body_base64 && source) return std::unexpected(std::string("Request body has multiple sources."));
  if (body_base64) {
    auto bytes = support::base64_decode(*body_base64);
    if (!bytes) return std::unexpected(std::string("Invalid body encoding."));
    return TransferBody(std::move(*bytes));
  }
  // Having neither source is a valid request without a body, not an error.
  if (!source) return TransferBody(std::monostate{});
  if (const auto* file = std::get_if<RequestBodyFileSource>(&*source)) {
    auto streamed = YORL_TRY(open_staged(file->reference, resolve));
    return TransferBody(std::move(streamed));
  }
  MultipartForm form;
  for (const RequestBodyPart& part : std::get<RequestBodyMultipartSource>(*source).parts) {
    if (const auto* text = std::get_if<RequestBodyTextPart>(&part)) {
      if (!valid_media_type(text->media_type)) return std::unexpected(std::string("Invalid multipart media type."));
      form.parts.emplace_back(MultipartText{text->name, text->value, text->media_type});
      continue;
    }
    const auto& file = std::get<RequestBodyFilePart>(part);
    auto streamed = YORL_TRY(open_staged(file.reference, resolve));
    if (!valid_media_type(file.reference.media_type))
      return std::unexpected(std::string("Invalid multipart file media type."));
    // The name the file was staged under, never the name of the file on disk.
    form.parts.emplace_back(
        MultipartFile{file.name, std::move(streamed), file.reference.name, file.reference.media_type});
  }
  return TransferBody(std::move(form));
}

bool body_source_sets_header(const std::optional<RequestBodySource>& source, std::string_view name) {
  // An inline base64 body has no source either, so the request keeps its own headers.
  if (!source) return false;
  if (std::holds_alternative<RequestBodyFileSource>(*source)) return ascii_iequals(name, "content-length");
  // A form's Content-Type must name the boundary between its parts, so the request's own value
  // cannot stand. A single file leaves Content-Type to the request.
  return ascii_iequals(name, "content-length") || ascii_iequals(name, "content-type");
}

}  // namespace yorl::http

using yorl::base::Json;
using yorl::base::RecordReader;
using yorl::base::Strictness;

namespace {
// The `kind` member that selects the variant of a tagged record.
std::expected<std::string, std::string> tag_of(const RecordReader& record) {
  std::string kind;
  YORL_TRY(record.required("kind", kind));
  return kind;
}
}  // namespace

std::expected<yorl::http::RequestBodyPart, std::string> yorl::base::JsonDecode<yorl::http::RequestBodyPart>::decode(
    const Json& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, expected));
  // The field list joins the members of both variants because the record is opened before its kind
  // is known; the branches below then require just their own.
  auto record = YORL_TRY(
      RecordReader::open(value, expected, {"kind", "name", "value", "mediaType", "reference"}, Strictness::lenient));
  auto kind = YORL_TRY(tag_of(record));
  if (kind == "text") {
    yorl::http::RequestBodyTextPart part;
    YORL_TRY(record.required("name", part.name));
    YORL_TRY(record.required("value", part.value));
    YORL_TRY(record.required("mediaType", part.media_type));
    return part;
  }
  if (kind == "file") {
    yorl::http::RequestBodyFilePart part;
    YORL_TRY(record.required("name", part.name));
    YORL_TRY(record.required("reference", part.reference));
    return part;
  }
  return std::unexpected("unknown variant `" + base::quoted_prefix(kind) + "`, expected `text` or `file`");
}

std::expected<yorl::http::RequestBodySource, std::string> yorl::base::JsonDecode<yorl::http::RequestBodySource>::decode(
    const Json& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, expected));
  auto record = YORL_TRY(RecordReader::open(value, expected, {"kind", "reference", "parts"}, Strictness::lenient));
  auto kind = YORL_TRY(tag_of(record));
  if (kind == "file") {
    yorl::http::RequestBodyFileSource source;
    YORL_TRY(record.required("reference", source.reference));
    return source;
  }
  if (kind == "multipart") {
    yorl::http::RequestBodyMultipartSource source;
    // The elements go through the part decoder above. Their media types are not checked until
    // build_request_body.
    YORL_TRY(record.required("parts", source.parts));
    return source;
  }
  return std::unexpected("unknown variant `" + base::quoted_prefix(kind) + "`, expected `file` or `multipart`");
}
