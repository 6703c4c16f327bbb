#pragma once

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn {

/// Parses one JSON text fed in pieces, with the same limits and messages as `parse_json`.
class JsonStreamParser {
public:
    JsonStreamParser();
    /// Feeds the next piece; fails at the first syntax error.
    [[nodiscard]] Result<void> write(std::string_view piece);
    /// Ends the text and returns its value; fails when the text is incomplete.
    [[nodiscard]] Result<boost::json::value> finish();
    /// Bytes fed so far.
    [[nodiscard]] std::size_t size() const noexcept { return m_offset; }

private:
    boost::json::stream_parser m_parser;
    std::size_t m_offset = 0;
};

/// Parses one JSON text (Boost.JSON, nesting up to 256 levels). The error is the parser's
/// message with the byte offset where it stopped, e.g. "syntax error at offset 3".
[[nodiscard]] Result<boost::json::value> parse_json(std::string_view text);

/// What a JSON value is, for decoder messages: `string "abc"`, `integer 7`, `floating point 1.5`,
/// `boolean true`, `null`, `array`, `object`. Long strings are cut after 64 bytes.
[[nodiscard]] std::string describe_json_value(const boost::json::value& value);

/// The decoder's message for a value of the wrong type:
/// "invalid type: <describe_json_value>, expected <expected>".
[[nodiscard]] std::string json_type_mismatch(const boost::json::value& got, std::string_view expected);

/// Compact JSON text of `value`.
[[nodiscard]] std::string to_json(const boost::json::value& value);

/// Pretty-printed JSON text: two-space indentation, `"key": value`, a newline after each
/// member; empty arrays and objects print as [] and {}.
[[nodiscard]] std::string pretty_json(const boost::json::value& value);

/// A JSON string literal (with quotes) for `text`, which must be UTF-8.
[[nodiscard]] std::string json_quote(std::string_view text);

}  // namespace zarn
