#include "base/base64.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/row_name.hpp"

namespace {

struct DecodeCase {
    const char* name;
    std::string input;
    bool ok;
    std::string expected;  // decoded bytes when ok, else the exact error text
};

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class DecodeBase64 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBase64, GivesBytesOrTheExactText) {
    const DecodeCase& c = GetParam();
    const auto result = zarn::decode_base64(c.input);
    if (c.ok) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(bytes_text(*result), c.expected);
    } else {
        ASSERT_FALSE(result.has_value()) << "decoded to " << bytes_text(*result);
        EXPECT_EQ(result.error().message, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeBase64,
    testing::Values(
        DecodeCase{"empty", "", true, ""}, DecodeCase{"one_byte", "QQ==", true, "A"},
        DecodeCase{"two_bytes", "QUI=", true, "AB"}, DecodeCase{"three_bytes", "QUJD", true, "ABC"},
        DecodeCase{"long", "SGVsbG8sIFdvcmxkIQ==", true, "Hello, World!"},
        DecodeCase{"every_symbol", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true,
                   std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51"
                               "\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a"
                               "\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                               48)},
        // Unpadded tails of two or three symbols are refused.
        DecodeCase{"unpadded_two", "QQ", false, "Invalid padding"},
        DecodeCase{"unpadded_three", "QUI", false, "Invalid padding"},
        DecodeCase{"unpadded_after_group", "QUJDQQ", false, "Invalid padding"},
        // Open corner, chosen: padding that is short, excess or after a complete group is
        // "Invalid padding" too.
        DecodeCase{"short_padding", "QQ=", false, "Invalid padding"},
        DecodeCase{"excess_padding", "QQ===", false, "Invalid padding"},
        DecodeCase{"three_symbols_two_pads", "QUI==", false, "Invalid padding"},
        DecodeCase{"pad_after_full_group", "QUJD=", false, "Invalid padding"},
        DecodeCase{"pad_group_alone", "====", false, "Invalid padding"},
        DecodeCase{"full_pad_group_after_data", "QUJD====", false, "Invalid padding"},
        // A last group of one symbol: without padding the length text, with padding
        // (open corner, chosen) the padding text.
        DecodeCase{"single_symbol", "Q", false, "Invalid input length: 1"},
        DecodeCase{"single_symbol_after_group", "QUJDQ", false, "Invalid input length: 5"},
        DecodeCase{"single_symbol_padded", "Q===", false, "Invalid padding"},
        DecodeCase{"single_symbol_one_pad", "Q=", false, "Invalid padding"},
        // Bytes outside the alphabet, at their offset.
        DecodeCase{"space", "QU JD", false, "Invalid symbol 32, offset 2."},
        DecodeCase{"line_feed", "QUJD\nQUJD", false, "Invalid symbol 10, offset 4."},
        DecodeCase{"carriage_return", "QUJD\r\n", false, "Invalid symbol 13, offset 4."},
        DecodeCase{"url_safe_minus", "-_-_", false, "Invalid symbol 45, offset 0."},
        DecodeCase{"url_safe_underscore", "QUJD__8=", false, "Invalid symbol 95, offset 4."},
        DecodeCase{"high_byte", "QUJ\xc3\xa9", false, "Invalid symbol 195, offset 3."},
        DecodeCase{"nul_byte", std::string("QQ\0=", 4), false, "Invalid symbol 0, offset 2."},
        // An "=" followed by a symbol: the first "=" of that run is the faulty byte (chosen).
        DecodeCase{"pad_then_symbol", "QQ=A", false, "Invalid symbol 61, offset 2."},
        DecodeCase{"padded_group_then_more", "QQ==QUJD", false, "Invalid symbol 61, offset 2."},
        DecodeCase{"pad_then_junk_then_symbol", "QQ=!Q", false, "Invalid symbol 61, offset 2."},
        DecodeCase{"pad_then_junk", "QQ=\n", false, "Invalid symbol 10, offset 3."},
        DecodeCase{"leading_pad", "=QUJ", false, "Invalid symbol 61, offset 0."},
        // The first fault by position wins.
        DecodeCase{"symbol_fault_before_length", "Q!QUJ", false, "Invalid symbol 33, offset 1."},
        // Unused low bits of the last symbol must be zero; padding is judged first (chosen).
        DecodeCase{"last_symbol_bits_two", "QR==", false, "Invalid last symbol 82, offset 1."},
        DecodeCase{"last_symbol_bits_three", "QUJ=", false, "Invalid last symbol 74, offset 2."},
        DecodeCase{"last_symbol_bits_later", "QUJDQR==", false, "Invalid last symbol 82, offset 5."},
        // Only the highest unused bit set: refused by the exact mask and by no narrower one.
        DecodeCase{"last_symbol_top_stray_bit_two", "QI==", false, "Invalid last symbol 73, offset 1."},
        DecodeCase{"last_symbol_top_stray_bit_three", "QUC=", false, "Invalid last symbol 67, offset 2."},
        DecodeCase{"bad_bits_and_no_padding", "QR", false, "Invalid padding"}),
    zarn::test::NameField{});

TEST(Base64, RoundTripsEveryLengthAgainstGLib) {
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 300; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        const std::string encoded = zarn::encode_base64(bytes);
        gchar* reference = g_base64_encode(bytes.data(), bytes.size());
        EXPECT_EQ(encoded, reference) << "length " << length;
        g_free(reference);
        const auto decoded = zarn::decode_base64(encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(*decoded, bytes) << "length " << length;
    }
}

TEST(Base64, FaultDeepInsideALongTextIsFoundAtItsOffset) {
    std::string text(4000, 'A');
    text[2345] = '*';
    const auto result = zarn::decode_base64(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Invalid symbol 42, offset 2345.");
}

}  // namespace
