#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn {

/// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD (one replacement per
/// maximal ill-formed subpart, as the WHATWG decoder does).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

/// Percent-decodes `text` ("%41" becomes "A"; a "%" not followed by two hex digits stays as
/// it is), then repairs the result with `utf8_lossy`.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

/// True when every character is in 0x20..0x7E, or is a tab when `tab` is `AllowTab::yes`.
enum class AllowTab { no, yes };
[[nodiscard]] bool is_visible_ascii(std::string_view text, AllowTab tab = AllowTab::no) noexcept;

/// A decimal unsigned 32-bit number: an optional leading "+", then one or more digits, and
/// nothing else. Values beyond 4294967295, signs other than "+" and a lone "+" are refused.
[[nodiscard]] std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) noexcept;

/// The parts of an absolute URL that the shell looks at. Scheme and host are ASCII lower case.
struct ParsedUrl {
    std::string text;    ///< the text that was parsed
    std::string scheme;  ///< without ":"
    std::string host;    ///< empty when the URL has none
    int port = -1;       ///< -1 when the URL names no port
    std::string path;
    std::string query;     ///< without "?"
    std::string fragment;  ///< without "#"
};

/// Parses an absolute URL as leniently as the engine loads one (GUri, relaxed): a lone "%",
/// a bad or a NUL escape and an unfinished UTF-8 escape are kept as they are, surrounding
/// whitespace is dropped, and nothing but the host is decoded. Every URL the engine hands
/// over (navigation targets, Origin headers, document URLs) parses, with its host. Fails for
/// text without a scheme ("null", relative references) and for text no URL parser reads
/// (an unclosed IPv6 literal, a port out of range).
[[nodiscard]] Result<ParsedUrl> parse_absolute_url(std::string_view text);

/// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21), or -1.
[[nodiscard]] int default_port(std::string_view scheme) noexcept;

/// ASCII lower case of `text`.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace zarn
