// Strict Base64: any text either decodes to the bytes that encode back to exactly that text,
// or is refused with one of the decoder's texts, and a refusal that names an offset names one
// inside the input together with the byte found there. The fuzzer's bytes, taken as bytes, must
// also survive an encode and decode round trip. A small reference decoder says independently
// which texts are valid and what they decode to.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "fuzz/check.hpp"

namespace {

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Canonical padded Base64 only: length a multiple of four, "=" only as the last one or two
// bytes, and the unused low bits of the last symbol zero.
std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
        ++pad;
    }
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i + pad < text.size(); ++i) {
        const int value = symbol_value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1U << count) - 1;
        }
    }
    if (bits != 0) {
        return std::nullopt;
    }
    return out;
}

// "<prefix>{b}, offset {i}." with {b} and {i} decimal; the parsed pair, or none for another form.
std::optional<std::pair<std::size_t, std::size_t>> byte_and_offset(std::string_view message,
                                                                   std::string_view prefix) {
    if (!message.starts_with(prefix) || !message.ends_with(".")) {
        return std::nullopt;
    }
    std::string_view rest = message.substr(prefix.size(), message.size() - prefix.size() - 1);
    const std::size_t comma = rest.find(", offset ");
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    auto number = [](std::string_view digits) -> std::optional<std::size_t> {
        if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) {
            return std::nullopt;
        }
        std::size_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    };
    const auto byte = number(rest.substr(0, comma));
    const auto offset = number(rest.substr(comma + 9));
    if (!byte || !offset) {
        return std::nullopt;
    }
    return std::pair{*byte, *offset};
}

void check_refusal(std::string_view text, const std::string& message) {
    if (message == "Invalid padding" || message == "Invalid input length: " + std::to_string(text.size())) {
        return;
    }
    auto named = byte_and_offset(message, "Invalid symbol ");
    if (!named) {
        named = byte_and_offset(message, "Invalid last symbol ");
    }
    ZARN_FUZZ_CHECK(named.has_value(), "a refusal is one of the decoder's texts");
    const auto [byte, offset] = *named;
    ZARN_FUZZ_CHECK(offset < text.size(), "a refusal names an offset inside the input");
    ZARN_FUZZ_CHECK(static_cast<unsigned char>(text[offset]) == byte,
                    "a refusal names the byte found at its offset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zarn::fuzz::as_text(data, size);
    const auto expected = reference_decode(text);
    const auto decoded = zarn::decode_base64(text);
    if (decoded) {
        ZARN_FUZZ_CHECK(expected.has_value(), "only canonical padded Base64 decodes");
        ZARN_FUZZ_CHECK(*decoded == *expected, "decoded bytes match the reference decoding");
        ZARN_FUZZ_CHECK(zarn::encode_base64(*decoded) == text, "decoded bytes encode back to the text");
    } else {
        ZARN_FUZZ_CHECK(!expected.has_value(), "canonical padded Base64 is never refused");
        check_refusal(text, decoded.error().message);
    }

    const std::span<const std::uint8_t> bytes(data, size);
    const std::string encoded = zarn::encode_base64(bytes);
    ZARN_FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, "encoded length is four per started group");
    const auto round_trip = zarn::decode_base64(encoded);
    ZARN_FUZZ_CHECK(round_trip.has_value(), "encoded bytes decode");
    ZARN_FUZZ_CHECK(std::equal(round_trip->begin(), round_trip->end(), bytes.begin(), bytes.end()),
                    "encoded bytes decode back to themselves");
    return 0;
}
