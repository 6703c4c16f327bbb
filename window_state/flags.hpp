#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace zarn::window_state {

/// One tracked aspect of a window; the values are the bits of a `StateFlags` set.
enum class StateFlag : std::uint32_t {
    size = 1,
    position = 2,
    maximized = 4,
    visible = 8,
    decorations = 16,
    fullscreen = 32,
};

/// A set of tracked aspects.
class StateFlags {
public:
    constexpr StateFlags() = default;
    constexpr explicit StateFlags(std::uint32_t bits) : m_bits(bits & all_bits) {}

    /// Every aspect switched on (63), the set the shell registers with.
    [[nodiscard]] static constexpr StateFlags all() { return StateFlags(all_bits); }

    [[nodiscard]] constexpr bool has(StateFlag flag) const {
        return (m_bits & static_cast<std::uint32_t>(flag)) != 0;
    }
    [[nodiscard]] constexpr std::uint32_t bits() const { return m_bits; }
    constexpr bool operator==(const StateFlags&) const = default;

    static constexpr std::uint32_t all_bits = 63;

private:
    std::uint32_t m_bits = 0;
};

/// Checks an aspect set given by a page: any bit outside the six fails with
/// "Invalid state flags bits: <number>".
[[nodiscard]] Result<StateFlags> flags_from_number(std::int64_t number);

}  // namespace zarn::window_state
