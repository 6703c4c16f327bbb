#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn {

/// Z85 (the ZeroMQ base-85 text encoding, standard alphabet) of `bytes`. The length must be a
/// multiple of 4; every 4 bytes become 5 characters. A length that is not a multiple of 4 is
/// a programming error and gives an empty text.
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);

/// The bytes of a Z85 text. Fails when the length is not a multiple of 5, when a character is
/// outside the alphabet (the error names it and its offset) or when a group exceeds 32 bits.
[[nodiscard]] Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace zarn
