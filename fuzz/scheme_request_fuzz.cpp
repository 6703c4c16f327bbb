// The custom-scheme request parser: every input ends in a request or in one of the parser's
// texts. A request carries the decoded path as its command, the ids the headers gave, all the
// headers, and the body as bytes or JSON according to the content type.
//
// Input, HTTP-like: the raw path on the first line, then "Name: value" header lines up to an
// empty line, then the body. A header line without ":" is a header with an empty value. The
// body reaches the parser in small pieces, as it does from the engine's stream.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/url.hpp"
#include "bridge/parse.hpp"
#include "fuzz/check.hpp"

namespace {

struct Split {
    std::string_view path;
    zarn::bridge::Headers headers;
    std::string_view body;
};

Split split_input(std::string_view input) {
    Split out;
    std::size_t end = input.find('\n');
    out.path = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    while (!input.empty()) {
        end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    out.body = input;
    return out;
}

bool is_offset_text(std::string_view message, std::size_t limit) {
    const std::size_t at = message.rfind(" at offset ");
    if (at == std::string_view::npos || at == 0) {
        return false;
    }
    const std::string_view digits = message.substr(at + 11);
    if (digits.empty() || digits.size() > 19) {
        return false;
    }
    std::size_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value <= limit;
}

bool is_parser_text(std::string_view message, std::string_view body) {
    static constexpr std::string_view k_texts[] = {
        "unknown content type",
        "missing Bridge-Invoke-Key header",
        "Bridge invoke key header value must be a string",
        "missing Origin header",
        "Origin header value must be a string",
        "Origin header is not a valid URL",
        "missing Bridge-Callback header",
        "Bridge callback header value must be a string",
        "Bridge callback header value must be a numeric string",
        "missing Bridge-Error header",
        "Bridge error header value must be a string",
        "Bridge error header value must be a numeric string",
    };
    for (const std::string_view text : k_texts) {
        if (message == text) {
            return true;
        }
    }
    if (message.starts_with("content type ") && message.ends_with(" is not implemented")) {
        return true;
    }
    // The JSON parser's message with the offset where it stopped.
    return is_offset_text(message, body.size());
}

// Hands the body out in pieces of a size taken from its first byte, so piece boundaries fall
// everywhere, inside JSON tokens included.
zarn::bridge::BodyReader piecewise(std::string_view body) {
    const std::size_t step = body.empty() ? 1 : 1 + static_cast<unsigned char>(body.front()) % 17;
    return [body, step](std::span<char> buffer) mutable -> zarn::Result<std::size_t> {
        const std::size_t n = std::min({step, buffer.size(), body.size()});
        std::copy_n(body.data(), n, buffer.data());
        body.remove_prefix(n);
        return n;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Split split = split_input(zarn::fuzz::as_text(data, size));
    const auto request =
        zarn::bridge::parse_scheme_request({split.path, split.headers, piecewise(split.body)});
    if (!request) {
        ZARN_FUZZ_CHECK(is_parser_text(request.error().message, split.body),
                        "a refusal is one of the parser's texts");
        return 0;
    }

    std::string_view path = split.path.empty() ? std::string_view("/") : split.path;
    if (path.front() == '/') {
        path.remove_prefix(1);
    }
    ZARN_FUZZ_CHECK(request->command == zarn::percent_decode_lossy(path), "the command is the decoded path");
    // GLib's validator refuses NUL, which is valid UTF-8 ("%00" in the path decodes to it).
    std::string without_nul = request->command;
    std::replace(without_nul.begin(), without_nul.end(), '\0', ' ');
    ZARN_FUZZ_CHECK(g_utf8_validate_len(without_nul.data(), without_nul.size(), nullptr),
                    "the command is UTF-8 whatever bytes the path held");
    ZARN_FUZZ_CHECK(request->transport == zarn::bridge::Transport::scheme, "a scheme request says so");
    ZARN_FUZZ_CHECK(request->headers == split.headers, "every header is kept, in order");

    const auto callback = zarn::find_header(split.headers, "Bridge-Callback");
    const auto error = zarn::find_header(split.headers, "Bridge-Error");
    const auto key = zarn::find_header(split.headers, "Bridge-Invoke-Key");
    ZARN_FUZZ_CHECK(callback && zarn::parse_decimal_u32(*callback) == request->success_id,
                    "the success id is the callback header's number");
    ZARN_FUZZ_CHECK(error && zarn::parse_decimal_u32(*error) == request->error_id,
                    "the error id is the error header's number");
    ZARN_FUZZ_CHECK(key && *key == request->invoke_key, "the invoke key is the header's text");
    const auto origin_header = zarn::find_header(split.headers, "Origin");
    const auto origin = origin_header ? zarn::parse_absolute_url(*origin_header) : zarn::fail("no Origin");
    ZARN_FUZZ_CHECK(origin.has_value() && origin->text == request->origin.text &&
                        origin->scheme == request->origin.scheme && origin->host == request->origin.host &&
                        origin->port == request->origin.port && origin->path == request->origin.path &&
                        origin->query == request->origin.query &&
                        origin->fragment == request->origin.fragment,
                    "the origin is the Origin header, parsed");
    ZARN_FUZZ_CHECK(zarn::is_visible_ascii(request->invoke_key), "the invoke key is visible ASCII");

    if (const auto* bytes = std::get_if<zarn::bridge::Bytes>(&request->body)) {
        ZARN_FUZZ_CHECK(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == split.body,
            "a byte body is the posted body");
    }
    return 0;
}
