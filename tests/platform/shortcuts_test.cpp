/*
 * Checks two lookups with tables of cases: `shortcut_for`, which turns a key value and its
 * modifiers into a shortcut or nothing, and `next_zoom`, which turns a zoom level and a shortcut
 * into the next level. Each row becomes a test of its own, named by the row. A last test walks the
 * list from `zoom_steps` with `next_zoom`, which ties the two together. The tests share no state
 * and need no display, since they pass key constants and plain numbers.
 */
#include "platform/shortcuts.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace zarn::platform {
namespace {

// The flags are positional: control, shift, alt, super. A change of their order in `KeyModifiers`
// would still compile here, as all are bools, and give these constants another meaning.
constexpr KeyModifiers none{};
constexpr KeyModifiers ctrl{true, false, false, false};
constexpr KeyModifiers ctrl_shift{true, true, false, false};
constexpr KeyModifiers shift{false, true, false, false};
constexpr KeyModifiers ctrl_alt{true, false, true, false};
constexpr KeyModifiers ctrl_super{true, false, false, true};
constexpr KeyModifiers alt{false, false, true, false};

// An empty `expected` is a claim too: the combination must map to no shortcut.
struct KeyCase {
    const char* name;
    unsigned keyval;
    KeyModifiers modifiers;
    std::optional<Shortcut> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `KeyCase`. Without it a failure would show the row as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class ShortcutTable : public ::testing::TestWithParam<KeyCase> {};

// Both sides are optionals, so an empty result matches only an empty expectation.
TEST_P(ShortcutTable, MapsKeysToShortcuts) {
    const auto& c = GetParam();
    EXPECT_EQ(shortcut_for(c.keyval, c.modifiers), c.expected);
}

// The modifiers decide, not the case of the letter: `GDK_KEY_R` with control alone (Caps Lock)
// reloads, and with shift added it bypasses the cache. Shift is accepted with control and plus,
// but control, shift and minus give nothing. An extra alt or super cancels control and R. The
// lambda at the end makes `name` part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutTable,
    ::testing::Values(KeyCase{"f5", GDK_KEY_F5, none, Shortcut::reload},
                      KeyCase{"shift_f5", GDK_KEY_F5, shift, std::nullopt},
                      KeyCase{"alt_f5", GDK_KEY_F5, alt, std::nullopt},
                      KeyCase{"ctrl_r", GDK_KEY_r, ctrl, Shortcut::reload},
                      KeyCase{"ctrl_r_caps_lock", GDK_KEY_R, ctrl, Shortcut::reload},
                      KeyCase{"ctrl_shift_r", GDK_KEY_R, ctrl_shift, Shortcut::reload_bypass_cache},
                      KeyCase{"plain_r", GDK_KEY_r, none, std::nullopt},
                      KeyCase{"ctrl_alt_r", GDK_KEY_r, ctrl_alt, std::nullopt},
                      KeyCase{"ctrl_super_r", GDK_KEY_r, ctrl_super, std::nullopt},
                      KeyCase{"ctrl_plus_with_shift", GDK_KEY_plus, ctrl_shift, Shortcut::zoom_in},
                      KeyCase{"ctrl_plus_own_key", GDK_KEY_plus, ctrl, Shortcut::zoom_in},
                      KeyCase{"ctrl_equal", GDK_KEY_equal, ctrl, Shortcut::zoom_in},
                      KeyCase{"ctrl_keypad_plus", GDK_KEY_KP_Add, ctrl, Shortcut::zoom_in},
                      KeyCase{"plain_plus", GDK_KEY_plus, shift, std::nullopt},
                      KeyCase{"ctrl_minus", GDK_KEY_minus, ctrl, Shortcut::zoom_out},
                      KeyCase{"ctrl_keypad_minus", GDK_KEY_KP_Subtract, ctrl, Shortcut::zoom_out},
                      KeyCase{"ctrl_shift_minus", GDK_KEY_minus, ctrl_shift, std::nullopt},
                      KeyCase{"ctrl_0", GDK_KEY_0, ctrl, Shortcut::zoom_reset},
                      KeyCase{"ctrl_keypad_0", GDK_KEY_KP_0, ctrl, Shortcut::zoom_reset},
                      KeyCase{"ctrl_keypad_0_without_num_lock", GDK_KEY_KP_Insert, ctrl,
                              Shortcut::zoom_reset},
                      KeyCase{"ctrl_q", GDK_KEY_q, ctrl, Shortcut::quit},
                      KeyCase{"ctrl_shift_q", GDK_KEY_Q, ctrl_shift, std::nullopt},
                      KeyCase{"plain_q", GDK_KEY_q, none, std::nullopt},
                      KeyCase{"ctrl_c_is_the_pages", GDK_KEY_c, ctrl, std::nullopt},
                      KeyCase{"f6", GDK_KEY_F6, none, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// `shortcut` may also be one that has nothing to do with zoom; `expected` then equals `current`.
struct ZoomCase {
    const char* name;
    double current;
    Shortcut shortcut;
    double expected;
};

void PrintTo(const ZoomCase& c, std::ostream* out) {
    *out << c.name;
}

class ZoomTable : public ::testing::TestWithParam<ZoomCase> {};

// The comparison allows a few units in the last place, so a rounding difference does not fail a
// row.
TEST_P(ZoomTable, StepsAndClamps) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(next_zoom(c.current, c.shortcut), c.expected);
}

// From a level between steps the move goes to the nearest step in that direction: 1.2 goes in to
// 1.25 and out to 1.1. Levels outside the range are pulled back to its end, even against the
// direction asked for: zooming in from 5.0 gives 3.0, and zooming out from 0.1 gives 0.3.
INSTANTIATE_TEST_SUITE_P(Levels, ZoomTable,
                         ::testing::Values(ZoomCase{"in_from_default", 1.0, Shortcut::zoom_in, 1.1},
                                           ZoomCase{"out_from_default", 1.0, Shortcut::zoom_out, 0.9},
                                           ZoomCase{"in_from_a_step", 1.25, Shortcut::zoom_in, 1.5},
                                           ZoomCase{"in_between_steps", 1.2, Shortcut::zoom_in, 1.25},
                                           ZoomCase{"out_between_steps", 1.2, Shortcut::zoom_out, 1.1},
                                           ZoomCase{"in_near_a_step", 1.1000000001, Shortcut::zoom_in, 1.25},
                                           ZoomCase{"in_at_the_top", 3.0, Shortcut::zoom_in, 3.0},
                                           ZoomCase{"in_above_the_top", 5.0, Shortcut::zoom_in, 3.0},
                                           ZoomCase{"out_at_the_bottom", 0.3, Shortcut::zoom_out, 0.3},
                                           ZoomCase{"out_below_the_bottom", 0.1, Shortcut::zoom_out, 0.3},
                                           ZoomCase{"reset", 2.5, Shortcut::zoom_reset, 1.0},
                                           ZoomCase{"reload_leaves_it", 1.75, Shortcut::reload, 1.75}),
                         [](const auto& row) { return std::string(row.param.name); });

// The search for 1.0 is exact, so the list must hold that very value, the one a reset returns.
TEST(ZoomSteps, AscendAndContainOne) {
    const auto steps = zoom_steps();
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_NE(std::find(steps.begin(), steps.end(), 1.0), steps.end());
    // Walking up from the bottom visits every step once.
    double level = steps.front();
    // Starts at one because the bottom step is already reached before the first move.
    std::size_t visited = 1;
    // Ends because zooming in at the top returns the same level.
    while (next_zoom(level, Shortcut::zoom_in) != level) {
        level = next_zoom(level, Shortcut::zoom_in);
        ++visited;
    }
    // A skipped step makes the count too small. So does a repeated one, which `is_sorted` above
    // would let through.
    EXPECT_EQ(visited, steps.size());
}

}  // namespace
}  // namespace zarn::platform
