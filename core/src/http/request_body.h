#pragma once

// The body of a request to send: inline base64, one staged file, or a multipart form of
// texts and staged files. Staged files are never read into memory; the transport streams
// them from disk with the length their reference declares.

#include "http/request_files.h"
#include "http/transfer.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yorl::http {

struct RequestBodyTextPart {
  std::string name;
  std::string value;
  std::string media_type;
};

struct RequestBodyFilePart {
  std::string name;
  RequestFileRef reference;
};

using RequestBodyPart = std::variant<RequestBodyTextPart, RequestBodyFilePart>;

struct RequestBodyFileSource {
  RequestFileRef reference;
};

struct RequestBodyMultipartSource {
  std::vector<RequestBodyPart> parts;
};

using RequestBodySource = std::variant<RequestBodyFileSource, RequestBodyMultipartSource>;

// The staged file behind a reference, or the store's sentence.
using StagedFileResolver = std::function<std::expected<std::filesystem::path, std::string>(const RequestFileRef&)>;

// type "/" subtype, both tokens, then parameters "; name=value" with a token or quoted value.
bool valid_media_type(std::string_view text);

// Opens a staged file for streaming: "Cannot open staged request file" when it cannot be.
std::expected<support::UniqueFd, std::string> stream_file(const std::filesystem::path& path);

// The body to send. Each file is resolved and opened now; the first failure ends the
// step and closes what it had opened.
std::expected<TransferBody, std::string> build_request_body(const std::optional<std::string>& body_base64,
                                                            const std::optional<RequestBodySource>& source,
                                                            const StagedFileResolver& resolve);

// Whether a header of the request gives way to what the body source sets itself: the
// Content-Length of a staged file, the Content-Type and Content-Length of a form.
bool body_source_sets_header(const std::optional<RequestBodySource>& source, std::string_view name);

}  // namespace yorl::http

template <>
struct yorl::base::JsonDecode<yorl::http::RequestBodyPart> {
  static constexpr std::string_view expected = "internally tagged enum RequestBodyPart";
  static std::expected<yorl::http::RequestBodyPart, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::http::RequestBodySource> {
  static constexpr std::string_view expected = "internally tagged enum RequestBodySource";
  static std::expected<yorl::http::RequestBodySource, std::string> decode(const Json& value);
};
