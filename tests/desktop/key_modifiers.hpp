/*
 * Gives names to modifier sets so that table rows read as key presses. The flags are positional,
 * in the order Ctrl, Shift, Alt, Super, so reordering the fields of KeyModifiers would silently
 * change what these constants mean.
 */
#pragma once

#include "desktop/shortcuts.hpp"

// The modifier combinations the key tables use.
namespace zarn::desktop::test_keys {

inline constexpr KeyModifiers none{};
inline constexpr KeyModifiers ctrl{true, false, false, false};
inline constexpr KeyModifiers ctrl_shift{true, true, false, false};
inline constexpr KeyModifiers shift{false, true, false, false};
inline constexpr KeyModifiers ctrl_alt{true, false, true, false};
inline constexpr KeyModifiers ctrl_super{true, false, false, true};
inline constexpr KeyModifiers alt{false, false, true, false};
inline constexpr KeyModifiers super{false, false, false, true};

}  // namespace zarn::desktop::test_keys
