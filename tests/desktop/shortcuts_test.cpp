/*
 * Pins how input becomes shortcuts and how zoom levels step, clamp and turn into text. Key
 * presses, key reports from the page, mouse buttons and scrolling go through separate entry points
 * that yield a Shortcut or nothing, and next_zoom then turns a zoom shortcut into a new level.
 * Mostly these are tables of independent rows, but scrolling keeps a running sum between calls, so
 * its rows are sequences fed in order to one ScrollZoom.
 */
#include "desktop/shortcuts.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/desktop/key_modifiers.hpp"
#include "tests/support/row_name.hpp"

namespace zarn::desktop {
namespace {

using namespace test_keys;  // NOLINT(google-build-using-namespace): the tables read as key names

struct KeyCase {
    const char* name;
    // The key symbol after Shift and Caps Lock have acted, so one physical key can arrive as
    // GDK_KEY_r or GDK_KEY_R.
    unsigned keyval;
    KeyModifiers modifiers;
    // Empty means the combination maps to no shortcut.
    std::optional<Shortcut> expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class ShortcutTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ShortcutTable, MapsKeysToShortcuts) {
    const auto& c = GetParam();
    EXPECT_EQ(shortcut_for(c.keyval, c.modifiers), c.expected);
}

// The modifiers decide, not the letter's case: GDK_KEY_R with Ctrl alone is Caps Lock and reloads
// as usual, while with Ctrl and Shift it bypasses the cache. Plus counts with or without Shift,
// because some layouts need Shift to type it, but minus with Shift maps to nothing. An additional
// Alt or Super cancels the Ctrl shortcuts tried here. The last argument builds the test names,
// which googletest requires to be unique and made of letters, digits and underscores.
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
                      KeyCase{"ctrl_w_closes", GDK_KEY_w, ctrl, Shortcut::close_window},
                      KeyCase{"ctrl_w_caps_lock", GDK_KEY_W, ctrl, Shortcut::close_window},
                      KeyCase{"ctrl_shift_w_is_not_close", GDK_KEY_W, ctrl_shift, std::nullopt},
                      KeyCase{"plain_w", GDK_KEY_w, none, std::nullopt},
                      KeyCase{"ctrl_p_prints", GDK_KEY_p, ctrl, Shortcut::print},
                      KeyCase{"ctrl_shift_p_is_not_print", GDK_KEY_P, ctrl_shift, std::nullopt},
                      KeyCase{"ctrl_alt_p_is_not_print", GDK_KEY_p, ctrl_alt, std::nullopt},
                      KeyCase{"ctrl_shift_q", GDK_KEY_Q, ctrl_shift, std::nullopt},
                      KeyCase{"plain_q", GDK_KEY_q, none, std::nullopt},
                      KeyCase{"ctrl_c_is_the_pages", GDK_KEY_c, ctrl, std::nullopt},
                      KeyCase{"f6", GDK_KEY_F6, none, std::nullopt},
                      // Full screen: F11 toggles, Escape leaves (the handler checks whose it is).
                      KeyCase{"f11", GDK_KEY_F11, none, Shortcut::toggle_fullscreen},
                      KeyCase{"shift_f11", GDK_KEY_F11, shift, std::nullopt},
                      KeyCase{"ctrl_f11", GDK_KEY_F11, ctrl, std::nullopt},
                      KeyCase{"alt_f11", GDK_KEY_F11, alt, std::nullopt},
                      KeyCase{"escape", GDK_KEY_Escape, none, Shortcut::leave_fullscreen},
                      KeyCase{"shift_escape", GDK_KEY_Escape, shift, std::nullopt},
                      KeyCase{"ctrl_escape", GDK_KEY_Escape, ctrl, std::nullopt},
                      // History: the keyboards' own back and forward keys. Alt with an arrow never comes back
                      // from the engine (see the page-key table), so it maps to nothing here: never twice.
                      KeyCase{"alt_left_comes_from_the_page", GDK_KEY_Left, alt, std::nullopt},
                      KeyCase{"alt_right_comes_from_the_page", GDK_KEY_Right, alt, std::nullopt},
                      KeyCase{"plain_left_is_the_pages", GDK_KEY_Left, none, std::nullopt},
                      KeyCase{"ctrl_left_is_the_pages", GDK_KEY_Left, ctrl, std::nullopt},
                      KeyCase{"xf86_back", GDK_KEY_Back, none, Shortcut::go_back},
                      KeyCase{"xf86_forward", GDK_KEY_Forward, none, Shortcut::go_forward},
                      KeyCase{"super_xf86_back", GDK_KEY_Back, super, std::nullopt}),
    zarn::test::NameField{});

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

// The comparison allows a few units in the last place, so expected levels can be written as plain
// decimals.
TEST_P(ZoomTable, StepsAndClamps) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(next_zoom(c.current, c.shortcut), c.expected);
}

// A step goes to the nearest listed level in the direction asked, not by a fixed factor: from 1.2,
// in gives 1.25 and out gives 1.1. A level outside the range is pulled back to its end, so zooming
// in from 5.0 lowers it to 3.0 and zooming out from 0.1 raises it to 0.3. A shortcut unrelated to
// zoom returns the level unchanged.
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
                         zarn::test::NameField{});

// A report is the key's name, one space and the modifier letters, matched exactly: another letter
// beside the a, a trailing space or a lower-case name yields nothing.
TEST(PageKeys, AltWithAnArrowAloneGoesThroughHistory) {
    const std::pair<const char*, std::optional<Shortcut>> rows[] = {
        {"ArrowLeft a", Shortcut::go_back}, {"ArrowRight a", Shortcut::go_forward},
        {"ArrowLeft ca", std::nullopt},  // Ctrl+Alt+Left: the desktop's workspace key
        {"ArrowLeft sa", std::nullopt},     {"ArrowRight am", std::nullopt},
        {"ArrowUp a", std::nullopt},        {"ArrowLeft", std::nullopt},
        {"ArrowLeft ", std::nullopt},       {"ArrowLeft a ", std::nullopt},
        {"arrowleft a", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& [report, expected] : rows) {
        // The quotes make an empty report or a trailing space visible in a failure.
        EXPECT_EQ(shortcut_for_page_key(report), expected) << '"' << report << '"';
    }
}

// X11 numbers the side buttons 8 and 9; 1 to 3 are the main buttons, and 4 and 5 stand for the
// wheel.
TEST(Buttons, BackAndForwardButtonsOnly) {
    const std::pair<unsigned, std::optional<Shortcut>> rows[] = {
        {1, std::nullopt}, {2, std::nullopt},      {3, std::nullopt},         {4, std::nullopt},
        {5, std::nullopt}, {8, Shortcut::go_back}, {9, Shortcut::go_forward}, {10, std::nullopt},
    };
    for (const auto& [button, expected] : rows) {
        EXPECT_EQ(shortcut_for_button(button), expected) << button;
    }
}

struct ScrollCase {
    const char* name;
    std::vector<double> deltas;  // smooth deltas in order; NAN stands for a discrete notch up
    // Needs one entry per delta, no_step included, because the vectors are compared whole.
    std::vector<std::optional<Shortcut>> expected;
};

void PrintTo(const ScrollCase& c, std::ostream* out) {
    *out << c.name;
}

class ScrollTable : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollTable, WholeNotchesMakeSteps) {
    const auto& c = GetParam();
    // A fresh object for each row, so a sum left over from one row cannot reach the next.
    ScrollZoom scroll;
    std::vector<std::optional<Shortcut>> got;
    for (double delta : c.deltas) {
        // NAN is a marker here and never reaches smooth(), whereas INFINITY does. Wrapping the
        // notch result gives both arms of the conditional the same type.
        got.push_back(std::isnan(delta) ? std::optional(scroll.notch(true)) : scroll.smooth(delta));
    }
    EXPECT_EQ(got, c.expected);
}

constexpr auto in = Shortcut::zoom_in;
constexpr auto out = Shortcut::zoom_out;
constexpr std::optional<Shortcut> no_step = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Deltas, ScrollTable,
    ::testing::Values(ScrollCase{"wheel_up", {-1.0}, {in}}, ScrollCase{"wheel_down", {1.0}, {out}},
                      ScrollCase{"two_notches", {-1.0, -1.0}, {in, in}},
                      ScrollCase{
                          "touchpad_adds_up", {-0.4, -0.4, -0.4, -0.4}, {no_step, no_step, in, no_step}},
                      ScrollCase{"turning_back_starts_over", {-0.6, 0.6, 0.6}, {no_step, no_step, out}},
                      ScrollCase{"sideways_only", {0.0, 0.0}, {no_step, no_step}},
                      ScrollCase{"notch_clears_the_sum", {0.9, NAN, 0.2}, {no_step, in, no_step}},
                      ScrollCase{"not_a_number_ignored", {INFINITY, -1.0}, {no_step, in}}),
    zarn::test::NameField{});

TEST(ZoomLevelText, ReadsWhatItWritesAndNothingElse) {
    for (double level : k_zoom_steps) {
        // Compared exactly, so the text must carry enough digits to restore the same double, even
        // for levels such as 1.1 that binary cannot hold precisely.
        EXPECT_EQ(parse_zoom_level(format_zoom_level(level)), level) << level;
    }
    EXPECT_EQ(format_zoom_level(1.25), "1.25");
    // Surrounding white space is accepted, but anything else left after the number is not. Values
    // outside 0.3 to 3.0 are refused rather than clamped, unlike in next_zoom. The nan, inf and
    // 0x1 rows matter because the C library's strtod would read all three as numbers.
    const std::pair<const char*, std::optional<double>> rows[] = {
        {"1.1", 1.1},          {" 1.5\n", 1.5},       {"0.3", 0.3},          {"3", 3.0},
        {"", std::nullopt},    {"\n", std::nullopt},  {"0.2", std::nullopt}, {"3.5", std::nullopt},
        {"-1", std::nullopt},  {"nan", std::nullopt}, {"inf", std::nullopt}, {"1.1x", std::nullopt},
        {"1 2", std::nullopt}, {"0x1", std::nullopt}, {"1e0", 1.0},          {"{\"zoom\": 1}", std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parse_zoom_level(text), expected) << '"' << text << '"';
    }
}

TEST(ZoomSteps, AscendAndContainOne) {
    const auto& steps = k_zoom_steps;
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    // Resetting gives 1.0, so this keeps the reset level among the steps. The search compares
    // exactly.
    EXPECT_NE(std::find(steps.begin(), steps.end(), 1.0), steps.end());
    // Walking up from the bottom visits every step once.
    double level = steps.front();
    // Starts at one because the bottom step is already counted.
    std::size_t visited = 1;
    // The walk ends because next_zoom returns the top level unchanged; without that clamp the loop
    // might never finish.
    while (next_zoom(level, Shortcut::zoom_in) != level) {
        level = next_zoom(level, Shortcut::zoom_in);
        ++visited;
    }
    // Also catches a repeated step, which the sorted check lets through: the walk would pass it
    // once and the count would fall short.
    EXPECT_EQ(visited, steps.size());
}

}  // namespace
}  // namespace zarn::desktop
