#include "window_state/record.hpp"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "base/json_util.hpp"

namespace zarn::window_state {

bool is_default(const WindowRecord& record) {
    return record == WindowRecord{};
}

namespace {

// The ten fields in file order, each with a pointer to its member.
using Member =
    std::variant<std::uint32_t WindowRecord::*, std::int32_t WindowRecord::*, bool WindowRecord::*>;

// Ties a JSON key to the member it fills; the variant's alternative also fixes the accepted JSON
// type.
struct Field {
    std::string_view name;
    Member member;
};

// The position here is also the index into `m_seen`, and the order is the output order. Each entry
// is required when reading, so adding one makes files written without it fail to parse.
constexpr std::array<Field, 10> fields{{
    {"width", &WindowRecord::width},
    {"height", &WindowRecord::height},
    {"x", &WindowRecord::x},
    {"y", &WindowRecord::y},
    {"prev_x", &WindowRecord::prev_x},
    {"prev_y", &WindowRecord::prev_y},
    {"maximized", &WindowRecord::maximized},
    {"visible", &WindowRecord::visible},
    {"decorated", &WindowRecord::decorated},
    {"fullscreen", &WindowRecord::fullscreen},
}};

// An empty result marks an unknown key, whose value the handler skips.
std::optional<std::size_t> field_index(std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

// A SAX handler for boost::json::basic_parser that builds the state map straight from the
// token stream. Going through the parser's events rather than a parsed value is what lets
// it see a repeated key: the value-building parser silently keeps the last one.
//
// Depth 1 is the outer object (labels), depth 2 a record (fields); anything deeper is the
// value of an unknown key and is skipped.
class StateHandler {
public:
    // `basic_parser` requires these four limits from its handler; the largest `size_t` means no
    // limit in practice.
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    StateMap state;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }

    bool on_object_begin(boost::json::error_code& ec) {
        ++m_depth;
        if (m_depth == 1) {
            return true;
        }
        if (m_depth == 2) {
            // Both are reset for each record, so fields seen in the previous window cannot count
            // for this one.
            m_record = WindowRecord{};
            m_seen = {};
            return true;
        }
        // An object as the value of a known field is a wrong type.
        return m_depth > 3 || !known_value_expected() || refuse(ec);
    }

    bool on_object_end(std::size_t, boost::json::error_code& ec) {
        --m_depth;
        if (m_depth == 1) {
            // All ten fields must have been seen before the record is stored; a partial record
            // refuses the whole text.
            for (const bool seen : m_seen) {
                if (!seen) {
                    return refuse(ec);
                }
            }
            state.emplace(m_label, m_record);
        }
        m_current.reset();
        return true;
    }

    // Refused as the whole document, as a record and as the value of a known field. It is allowed
    // as the value of an unknown key or deeper inside one.
    bool on_array_begin(boost::json::error_code& ec) {
        ++m_depth;
        return m_depth > 2 && (m_depth > 3 || !known_value_expected()) ? true : refuse(ec);
    }

    bool on_array_end(std::size_t, boost::json::error_code&) {
        --m_depth;
        if (m_depth == 2) {
            m_current.reset();
        }
        return true;
    }

    // The parser may deliver a key in pieces; they collect in `m_key` until `on_key` brings the
    // last one. Keys inside skipped values are not kept.
    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        if (m_depth <= 2) {
            m_key.append(part.data(), part.size());
        }
        return true;
    }

    bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code& ec) {
        if (m_depth > 2) {
            return true;
        }
        m_key.append(part.data(), part.size());
        std::string key = std::move(m_key);
        // A moved-from string has an unspecified value, so it is cleared before the next key.
        m_key.clear();
        if (m_depth == 1) {
            // A record is stored when its object ends, before the next label can arrive, so a
            // repeated label is found here.
            if (state.contains(key)) {
                return refuse(ec);
            }
            m_label = std::move(key);
            return true;
        }
        // An unknown key leaves this empty, which is what lets its value pass. Repeats of unknown
        // keys are not refused.
        m_current = field_index(key);
        if (m_current) {
            if (m_seen[*m_current]) {
                return refuse(ec);
            }
            m_seen[*m_current] = true;
        }
        return true;
    }

    bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, boost::json::error_code& ec) { return scalar(ec); }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }

    bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code& ec) {
        return integer(value, ec);
    }

    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec) {
        // basic_parser reports a value here only when it is above INT64_MAX: too large
        // for any field.
        static_cast<void>(value);
        return scalar(ec);
    }

    bool on_double(double, boost::json::string_view, boost::json::error_code& ec) { return scalar(ec); }

    bool on_bool(bool value, boost::json::error_code& ec) {
        if (!at_known_field()) {
            return scalar(ec);
        }
        // Null when the known field is numeric, so "width": true is refused.
        auto* member = std::get_if<bool WindowRecord::*>(&fields[*m_current].member);
        if (member == nullptr) {
            return refuse(ec);
        }
        m_record.*(*member) = value;
        m_current.reset();
        return true;
    }

    bool on_null(boost::json::error_code& ec) { return scalar(ec); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    // Depth 3 because the begin handlers have already counted the object or array being opened.
    bool known_value_expected() const { return m_depth == 3 && m_current.has_value(); }
    bool at_known_field() const { return m_depth == 2 && m_current.has_value(); }

    // Any scalar: allowed only as the value of an unknown key or inside one.
    bool scalar(boost::json::error_code& ec) {
        // Below depth 2 a scalar stands where the outer object or a record belongs, as in {"main":
        // 5}. At a known field it has a type that the field does not take.
        if (m_depth < 2 || at_known_field()) {
            return refuse(ec);
        }
        return true;
    }

    // The range is checked before the cast, which would otherwise wrap: -1 for `width` would
    // become 4294967295. A boolean field takes no number, so "visible": 1 is refused.
    bool integer(std::int64_t value, boost::json::error_code& ec) {
        if (!at_known_field()) {
            return scalar(ec);
        }
        const Member& member = fields[*m_current].member;
        if (auto* u = std::get_if<std::uint32_t WindowRecord::*>(&member)) {
            if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
                return refuse(ec);
            }
            m_record.*(*u) = static_cast<std::uint32_t>(value);
        } else if (auto* i = std::get_if<std::int32_t WindowRecord::*>(&member)) {
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()) {
                return refuse(ec);
            }
            m_record.*(*i) = static_cast<std::int32_t>(value);
        } else {
            return refuse(ec);
        }
        m_current.reset();
        return true;
    }

    // The parser stops on false and needs an error code with it. Which code hardly matters, as
    // `parse_state` replaces it with its own message.
    static bool refuse(boost::json::error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }

    // Number of objects and arrays now open; raised before and lowered before the tests in the
    // begin and end handlers.
    int m_depth = 0;
    std::string m_key;
    std::string m_label;
    WindowRecord m_record;
    // Indexed like `fields`; finds both repeated and missing fields.
    std::array<bool, fields.size()> m_seen{};
    std::optional<std::size_t> m_current;  // the known field whose value comes next
};

// JSON's four white-space characters; anything else after the object is trailing garbage.
bool only_white_space(std::string_view rest) {
    return rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<StateMap> parse_state(std::string_view text) {
    boost::json::basic_parser<StateHandler> parser(boost::json::parse_options{});
    boost::json::error_code ec;
    // `false` says that no more input follows, so a text that breaks off is an error. The parser
    // may stop at the end of the object, which is why the rest is checked separately.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || !parser.done() || !only_white_space(text.substr(used))) {
        return fail("the window-state file is not valid");
    }
    return std::move(parser.handler().state);
}

std::string serialize_state(const StateMap& state) {
    // An object keeps its members in insertion order: labels sorted, fields in table order.
    boost::json::object out;
    for (const auto& [label, record] : state) {
        boost::json::object members;
        for (const Field& field : fields) {
            std::visit([&](auto member) { members[field.name] = record.*member; }, field.member);
        }
        out[label] = std::move(members);
    }
    return pretty_json(out);
}

}  // namespace zarn::window_state
