#pragma once

// Z85 decoding, which the shell never needs (it only encodes its invoke key): the tests use it
// to read back what the encoder wrote. The alphabet is written here from the ZeroMQ Z85
// definition on its own, so that an encoder with a wrong alphabet does not read back.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn::test {

/// The bytes of a Z85 text. Fails when the length is not a multiple of 5, when a character is
/// outside the alphabet (the error names it and its offset) or when a group exceeds 32 bits.
[[nodiscard]] inline Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
    constexpr std::string_view alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyz"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        ".-:+=^!/*?&<>()[]{}@%$#";
    if (text.size() % 5 != 0) {
        return fail(fmt::format("Z85 text length {} is not a multiple of 5", text.size()));
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 5) {
        std::uint64_t value = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            const auto c = static_cast<unsigned char>(text[i + j]);
            const std::size_t digit = alphabet.find(static_cast<char>(c));
            if (digit == std::string_view::npos) {
                return fail(fmt::format("invalid Z85 character 0x{:02x} at offset {}", c, i + j));
            }
            value = value * 85 + digit;
        }
        if (value > 0xFFFF'FFFFu) {
            return fail(fmt::format("Z85 group at offset {} exceeds 32 bits", i));
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return out;
}

}  // namespace zarn::test
