#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn::bridge {

/// Number of random bytes in an invoke key; Z85 turns them into 20 characters.
inline constexpr std::size_t k_invoke_key_bytes = 16;

/// The invoke key made from `random` (16 bytes): their Z85 text.
[[nodiscard]] std::string invoke_key_from_bytes(std::span<const std::uint8_t, k_invoke_key_bytes> random);

/// A fresh invoke key from the operating system's random source (getrandom). Fails when no
/// random bytes can be had; the caller treats that as fatal.
[[nodiscard]] Result<std::string> make_invoke_key();

/// Byte-for-byte comparison whose time does not depend on where the texts differ.
[[nodiscard]] bool invoke_key_matches(std::string_view expected, std::string_view given) noexcept;

}  // namespace zarn::bridge
