#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/request.hpp"

namespace zarn::bridge {

/// Decoders from a JSON value to a handler's parameter type. On a mismatch the text is
/// "invalid type: <what came>, expected <what was expected>" (or "invalid value: ..." for a
/// number out of range). Types: bool, std::string, std::int32_t, std::int64_t,
/// std::uint32_t, std::uint64_t, double, boost::json::value, boost::json::object,
/// boost::json::array, std::vector<std::string>.
[[nodiscard]] Result<bool> decode_json(const boost::json::value& value, bool* /*tag*/);
[[nodiscard]] Result<std::string> decode_json(const boost::json::value& value, std::string* /*tag*/);
[[nodiscard]] Result<std::int32_t> decode_json(const boost::json::value& value, std::int32_t* /*tag*/);
[[nodiscard]] Result<std::int64_t> decode_json(const boost::json::value& value, std::int64_t* /*tag*/);
[[nodiscard]] Result<std::uint32_t> decode_json(const boost::json::value& value, std::uint32_t* /*tag*/);
[[nodiscard]] Result<std::uint64_t> decode_json(const boost::json::value& value, std::uint64_t* /*tag*/);
[[nodiscard]] Result<double> decode_json(const boost::json::value& value, double* /*tag*/);
[[nodiscard]] Result<boost::json::value> decode_json(const boost::json::value& value,
                                                     boost::json::value* /*tag*/);
[[nodiscard]] Result<boost::json::object> decode_json(const boost::json::value& value,
                                                      boost::json::object* /*tag*/);
[[nodiscard]] Result<boost::json::array> decode_json(const boost::json::value& value,
                                                     boost::json::array* /*tag*/);
[[nodiscard]] Result<std::vector<std::string>> decode_json(const boost::json::value& value,
                                                           std::vector<std::string>* /*tag*/);

/// The channel id in a channel argument "__CHANNEL__:<decimal u32>"; the error is
/// "invalid channel value `<value>`, expected a string in the `__CHANNEL__:ID` format".
[[nodiscard]] Result<std::uint32_t> decode_channel_id(const boost::json::value& value);

/// The one argument reader every command uses. Reads named members of the request body; each
/// error comes back as "invalid args `<key>` for command `<handler>`: <reason>", where the
/// reason is one of: "command <handler> missing required key <key>" (key absent or the body
/// not an object), "command <handler> expected a value for key <key> but the IPC call used a
/// bytes payload", "command <handler> has an argument with no name with a non-optional value"
/// (empty key), the decoder's message, or the channel-value text.
/// An optional parameter is absent when its key is missing or its value is null.
class ArgumentReader {
public:
    /// `handler` is the operation name of a service command, or the shell command's name.
    ArgumentReader(std::string_view handler, const Body& body) noexcept : m_handler(handler), m_body(body) {}

    template <class T>
    [[nodiscard]] Result<T> required(std::string_view key) const {
        auto value = ZARN_TRY(lookup(key, Need::required));
        auto decoded = decode_json(*value, static_cast<T*>(nullptr));
        if (!decoded) {
            return std::unexpected(wrap(key, decoded.error().message));
        }
        return decoded;
    }

    template <class T>
    [[nodiscard]] Result<std::optional<T>> optional(std::string_view key) const {
        auto value = ZARN_TRY(lookup(key, Need::optional));
        if (value == nullptr || value->is_null()) {
            return std::optional<T>();
        }
        auto decoded = decode_json(*value, static_cast<T*>(nullptr));
        if (!decoded) {
            return std::unexpected(wrap(key, decoded.error().message));
        }
        return std::optional<T>(std::move(*decoded));
    }

    /// A required string member, without copying.
    [[nodiscard]] Result<std::string_view> required_string_view(std::string_view key) const;

    /// A required channel argument's id.
    [[nodiscard]] Result<std::uint32_t> required_channel_id(std::string_view key) const;

    /// The whole raw body, for handlers that ask for the raw request; null for a JSON body.
    [[nodiscard]] const Bytes* raw_body() const noexcept { return std::get_if<Bytes>(&m_body); }

    [[nodiscard]] std::string_view handler() const noexcept { return m_handler; }

private:
    enum class Need { required, optional };
    // The member named `key`: null when absent (allowed only for optional reads).
    [[nodiscard]] Result<const boost::json::value*> lookup(std::string_view key, Need need) const;
    [[nodiscard]] Error wrap(std::string_view key, std::string_view reason) const;

    std::string m_handler;
    const Body& m_body;
};

}  // namespace zarn::bridge
