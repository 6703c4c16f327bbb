#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

/// Z85 (the ZeroMQ base-85 text encoding, standard alphabet) of `bytes`. The length must be a
/// multiple of 4; every 4 bytes become 5 characters. A length that is not a multiple of 4 is
/// a programming error and gives an empty text.
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace zarn
