/*
 * Reads URLs and related text, and repairs bytes that are not UTF-8. `parse_absolute_url` hands
 * the syntax to GLib and copies the parts into a `ParsedUrl` that owns its strings.
 * `percent_decode_lossy` first undoes the escapes into raw bytes and then passes them through
 * `utf8_lossy`, which steps over the bytes with `well_formed_length`. The remaining helpers test
 * or convert ASCII text without using the locale.
 */
#include "base/url.hpp"

#include <glib.h>

#include <memory>

namespace zarn {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when ill-formed; `subpart` receives
// the length of the maximal ill-formed subpart (at least 1) in that case.
std::size_t well_formed_length(std::string_view s, std::size_t i, std::size_t& subpart) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    subpart = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Some leads narrow the range of the second byte: E0 and F0 to exclude overlong forms, ED
        // to exclude surrogates, and F4 to stay within U+10FFFF.
        if (lead == 0xE0) {
            lo = 0xA0;
        } else if (lead == 0xED) {
            hi = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            subpart = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char low = k == 1 ? lo : 0x80;
        const unsigned char high = k == 1 ? hi : 0xBF;
        if (c < low || c > high) {
            // The `k` bytes before the bad one form a valid beginning and are replaced together:
            // E2 82 41 gives `subpart` 2, so one U+FFFD is written and "A" is read next.
            subpart = k;
            return 0;
        }
    }
    return need + 1;
}

// Drops the reference that `g_uri_parse` returned, on every way out of the function.
struct UriDeleter {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart = 1;
        const std::size_t n = well_formed_length(bytes, i, subpart);
        if (n == 0) {
            out.append(k_replacement);
            i += subpart;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    // Holds bytes, not yet text: one character may span several escapes, as in "%C3%A9", so the
    // repair has to wait until all are decoded.
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        raw.push_back(text[i]);
    }
    return utf8_lossy(raw);
}

bool is_visible_ascii(std::string_view text, AllowTab tab) noexcept {
    for (const char c : text) {
        // Where `char` is signed, bytes from 0x80 up would be negative; the cast puts them above
        // 0x7E.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E) {
            continue;
        }
        if (u == '\t' && tab == AllowTab::yes) {
            continue;
        }
        return false;
    }
    return true;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `value` stays far below the 64-bit limit however long the
        // text is. Leading zeros are accepted.
        if (value > 0xFFFF'FFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Matches lower case only, the form in which `ParsedUrl::scheme` is stored.
int default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return -1;
}

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
    // `g_uri_parse` needs a terminating NUL, which a `string_view` does not promise.
    const std::string owned(text);
    GError* error = nullptr;
    // The strict grammar refuses URLs the engine loads ("?q=100%", "%zz"); a parser that
    // refuses them would leave those URLs to whoever falls back on "not a URL".
    const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED);
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(owned.c_str(), flags, &error));
    if (!uri) {
        // The message is copied before `g_error_free` releases the error that holds it.
        std::string message = error != nullptr && error->message != nullptr ? error->message : "invalid URL";
        if (error != nullptr) {
            g_error_free(error);
        }
        return fail(std::move(message));
    }
    // GLib returns null for an absent part, so a missing query and an empty one both end up as an
    // empty string.
    const auto str = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
    ParsedUrl url;
    url.text = owned;
    url.scheme = ascii_lower(str(g_uri_get_scheme(uri.get())));
    url.host = ascii_lower(str(g_uri_get_host(uri.get())));
    url.port = g_uri_get_port(uri.get());
    url.path = str(g_uri_get_path(uri.get()));
    url.query = str(g_uri_get_query(uri.get()));
    url.fragment = str(g_uri_get_fragment(uri.get()));
    return url;
}

}  // namespace zarn
