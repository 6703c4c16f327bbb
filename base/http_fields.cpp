/*
 * Classifies and compares header text by ASCII ranges, independent of locale; the lookup scans
 * linearly using the case-folding comparison.
 */
#include "base/http_fields.hpp"

#include <algorithm>

namespace zarn {

bool is_token_char(char c) noexcept {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) noexcept {
    // all_of holds for an empty range, so empty text is refused separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size test must come first: std::equal reads as many bytes from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> find_header(std::span<const HeaderField> headers,
                                            std::string_view name) noexcept {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_ascii_case(key, name)) {
            // The view points into the caller's header string and is valid only while that string
            // lives unchanged.
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

}  // namespace zarn
