/*
 * Checks how key presses map to find actions, where a step through the matches lands, and which
 * text reports the position. Each function is called directly with literal values, so no window is
 * needed. A position is a pair of current match and total; matches count from 1, and 0 means none
 * is selected.
 */
#include "desktop/find_bar.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <optional>

#include "tests/desktop/key_modifiers.hpp"

namespace zarn::desktop {
namespace {

using namespace test_keys;  // NOLINT(google-build-using-namespace): the tables read as key names

struct FindKeyCase {
    const char* name;
    unsigned keyval;
    KeyModifiers modifiers;
    std::optional<FindKey> expected;
};

// Shift is read from the modifiers and not from the case of the key value: with caps lock on,
// Ctrl+F arrives as GDK_KEY_F without Shift and still opens the bar. An extra modifier such as Alt
// or Super makes the key something else.
TEST(FindKeys, OpenNextAndPreviousKeysAndNothingElse) {
    const FindKeyCase cases[] = {
        {"Ctrl+F opens", GDK_KEY_f, ctrl, FindKey::open},
        {"Ctrl+F with caps lock opens", GDK_KEY_F, ctrl, FindKey::open},
        {"Ctrl+Shift+F is not find", GDK_KEY_F, ctrl_shift, std::nullopt},
        {"F alone is typing", GDK_KEY_f, none, std::nullopt},
        {"Ctrl+Alt+F is not find", GDK_KEY_f, ctrl_alt, std::nullopt},
        {"F3 goes on", GDK_KEY_F3, none, FindKey::next},
        {"Shift+F3 goes back", GDK_KEY_F3, shift, FindKey::previous},
        {"Ctrl+F3 is not find", GDK_KEY_F3, ctrl, std::nullopt},
        {"Super+F3 is the desktop's", GDK_KEY_F3, super, std::nullopt},
        {"Ctrl+G goes on", GDK_KEY_g, ctrl, FindKey::next},
        {"Ctrl+Shift+G goes back", GDK_KEY_G, ctrl_shift, FindKey::previous},
        {"G alone is typing", GDK_KEY_g, none, std::nullopt},
        {"Shift+G is typing", GDK_KEY_G, shift, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_key_for(c.keyval, c.modifiers), c.expected) << c.name;
    }
}

struct StepCase {
    const char* name;
    FindPosition from;
    bool forward;
    unsigned current;
    unsigned total;
};

// Stepping forward from {7, 7} gives 1 and stepping back from {1, 7} gives 7. A current value
// above the total, as in {9, 5}, is not clamped to 5: forward starts again at 1.
TEST(FindSteps, WrapAtBothEnds) {
    const StepCase cases[] = {
        {"forward in the middle", {3, 7}, true, 4, 7},
        {"forward from the last wraps to the first", {7, 7}, true, 1, 7},
        {"back from the first wraps to the last", {1, 7}, false, 7, 7},
        {"back in the middle", {4, 7}, false, 3, 7},
        {"a single match stays", {1, 1}, true, 1, 1},
        {"no matches stay none", {0, 0}, true, 0, 0},
        {"nothing selected yet, forward starts at the first", {0, 5}, true, 1, 5},
        {"nothing selected yet, back starts at the last", {0, 5}, false, 5, 5},
        {"a position past a shrunk count starts again", {9, 5}, true, 1, 5},
    };
    for (const auto& c : cases) {
        const FindPosition to = step_match(c.from, c.forward);
        EXPECT_EQ(to.current, c.current) << c.name;
        EXPECT_EQ(to.total, c.total) << c.name;
    }
}

// The second argument tells "searched and found nothing" from "nothing searched", which gives an
// empty text. The third marks a count that stopped at the limit, shown by a plus sign after the
// total.
TEST(FindStatus, CountNoMatchAndNothingSearched) {
    EXPECT_EQ(find_status_text({3, 7}, true), "3 of 7");
    EXPECT_EQ(find_status_text({1, 1}, true), "1 of 1");
    EXPECT_EQ(find_status_text({0, 0}, true), "No matches");
    EXPECT_EQ(find_status_text({2, k_find_max_matches}, true, true), "2 of 1000+");
    EXPECT_EQ(find_status_text({0, 0}, false), "");
}

}  // namespace
}  // namespace zarn::desktop
