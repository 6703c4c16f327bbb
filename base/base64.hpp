#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn {

/// Decodes strict Base64 (RFC 4648 section 4: standard alphabet, "=" padding required).
///
/// The first fault found, scanning from the start, decides the error text:
/// - a byte outside the alphabet, or an "=" followed by a symbol:
///   "Invalid symbol {b}, offset {i}." ({b} the byte in decimal, {i} its zero-based offset);
/// - a last group of a single symbol without padding: "Invalid input length: N" (N = input length);
/// - a missing, short, excess or misplaced run of trailing "=": "Invalid padding";
/// - nonzero unused low bits in the last symbol: "Invalid last symbol {b}, offset {i}.".
/// The empty string decodes to zero bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

/// Encodes bytes as padded standard Base64.
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace zarn
