#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "src/shell_commands/decode_in_place.hpp"

namespace {

struct InPlaceCase {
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
    testing::Values(InPlaceCase{"", 8}, InPlaceCase{"Zm9v", 4}, InPlaceCase{"Zm9vYg==", 4},
                    InPlaceCase{"Zm9vYmE=", 4}, InPlaceCase{forty, 8}, InPlaceCase{forty, 4},
                    InPlaceCase{forty, 1 << 20}, InPlaceCase{encoded(31), 8}, InPlaceCase{encoded(32), 8},
                    InPlaceCase{encoded(1000), 12},
                    // Faults in a later chunk, after earlier chunks were decoded in place.
                    InPlaceCase{forty.substr(0, 20) + "\n" + forty.substr(21), 8},
                    InPlaceCase{forty.substr(0, 36) + "-" + forty.substr(37), 8},
                    InPlaceCase{forty.substr(0, 38), 8},  // unpadded tail: "Invalid padding"
                    InPlaceCase{forty.substr(0, 37), 8},  // a lone symbol: "Invalid input length: 37"
                    InPlaceCase{forty.substr(0, 36) + "QR==", 8},  // non-zero trailing bits
                    // Padding before the end, inside a chunk that is not the last one.
                    InPlaceCase{"Zm8=" + forty, 8},
                    InPlaceCase{forty.substr(0, 16) + "Zg==" + forty.substr(20), 8},
                    InPlaceCase{"Zm9vYg==Zg==", 8}));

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
