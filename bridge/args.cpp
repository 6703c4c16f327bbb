/*
 * Turns members of a request body into typed handler parameters and words the errors when they do
 * not fit. The decoders check the JSON kind and describe only the mismatch, while ArgumentReader
 * finds the member and adds the key and command name to the message. The reader's templates choose
 * a decoder by passing a null pointer of the wanted type, so that parameter is a tag and must
 * never be dereferenced.
 */
#include "bridge/args.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/json_util.hpp"
#include "bridge/names.hpp"

namespace zarn::bridge {
namespace {

// Boost.JSON stores an integer as either int64 or uint64, so both kinds are range-checked against
// T. A double is a type mismatch even when it is whole, such as 1.0. For u32, 4294967295 passes
// and 4294967296 gives "invalid value: integer 4294967296, expected u32".
template <class T>
Result<T> decode_integer(const boost::json::value& value, std::string_view name) {
    if (value.is_int64()) {
        const std::int64_t v = value.get_int64();
        if constexpr (std::is_signed_v<T>) {
            if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
                return static_cast<T>(v);
            }
        } else {
            // The sign is tested before the cast: -1 would turn into 18446744073709551615, which
            // fits a u64 and would be accepted.
            if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) {
                return static_cast<T>(v);
            }
        }
        return fail(fmt::format("invalid value: integer {}, expected {}", v, name));
    }
    if (value.is_uint64()) {
        const std::uint64_t v = value.get_uint64();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(v);
        }
        return fail(fmt::format("invalid value: integer {}, expected {}", v, name));
    }
    return fail(json_type_mismatch(value, name));
}

}  // namespace

Result<bool> decode_json(const boost::json::value& value, bool*) {
    if (!value.is_bool()) {
        return fail(json_type_mismatch(value, "a boolean"));
    }
    return value.get_bool();
}

Result<std::string> decode_json(const boost::json::value& value, std::string*) {
    if (!value.is_string()) {
        return fail(json_type_mismatch(value, "a string"));
    }
    return std::string(value.get_string());
}

Result<std::int32_t> decode_json(const boost::json::value& value, std::int32_t*) {
    return decode_integer<std::int32_t>(value, "i32");
}
Result<std::int64_t> decode_json(const boost::json::value& value, std::int64_t*) {
    return decode_integer<std::int64_t>(value, "i64");
}
Result<std::uint32_t> decode_json(const boost::json::value& value, std::uint32_t*) {
    return decode_integer<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> decode_json(const boost::json::value& value, std::uint64_t*) {
    return decode_integer<std::uint64_t>(value, "u64");
}

// Integers are accepted too, so a page may send 3 for 3.0. Beyond 2^53 in magnitude the conversion
// may round.
Result<double> decode_json(const boost::json::value& value, double*) {
    if (value.is_double()) {
        return value.get_double();
    }
    if (value.is_int64()) {
        return static_cast<double>(value.get_int64());
    }
    if (value.is_uint64()) {
        return static_cast<double>(value.get_uint64());
    }
    return fail(json_type_mismatch(value, "f64"));
}

// Accepts every value, including null, so a required parameter of this type fails only when its
// key cannot be read.
Result<boost::json::value> decode_json(const boost::json::value& value, boost::json::value*) {
    return value;
}

Result<boost::json::object> decode_json(const boost::json::value& value, boost::json::object*) {
    if (!value.is_object()) {
        return fail(json_type_mismatch(value, "a map"));
    }
    return value.get_object();
}

Result<boost::json::array> decode_json(const boost::json::value& value, boost::json::array*) {
    if (!value.is_array()) {
        return fail(json_type_mismatch(value, "a sequence"));
    }
    return value.get_array();
}

// The first element that is not a string fails the whole list, and the message names that
// element's type. An empty array gives an empty vector.
Result<std::vector<std::string>> decode_json(const boost::json::value& value, std::vector<std::string>*) {
    if (!value.is_array()) {
        return fail(json_type_mismatch(value, "a sequence of strings"));
    }
    std::vector<std::string> out;
    out.reserve(value.get_array().size());
    for (const auto& element : value.get_array()) {
        if (!element.is_string()) {
            return fail(json_type_mismatch(element, "a string"));
        }
        out.emplace_back(element.get_string());
    }
    return out;
}

// "__CHANNEL__:7" gives 7. A wrong prefix and an unreadable number share one error that quotes the
// text.
Result<std::uint32_t> decode_channel_id(const boost::json::value& value) {
    if (value.is_string()) {
        const std::string_view text(value.get_string());
        if (text.starts_with(names::k_channel_prefix)) {
            if (const auto id = parse_decimal_u32(text.substr(names::k_channel_prefix.size()))) {
                return *id;
            }
        }
        return fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text,
                                names::k_channel_prefix));
    }
    // A value that is not a string is quoted as its JSON text.
    return fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                            to_json(value), names::k_channel_prefix));
}

// Decoder messages know neither key nor command, so each failing read passes through here once to
// gain both.
Error ArgumentReader::wrap(std::string_view key, std::string_view reason) const {
    return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, m_handler, reason)};
}

// The result points into the request body and is valid only while that body lives and is
// unchanged. An empty key is reported first, before the kind of body is looked at.
Result<const boost::json::value*> ArgumentReader::lookup(std::string_view key, Need need) const {
    if (key.empty() && need == Need::required) {
        return std::unexpected(wrap(
            key,
            fmt::format("command {} has an argument with no name with a non-optional value", m_handler)));
    }
    // A bytes payload has no named members, so even an optional read fails here instead of
    // counting as absent.
    if (std::holds_alternative<Bytes>(m_body)) {
        return std::unexpected(wrap(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             m_handler, key)));
    }
    const auto& json = std::get<boost::json::value>(m_body);
    const boost::json::value* member = nullptr;
    // A JSON body that is not an object counts as having no members: optional reads see an absent
    // key and required ones report it missing.
    if (const auto* object = json.if_object()) {
        member = object->if_contains(boost::json::string_view(key.data(), key.size()));
    }
    // Only absence is tested. A member that is present but null is passed on, and most decoders
    // then refuse it as a type mismatch.
    if (member == nullptr && need == Need::required) {
        return std::unexpected(wrap(key, fmt::format("command {} missing required key {}", m_handler, key)));
    }
    return member;
}

// The view refers to the string inside the request body, so a handler that keeps the text beyond
// the request must copy it.
Result<std::string_view> ArgumentReader::required_string_view(std::string_view key) const {
    auto value = ZARN_TRY(lookup(key, Need::required));
    if (!value->is_string()) {
        return std::unexpected(wrap(key, json_type_mismatch(*value, "a string")));
    }
    const auto& s = value->get_string();
    return std::string_view(s.data(), s.size());
}

Result<std::uint32_t> ArgumentReader::required_channel_id(std::string_view key) const {
    auto value = ZARN_TRY(lookup(key, Need::required));
    auto id = decode_channel_id(*value);
    if (!id) {
        return std::unexpected(wrap(key, id.error().message));
    }
    return *id;
}

}  // namespace zarn::bridge
