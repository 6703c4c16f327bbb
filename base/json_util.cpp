/*
 * Parses JSON text into Boost.JSON values and writes values back as compact, indented or
 * descriptive text. `parse_json` is one `write` followed by `finish` on a `JsonStreamParser`, so
 * whole texts and texts fed in pieces share one depth limit and error format. `m_offset` carries
 * the byte count from one `write` to the next, which makes error offsets relative to the whole
 * text.
 */
#include "base/json_util.hpp"

#include <fmt/format.h>

#include <boost/json/error.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace zarn {
namespace {

// Appends at the current end of `out`: the caller has already written the indentation or key, so
// the opening bracket stays on that line. At depth 1, members get four spaces and the closing
// bracket two.
void pretty_into(std::string& out, const boost::json::value& value, std::size_t depth) {
    const std::string indent((depth + 1) * 2, ' ');
    const std::string closing(depth * 2, ' ');
    if (value.is_object()) {
        const auto& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& member : object) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            out += indent;
            // Keys are held unescaped, so serializing them as a JSON string adds the quotes and
            // escapes.
            out += boost::json::serialize(boost::json::string_view(member.key()));
            out += ": ";
            pretty_into(out, member.value(), depth + 1);
        }
        out += "\n" + closing + "}";
        return;
    }
    if (value.is_array()) {
        const auto& array = value.get_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : array) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            out += indent;
            pretty_into(out, element, depth + 1);
        }
        out += "\n" + closing + "]";
        return;
    }
    out += boost::json::serialize(value);
}

}  // namespace

namespace {

boost::json::parse_options parse_limits() {
    boost::json::parse_options options;
    options.max_depth = 256;
    return options;
}

}  // namespace

JsonStreamParser::JsonStreamParser() : m_parser({}, parse_limits()) {}

Result<void> JsonStreamParser::write(std::string_view piece) {
    boost::system::error_code ec;
    // `write_some` stops at the end of the value instead of failing on extra input, so the
    // consumed count must be compared with the piece size below.
    const std::size_t consumed = m_parser.write_some(piece.data(), piece.size(), ec);
    if (ec) {
        return fail(fmt::format("{} at offset {}", ec.message(), m_offset + consumed));
    }
    // Advanced before the check so that the message points at the first byte left over: "{} x"
    // consumes three bytes and reports offset 3.
    m_offset += consumed;
    if (consumed < piece.size()) {
        // The value ended before the piece did: what follows is not allowed.
        return fail(fmt::format("{} at offset {}",
                                boost::system::error_code(boost::json::error::extra_data).message(),
                                m_offset));
    }
    return {};
}

Result<boost::json::value> JsonStreamParser::finish() {
    boost::system::error_code ec;
    // Only this call tells the parser that no more input follows. A top-level number such as "12"
    // could otherwise still gain digits.
    m_parser.finish(ec);
    if (ec) {
        return fail(fmt::format("{} at offset {}", ec.message(), m_offset));
    }
    return m_parser.release();
}

Result<boost::json::value> parse_json(std::string_view text) {
    JsonStreamParser parser;
    ZARN_TRY(parser.write(text));
    return parser.finish();
}

std::string describe_json_value(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return value.get_bool() ? "boolean true" : "boolean false";
        case boost::json::kind::int64:
            return fmt::format("integer {}", value.get_int64());
        case boost::json::kind::uint64:
            return fmt::format("integer {}", value.get_uint64());
        case boost::json::kind::double_:
            return fmt::format("floating point {}", value.get_double());
        case boost::json::kind::string: {
            const auto& s = value.get_string();
            if (s.size() <= 64) {
                return "string " + boost::json::serialize(value);
            }
            // Cut at a character boundary so the description stays valid UTF-8.
            std::size_t cut = 64;
            // `s[cut]` is the first byte dropped. While it is a continuation byte, the cut would
            // split a character, so it moves back: for a three-byte character at 63..65, `cut`
            // goes from 64 to 63 and the character is left out whole.
            while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            const boost::json::value head(boost::json::string_view(s.data(), cut));
            std::string quoted = boost::json::serialize(head);
            // Inserted before the closing quote, which is the last character of a serialized
            // string.
            quoted.insert(quoted.size() - 1, "...");
            return "string " + quoted;
        }
        case boost::json::kind::array:
            return "array";
        case boost::json::kind::object:
            return "object";
    }
    return "value";
}

std::string json_type_mismatch(const boost::json::value& got, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(got), expected);
}

std::string to_json(const boost::json::value& value) {
    return boost::json::serialize(value);
}

std::string pretty_json(const boost::json::value& value) {
    std::string out;
    pretty_into(out, value, 0);
    return out;
}

std::string json_quote(std::string_view text) {
    return boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

}  // namespace zarn
