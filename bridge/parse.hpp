#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/request.hpp"

namespace zarn::bridge {

/// A media type judged by its type and subtype (lower case); parameters are ignored.
struct MediaType {
    std::string type;
    std::string subtype;
    [[nodiscard]] std::string essence() const { return type + "/" + subtype; }
};

/// Parses a Content-Type value: optional spaces or tabs, a token, "/", a token, optional
/// spaces or tabs, then optionally ";" and parameters, which are not examined.
[[nodiscard]] std::optional<MediaType> parse_media_type(std::string_view text);

/// Reads the next piece of a request body into `buffer` and returns its length; 0 at the end.
using BodyReader = std::function<Result<std::size_t>(std::span<char> buffer)>;

/// What the scheme handler hands to the parser: the raw (percent-encoded) path of the
/// request URL, all request headers, and the body. The body is read only after every header
/// check passed, straight into the JSON parser or the byte buffer, so a large body is never
/// held twice.
struct SchemeInput {
    std::string_view path;
    Headers headers;
    BodyReader body;
};

/// Turns a custom-scheme POST into a request. Checks run in a fixed order and the first
/// failure's text is the error: command name (never fails), Content-Type, invoke key,
/// Origin, success id, error id, body. The headers move into the request.
[[nodiscard]] Result<Request> parse_scheme_request(SchemeInput input);

/// Turns a posted message text into a request. Only `options` and its members take
/// defaults; `cmd`, `callback`, `error`, `payload` and the invoke-key member are required.
/// `document_url` becomes the origin (parsed; an unparsable URL leaves only its text).
[[nodiscard]] Result<Request> parse_message_request(std::string_view text, std::string_view document_url);

}  // namespace zarn::bridge
