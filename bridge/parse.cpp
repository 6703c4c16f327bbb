#include "bridge/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/object.hpp>
#include <optional>

#include "base/json_util.hpp"
#include "bridge/names.hpp"

namespace zarn::bridge {
namespace {

// Only blank and tab count; a line break is not skipped and makes a media type fail.
bool is_space(char c) noexcept {
    return c == ' ' || c == '\t';
}

// The three checks every id header passes: present, visible ASCII, a decimal u32.
Result<std::uint32_t> id_header(const Headers& headers, std::string_view header, std::string_view word) {
    const auto value = find_header(headers, header);
    if (!value) {
        return fail(fmt::format("missing {} header", header));
    }
    if (!is_visible_ascii(*value)) {
        return fail(fmt::format("Bridge {} header value must be a string", word));
    }
    const auto id = parse_decimal_u32(*value);
    if (!id) {
        return fail(fmt::format("Bridge {} header value must be a numeric string", word));
    }
    return *id;
}

// Boost.JSON stores an integer as int64 when it fits and as uint64 only above that, so both kinds
// need a range check. 4294967295 passes, -1 and 4294967296 are refused with the number in the
// message, and 7.0 is a double, so it ends in the type mismatch.
Result<std::uint32_t> json_u32(const boost::json::value& value) {
    if (value.is_int64()) {
        const auto v = value.get_int64();
        if (v >= 0 && v <= 0xFFFF'FFFFll) {
            return static_cast<std::uint32_t>(v);
        }
        return fail(fmt::format("invalid value: integer {}, expected u32", v));
    }
    if (value.is_uint64()) {
        const auto v = value.get_uint64();
        if (v <= 0xFFFF'FFFFull) {
            return static_cast<std::uint32_t>(v);
        }
        return fail(fmt::format("invalid value: integer {}, expected u32", v));
    }
    return fail(json_type_mismatch(value, "u32"));
}

// Every request of a page carries the same Origin text, and parsing a URL is the dearest
// single step of a small request: the last successfully parsed text is remembered per thread
// and its result copied. A different text is parsed afresh, so the result is always exactly
// what parse_absolute_url gives.
Result<ParsedUrl> parse_origin(std::string_view text) {
    // Being per thread, the remembered value needs no lock. A text that fails to parse leaves the
    // previous entry in place.
    thread_local std::optional<ParsedUrl> last;
    if (last && last->text == text) {
        return *last;
    }
    auto parsed = parse_absolute_url(text);
    if (parsed) {
        last = *parsed;
    }
    return parsed;
}

// Reads the whole body through `buffer`, handing each piece to `use`; stops at the first error.
template <class Use>
Result<void> for_each_piece(const BodyReader& reader, std::span<char> buffer, Use&& use) {
    // A read of zero bytes is the end of the input, so the buffer must not be empty. Each read
    // overwrites the last, so a piece is good only during its call of use.
    for (;;) {
        auto got = ZARN_TRY(reader(buffer));
        if (got == 0) {
            return {};
        }
        ZARN_TRY(use(std::string_view(buffer.data(), got)));
    }
}

}  // namespace

// The reader keeps a view, not a copy: the text must outlive it. Each call hands out the next part
// and shortens the view, so a 5-byte body read through a 4-byte buffer gives 4, 1 and then 0.
BodyReader body_from(std::string_view body) {
    return [body](std::span<char> buffer) mutable -> Result<std::size_t> {
        const std::size_t n = std::min(buffer.size(), body.size());
        std::copy_n(body.data(), n, buffer.data());
        body.remove_prefix(n);
        return n;
    };
}

// Scans once from left to right: optional blanks, type, slash, subtype, optional blanks, then the
// end or a semicolon. " Application/JSON ; charset=utf-8" gives application and json.
std::optional<MediaType> parse_media_type(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    const std::size_t type_start = i;
    while (i < text.size() && is_token_char(text[i])) {
        ++i;
    }
    // Refuses an empty type ("/json") as well as a type that no slash follows ("json").
    if (i == type_start || i >= text.size() || text[i] != '/') {
        return std::nullopt;
    }
    const std::string_view type = text.substr(type_start, i - type_start);
    ++i;
    const std::size_t subtype_start = i;
    while (i < text.size() && is_token_char(text[i])) {
        ++i;
    }
    if (i == subtype_start) {
        return std::nullopt;
    }
    const std::string_view subtype = text.substr(subtype_start, i - subtype_start);
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    // Parameters after the semicolon are not looked at, but other text after the subtype, as in
    // "text/plain x", is refused.
    if (i < text.size() && text[i] != ';') {
        return std::nullopt;
    }
    return MediaType{ascii_lower(type), ascii_lower(subtype)};
}

std::string body_too_large_text(std::uint64_t max_body_bytes) {
    return fmt::format("request body too large (limit {} bytes)", max_body_bytes);
}

Result<SchemeHead> parse_scheme_head(std::string_view path, Headers headers) {
    SchemeHead head;
    Request& request = head.request;
    request.transport = Transport::scheme;

    if (path.empty()) {
        path = "/";
    }
    if (path.front() == '/') {
        path.remove_prefix(1);
    }
    request.command = percent_decode_lossy(path);

    MediaType media{"application", "octet-stream"};
    if (const auto content_type = find_header(headers, "Content-Type");
        content_type && is_visible_ascii(*content_type, AllowTab::yes)) {
        auto parsed = parse_media_type(*content_type);
        if (!parsed) {
            return fail("unknown content type");
        }
        media = std::move(*parsed);
    }

    const auto key = find_header(headers, names::k_header_invoke_key);
    if (!key) {
        return fail(fmt::format("missing {} header", names::k_header_invoke_key));
    }
    if (!is_visible_ascii(*key)) {
        return fail("Bridge invoke key header value must be a string");
    }
    request.invoke_key = std::string(*key);

    const auto origin = find_header(headers, "Origin");
    if (!origin) {
        return fail("missing Origin header");
    }
    if (!is_visible_ascii(*origin)) {
        return fail("Origin header value must be a string");
    }
    auto origin_url = parse_origin(*origin);
    if (!origin_url) {
        return fail("Origin header is not a valid URL");
    }
    request.origin = std::move(*origin_url);

    request.success_id = ZARN_TRY(id_header(headers, names::k_header_callback, "callback"));
    request.error_id = ZARN_TRY(id_header(headers, names::k_header_error, "error"));

    const bool bytes = media.type == "application" && media.subtype == "octet-stream";
    const bool json = media.type == "application" && media.subtype == "json";
    if (!bytes && !json) {
        return fail(fmt::format("content type {} is not implemented", media.essence()));
    }
    head.body_kind = bytes ? SchemeHead::BodyKind::bytes : SchemeHead::BodyKind::json;
    if (const auto length = find_header(headers, "Content-Length")) {
        if (const auto size = parse_decimal_u32(*length)) {
            head.announced_length = *size;
        }
    }
    request.headers = std::move(headers);
    return head;
}

Result<Bytes> read_scheme_body(const SchemeHead& head, const BodyReader& body, std::uint64_t max_body_bytes) {
    const std::string too_large = body_too_large_text(max_body_bytes);
    if (head.announced_length && *head.announced_length > max_body_bytes) {
        return fail(too_large);
    }
    Bytes data;
    // Content-Length sizes the buffer up front so a large body is not copied while it grows.
    // It is only the sender's word, so it reserves at most 64 MiB: a header announcing far
    // more than arrives must not make the shell reserve gigabytes.
    constexpr std::uint64_t k_max_reserve = std::uint64_t{64} << 20;
    if (head.announced_length) {
        data.reserve(
            static_cast<std::size_t>(std::min({*head.announced_length, k_max_reserve, max_body_bytes})));
    }
    // Not value-initialised: the reader fills what it reports.
    std::array<char, std::size_t{16} * 1024> chunk;
    ZARN_TRY(for_each_piece(body, chunk, [&](std::string_view piece) -> Result<void> {
        if (piece.size() > max_body_bytes - data.size()) {
            return fail(too_large);
        }
        data.insert(data.end(), piece.begin(), piece.end());
        return {};
    }));
    return data;
}

Result<boost::json::value> parse_scheme_json(std::string_view text) {
    if (text.empty()) {
        return boost::json::value(boost::json::object());
    }
    JsonStreamParser parser;
    ZARN_TRY(parser.write(text));
    return parser.finish();
}

Result<Request> parse_scheme_request(SchemeInput input) {
    auto head = ZARN_TRY(parse_scheme_head(input.path, std::move(input.headers)));
    auto data = ZARN_TRY(read_scheme_body(head, input.body, input.max_body_bytes));
    if (head.body_kind == SchemeHead::BodyKind::bytes) {
        head.request.body = std::move(data);
    } else {
        head.request.body = ZARN_TRY(
            parse_scheme_json(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    }
    return std::move(head.request);
}

// The fields are checked in the order cmd, callback, error, payload, options, invoke key. Unlike a
// scheme request, the origin comes from document_url, which the caller supplies, and not from the
// message.
Result<Request> parse_message_request(std::string_view text, std::string_view document_url) {
    auto parsed = ZARN_TRY(parse_json(text));
    if (!parsed.is_object()) {
        return fail(json_type_mismatch(parsed, "a message object"));
    }
    auto& message = parsed.get_object();
    // Gives a pointer into the parsed object, or nullptr when the field is absent. It is not
    // const, so that the payload can be moved out at the end.
    const auto member = [&](std::string_view key) -> boost::json::value* {
        return message.if_contains(boost::json::string_view(key.data(), key.size()));
    };
    const auto missing = [](std::string_view key) { return fail(fmt::format("missing field `{}`", key)); };

    Request request;
    request.transport = Transport::message;

    auto* cmd = member("cmd");
    if (cmd == nullptr) {
        return missing("cmd");
    }
    if (!cmd->is_string()) {
        return fail(json_type_mismatch(*cmd, "a string"));
    }
    request.command = std::string(cmd->get_string());

    // Each name is paired with the field it fills, so both ids get the same checks, callback
    // first.
    for (const auto& [key, slot] :
         {std::pair{"callback", &request.success_id}, std::pair{"error", &request.error_id}}) {
        auto* id = member(key);
        if (id == nullptr) {
            return missing(key);
        }
        *slot = ZARN_TRY(json_u32(*id));
    }

    auto* payload = member("payload");
    // Only the presence of the payload is required: an explicit null is accepted and becomes the
    // body.
    if (payload == nullptr) {
        return missing("payload");
    }

    // Absent and null mean the same for options and for both members read from it; any other wrong
    // type fails the whole request.
    if (auto* options = member("options"); options != nullptr && !options->is_null()) {
        if (!options->is_object()) {
            return fail(json_type_mismatch(*options, "an options object"));
        }
        const auto& object = options->get_object();
        if (const auto* headers = object.if_contains("headers"); headers != nullptr && !headers->is_null()) {
            if (!headers->is_object()) {
                return fail(json_type_mismatch(*headers, "a map of header names to strings"));
            }
            // Headers keep the order of the object. A single value that is not a string refuses
            // the message.
            for (const auto& header : headers->get_object()) {
                if (!header.value().is_string()) {
                    return fail(json_type_mismatch(header.value(), "a string"));
                }
                request.headers.emplace_back(std::string(header.key()),
                                             std::string(header.value().get_string()));
            }
        }
        // Without this member the flag keeps the default that Request gives it.
        if (const auto* blocked = object.if_contains("customProtocolIpcBlocked");
            blocked != nullptr && !blocked->is_null()) {
            if (!blocked->is_bool()) {
                return fail(json_type_mismatch(*blocked, "a boolean"));
            }
            request.custom_protocol_blocked = blocked->get_bool();
        }
    }

    auto* key = member(names::k_message_invoke_key);
    if (key == nullptr) {
        return missing(names::k_message_invoke_key);
    }
    if (!key->is_string()) {
        return fail(json_type_mismatch(*key, "a string"));
    }
    request.invoke_key = std::string(key->get_string());

    // The payload pointer leads into the parsed object, so its value is moved out only after the
    // other fields have been read. The body of a message is thus always a JSON value, never raw
    // bytes.
    request.body = std::move(*payload);
    // A document URL that does not parse is no error here: its text is kept as the origin and the
    // other parts stay at their defaults.
    if (auto url = parse_absolute_url(document_url)) {
        request.origin = std::move(*url);
    } else {
        request.origin.text = std::string(document_url);
    }
    return request;
}

}  // namespace zarn::bridge
