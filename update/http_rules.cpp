// The pure rules of an update request: header names and values, announced lengths, caps and
// status texts.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "update/http.hpp"

namespace zarn::update {

// The limit is inclusive: a size equal to `max_bytes` passes and one byte more fails. A caller
// that counts a body as it arrives can pass the running total each time, since nothing is
// remembered between calls.
Result<void> check_body_size(const BodyLimit& limit, std::uint64_t size) {
    if (size > limit.max_bytes) {
        return fail(fmt::format("The {} is larger than the limit of {} bytes.", limit.what, limit.max_bytes));
    }
    return {};
}

// Replaces rather than adds: after success the list holds one entry for `name`, whatever letter
// case earlier ones used. Both checks finish before the list is touched, so a failure leaves it
// unchanged. Neither view may point into a string held by `headers`, because the erase runs before
// the copies are made.
Result<void> set_header(std::vector<Header>& headers, std::string_view name, std::string_view value) {
    if (!is_token(name)) {
        return fail(fmt::format("invalid HTTP header name `{}`", name));
    }
    for (const char c : value) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        // Carriage return and line feed are in the refused range, so a value cannot end its header
        // line and begin another. Tab passes, and so does an empty value.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return fail(fmt::format("invalid HTTP header value for `{}`", name));
        }
    }
    // A replaced header loses its old position: the new entry goes to the end.
    std::erase_if(headers, [&](const Header& h) { return equal_ignoring_ascii_case(h.first, name); });
    headers.emplace_back(std::string(name), std::string(value));
    return {};
}

// Matches names by the same comparison as `set_header`, so the two agree on what counts as the
// same header.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return equal_ignoring_ascii_case(h.first, name); });
}

// Gives no value for text that cannot be read, which keeps a bad length distinct from a real zero.
// Leading zeros are accepted: "007" gives 7.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Spaces are not trimmed, so " 12" is refused.
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) {
        return std::nullopt;
    }
    // Only one plus is dropped: "+12" gives 12, while "++12" fails in the digit loop.
    if (value.front() == '+') {
        value.remove_prefix(1);
    }
    // A lone "+" is empty by now and would otherwise come out as 0.
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow wraps silently. With total at
        // 1844674407370955161, digit 5 still fits and gives exactly UINT64_MAX; digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (total > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        total = total * 10 + digit;
    }
    return total;
}

// The views point at string literals, so they stay valid for the whole run. A code without its own
// case, such as 306, falls to the default instead of failing.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

}  // namespace zarn::update
