#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

/// A reader over a body that is already in memory (a call that came as a posted message).
[[nodiscard]] BodyReader body_from(std::string_view body);

/// No cap on the body (parser tests, the fuzzer).
inline constexpr std::uint64_t k_no_body_limit = ~std::uint64_t{0};

/// What the scheme handler hands to the parser: the raw (percent-encoded) path of the
/// request URL, all request headers, and the body. The body is read only after every header
/// check passed, straight into the JSON parser or the byte buffer, so a large body is never
/// held twice.
struct SchemeInput {
    std::string_view path;
    Headers headers;
    BodyReader body;
    /// The most body bytes a request may have; a longer body fails with `body_too_large_text`.
    std::uint64_t max_body_bytes = k_no_body_limit;
};

/// The parser's text for a body over the cap: "request body too large (limit N bytes)".
[[nodiscard]] std::string body_too_large_text(std::uint64_t max_body_bytes);

/// What the headers of a custom-scheme POST say, judged before any body byte is read: the
/// request without its body, and how the body is to be read.
struct SchemeHead {
    Request request;
    enum class BodyKind { bytes, json } body_kind = BodyKind::json;
    std::optional<std::uint64_t> announced_length;  ///< Content-Length, when it is a number
};

/// The header half of the parser: command name (never fails), Content-Type, invoke key,
/// Origin, success id, error id, and whether the media type is one the body can be read as.
/// The headers move into the request. Reads no body.
[[nodiscard]] Result<SchemeHead> parse_scheme_head(std::string_view path, Headers headers);

/// The body half: reads the whole body through `body`, at most `max_body_bytes`, as raw
/// bytes or, for JSON, as text to be parsed by `parse_scheme_json`.
[[nodiscard]] Result<Bytes> read_scheme_body(const SchemeHead& head, const BodyReader& body,
                                             std::uint64_t max_body_bytes);

/// The parsed JSON value of a body read by `read_scheme_body`: an empty body is an empty object.
[[nodiscard]] Result<boost::json::value> parse_scheme_json(std::string_view text);

/// Turns a custom-scheme POST into a request. Checks run in a fixed order and the first
/// failure's text is the error: command name (never fails), Content-Type, invoke key,
/// Origin, success id, error id, body. The headers move into the request.
[[nodiscard]] Result<Request> parse_scheme_request(SchemeInput input);

/// Turns a posted message text into a request. Only `options` and its members take
/// defaults; `cmd`, `callback`, `error`, `payload` and the invoke-key member are required.
/// `document_url` becomes the origin (parsed; an unparsable URL leaves only its text).
[[nodiscard]] Result<Request> parse_message_request(std::string_view text, std::string_view document_url);

}  // namespace zarn::bridge
