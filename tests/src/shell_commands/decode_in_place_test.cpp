#include "src/shell_commands/decode_in_place.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "tests/support/row_name.hpp"

namespace {

struct InPlaceCase {
    const char* name;
    std::string text;
    std::size_t chunk;
};

class DecodeInPlace : public testing::TestWithParam<InPlaceCase> {};

// Whatever the chunk size, the answer is the whole-text decoder's: the same bytes, or the
// same error text with offsets counted from the start of the whole text.
TEST_P(DecodeInPlace, AgreesWithTheWholeTextDecoder) {
    const auto& c = GetParam();
    const auto expected = zarn::decode_base64(c.text);
    std::string buffer = c.text;
    const auto got =
        zarn::shell::decode_base64_in_place(std::span<char>(buffer.data(), buffer.size()), c.chunk);
    ASSERT_EQ(got.has_value(), expected.has_value()) << c.text;
    if (expected) {
        ASSERT_EQ(*got, expected->size());
        EXPECT_EQ(std::string(buffer.data(), *got), std::string(expected->begin(), expected->end()));
    } else {
        EXPECT_EQ(got.error().message, expected.error().message);
        EXPECT_EQ(buffer, c.text) << "the text is restored after a failure";
    }
}

std::string encoded(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return zarn::encode_base64(bytes);
}

// 30 bytes encode to 40 symbols: five chunks of 8, the last one full.
const std::string forty = encoded(30);

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeInPlace,
    testing::Values(
        InPlaceCase{"empty", "", 8}, InPlaceCase{"one_quantum", "Zm9v", 4},
        InPlaceCase{"two_pads", "Zm9vYg==", 4}, InPlaceCase{"one_pad", "Zm9vYmE=", 4},
        InPlaceCase{"forty_in_chunks_of_8", forty, 8}, InPlaceCase{"forty_in_chunks_of_4", forty, 4},
        InPlaceCase{"forty_in_one_chunk", forty, 1 << 20}, InPlaceCase{"encoded_31_bytes", encoded(31), 8},
        InPlaceCase{"encoded_32_bytes", encoded(32), 8},
        InPlaceCase{"encoded_1000_bytes_in_chunks_of_12", encoded(1000), 12},
        // Faults in a later chunk, after earlier chunks were decoded in place.
        InPlaceCase{"newline_in_a_later_chunk", forty.substr(0, 20) + "\n" + forty.substr(21), 8},
        InPlaceCase{"minus_in_a_later_chunk", forty.substr(0, 36) + "-" + forty.substr(37), 8},
        InPlaceCase{"unpadded_tail", forty.substr(0, 38), 8},  // unpadded tail: "Invalid padding"
        InPlaceCase{"lone_symbol", forty.substr(0, 37), 8},    // a lone symbol: "Invalid input length: 37"
        InPlaceCase{"non_zero_trailing_bits", forty.substr(0, 36) + "QR==", 8},  // non-zero trailing bits
        // Padding before the end, inside a chunk that is not the last one.
        InPlaceCase{"padding_in_the_first_chunk", "Zm8=" + forty, 8},
        InPlaceCase{"padding_in_a_middle_chunk", forty.substr(0, 16) + "Zg==" + forty.substr(20), 8},
        InPlaceCase{"padding_twice", "Zm9vYg==Zg==", 8}),
    zarn::test::NameField{});

TEST(DecodeInPlaceChunk, MustBeAPositiveMultipleOfFour) {
    std::string text = "Zm9v";
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        const auto got =
            zarn::shell::decode_base64_in_place(std::span<char>(text.data(), text.size()), chunk);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, "Base64 chunk size must be a positive multiple of 4");
    }
}

}  // namespace
