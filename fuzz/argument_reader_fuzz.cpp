// The command argument reader: for any body and key, every read gives a value or an error in
// the reader's one form, "invalid args `<key>` for command `<handler>`: <reason>", and a value
// that comes back is the member that was there.
//
// Input: a byte choosing the body kind (even: JSON text, odd: raw bytes), the key up to the
// first newline, then the body.
#include <boost/json/serialize.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_util.hpp"
#include "bridge/args.hpp"
#include "fuzz/check.hpp"

namespace {

// Used both to build the reader and to build the expected error prefix, so the two agree on the
// command name.
constexpr std::string_view k_handler = "fuzz_command";

std::string expected_prefix(std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(k_handler) + "`: ";
}

// Equality that counts two NaNs as the same read: Boost.JSON turns number texts such as "0e400"
// into NaN, and the reader hands such a value over unchanged.
template <class T>
bool same_read(const T& a, const T& b) {
    // A plain == would report a false mismatch for a double member read as NaN, since NaN is
    // unequal even to itself.
    if constexpr (std::is_same_v<T, double>) {
        return a == b || (std::isnan(a) && std::isnan(b));
    } else if constexpr (std::is_same_v<T, boost::json::value> || std::is_same_v<T, boost::json::object> ||
                         std::is_same_v<T, boost::json::array>) {
        // A NaN nested inside a JSON value would defeat ==, so both sides are compared as text.
        // Member order counts too, which holds here because both reads come from the same member.
        return boost::json::serialize(a) == boost::json::serialize(b);
    } else {
        return a == b;
    }
}

// Accepts any successful read. For an error, the message must be longer than the prefix, so
// "invalid args `a` for command `fuzz_command`: " with nothing after it fails.
template <class T>
void check_error(const zarn::Result<T>& result, std::string_view key) {
    if (!result) {
        const std::string prefix = expected_prefix(key);
        ZARN_FUZZ_CHECK(
            result.error().message.starts_with(prefix) && result.error().message.size() > prefix.size(),
            "an argument error names the key, the command and a reason");
    }
}

// Reads the key as T in both ways and compares the outcomes. Which types a member converts to is
// not judged here, only that the two reads are consistent.
template <class T>
void read_both(const zarn::bridge::ArgumentReader& reader, std::string_view key,
               const boost::json::value* member) {
    const auto required = reader.required<T>(key);
    check_error(required, key);
    const auto optional = reader.optional<T>(key);
    check_error(optional, key);
    // Absent and null members are left out because an optional read may come back empty for them
    // while the required one behaves differently. An empty key is left out because a required read
    // must refuse it.
    if (optional && !key.empty() && member != nullptr && !member->is_null()) {
        ZARN_FUZZ_CHECK(optional->has_value() == required.has_value(),
                        "a present member reads the same way whether optional or required");
    }
    if (optional && optional->has_value() && required) {
        ZARN_FUZZ_CHECK(same_read(**optional, *required), "optional and required reads agree");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool raw = (data[0] & 1) != 0;
    const std::string_view input = zarn::fuzz::as_text(data + 1, size - 1);
    const std::size_t newline = input.find('\n');
    const std::string_view key = input.substr(0, newline);
    const std::string_view text =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    zarn::bridge::Body body = zarn::bridge::Bytes(text.begin(), text.end());
    if (!raw) {
        auto json = zarn::parse_json(text);
        if (!json) {
            return 0;
        }
        body = std::move(*json);
    }
    const zarn::bridge::ArgumentReader reader(k_handler, body);
    const boost::json::value* member = nullptr;
    if (const auto* json = std::get_if<boost::json::value>(&body); json != nullptr && json->is_object()) {
        member = json->get_object().if_contains(boost::json::string_view(key.data(), key.size()));
    }

    read_both<bool>(reader, key, member);
    read_both<std::string>(reader, key, member);
    read_both<std::int32_t>(reader, key, member);
    read_both<std::int64_t>(reader, key, member);
    read_both<std::uint32_t>(reader, key, member);
    read_both<std::uint64_t>(reader, key, member);
    read_both<double>(reader, key, member);
    read_both<boost::json::value>(reader, key, member);
    read_both<boost::json::object>(reader, key, member);
    read_both<boost::json::array>(reader, key, member);
    read_both<std::vector<std::string>>(reader, key, member);

    const auto value = reader.required<boost::json::value>(key);
    check_error(value, key);
    ZARN_FUZZ_CHECK(value.has_value() == (member != nullptr && !key.empty()),
                    "a required member is found exactly when it is there");
    if (value) {
        // Compared as text: Boost.JSON reads a number such as 0e400 as NaN, which equals nothing.
        ZARN_FUZZ_CHECK(boost::json::serialize(*value) == boost::json::serialize(*member),
                        "the member found is the body's own");
    }
    const auto view = reader.required_string_view(key);
    check_error(view, key);
    if (view) {
        ZARN_FUZZ_CHECK(member->is_string() && *view == std::string_view(member->get_string()),
                        "a string read is the member's text");
    }
    const auto channel = reader.required_channel_id(key);
    check_error(channel, key);
    if (channel) {
        const std::string_view channel_text(member->get_string());
        ZARN_FUZZ_CHECK(channel_text.starts_with("__CHANNEL__:") &&
                            zarn::parse_decimal_u32(channel_text.substr(12)) == *channel,
                        "a channel id is the number after the channel prefix");
    }
    if (raw) {
        ZARN_FUZZ_CHECK(reader.raw_body() != nullptr && reader.raw_body()->size() == text.size(),
                        "a byte body is handed over whole");
    }
    return 0;
}
