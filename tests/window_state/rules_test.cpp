/*
 * Checks the rules that turn window events into a saved WindowRecord and a saved record back into
 * steps for a new window. No real window, monitor or clock is involved: the rows supply LiveWindow
 * values, monitor rectangles and microsecond stamps. The functions that update a record do so in
 * place, so the tests pass them a copy of a constant and compare the whole record afterwards,
 * which also catches a field that should have stayed. Restore plans are compared as text, so the
 * order of the steps counts as much as their values. SettleGuard remembers earlier events, so its
 * rows are sequences and not single calls.
 */
#include "window_state/rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/row_name.hpp"
#include "window_state/flags.hpp"

namespace {

using namespace zarn::window_state;  // NOLINT: test file

// ---- aspect sets ----

struct FlagsCase {
    // Kept at 64 bits so that large numbers reach the check unchanged. Cut to 32 bits, the row 1LL
    // << 40 would become 0, which is valid.
    std::int64_t number;
    bool valid;
};

// The fixture holds no state; it exists to tie the TEST_P body to its table of rows. The other
// fixtures below do the same.
class FlagsFromNumber : public testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsFromNumber, RefusesBitsOutsideTheSix) {
    const auto c = GetParam();
    const auto flags = flags_from_number(c.number);
    // ASSERT stops here on a mismatch, since the branches below read the value or the error and
    // only one of them exists.
    ASSERT_EQ(flags.has_value(), c.valid) << c.number;
    if (c.valid) {
        EXPECT_EQ(flags->bits(), static_cast<std::uint32_t>(c.number));
    } else {
        // The number is reported with its sign, as it was given: -1 appears as -1 and not as a
        // large unsigned value.
        EXPECT_EQ(flags.error().message, "Invalid state flags bits: " + std::to_string(c.number));
    }
}

// 63 is 1+2+4+8+16+32, all six bits together, and 64 is the first bit outside. 127 contains the
// six valid bits plus 64 and is refused as a whole; it is not masked down to 63.
INSTANTIATE_TEST_SUITE_P(Table, FlagsFromNumber,
                         testing::Values(FlagsCase{0, true}, FlagsCase{1, true}, FlagsCase{63, true},
                                         FlagsCase{32, true}, FlagsCase{64, false}, FlagsCase{127, false},
                                         FlagsCase{-1, false}, FlagsCase{1LL << 40, false}),
                         [](const testing::TestParamInfo<FlagsCase>& row) {
                             // A minus sign cannot be part of a test name, so -1 becomes
                             // `minus_1`. Names must also be unique within the suite, which is why
                             // the sign is spelled out and not simply dropped.
                             return (row.param.number < 0 ? "minus_" : "") +
                                    std::to_string(row.param.number < 0 ? -row.param.number
                                                                        : row.param.number);
                         });

// ---- the monitor-corner rule ----

struct CornerCase {
    const char* name;
    WindowRecord record;
    // Rectangles in the order x, y, width, height.
    std::vector<Rect> monitors;
    bool on_monitor;
};

class MonitorCorner : public testing::TestWithParam<CornerCase> {};

// The far corner is taken at x + width and y + height, not one less. A 100 by 100 window at (-100,
// -100) therefore has it at (0, 0), which is on the monitor, while one at (-101, -101) has it at
// (-1, -1), which is not.
TEST_P(MonitorCorner, LeftTopInclusiveRightBottomExclusive) {
    const CornerCase& c = GetParam();
    EXPECT_EQ(any_corner_on_a_monitor(c.record, c.monitors), c.on_monitor) << c.name;
}

// Sets only the geometry, as the corner rule needs nothing more; the remaining fields keep their
// defaults. Positions are signed and sizes unsigned, so windows left of or above the origin can be
// written.
WindowRecord at(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return WindowRecord{.width = w, .height = h, .x = x, .y = y};
}

// Covers x from 0 to 1919 and y from 0 to 1079.
const std::vector<Rect> one_monitor{{0, 0, 1920, 1080}};
// The second monitor begins at x 1920, exactly where the first one ends, so the shared edge
// belongs to the second. It is also shorter: from y 1024 down there is nothing below it.
const std::vector<Rect> two_monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

// In spans_without_corner the corners lie at x -10 or 1990 and y -10 or 1190, all outside although
// the window covers the monitor. In huge_size_from_max the far corner is at 2147483647 +
// 4294967295 = 6442450942, which needs more than 32 bits; from the minimum, the same size ends at
// 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorCorner,
    testing::Values(CornerCase{"inside", at(100, 100, 800, 600), one_monitor, true},
                    CornerCase{"top_left_on_origin", at(0, 0, 800, 600), one_monitor, true},
                    // The top-left corner on the right edge is outside; the window's other corners too.
                    CornerCase{"left_on_right_edge", at(1920, 0, 100, 100), one_monitor, false},
                    CornerCase{"left_just_inside_right_edge", at(1919, 0, 100, 100), one_monitor, true},
                    CornerCase{"top_on_bottom_edge", at(0, 1080, 100, 100), one_monitor, false},
                    CornerCase{"top_just_inside_bottom_edge", at(0, 1079, 100, 100), one_monitor, true},
                    // Far corner exactly on the monitor's top-left (inclusive) with the rest outside.
                    CornerCase{"bottom_right_on_origin", at(-100, -100, 100, 100), one_monitor, true},
                    CornerCase{"bottom_right_one_short", at(-101, -101, 100, 100), one_monitor, false},
                    CornerCase{"top_right_corner_inside", at(-50, 10, 100, 100), one_monitor, true},
                    CornerCase{"bottom_left_corner_inside", at(10, -50, 100, 100), one_monitor, true},
                    // Covering a monitor whole, with no corner inside it, does not count.
                    CornerCase{"spans_without_corner", at(-10, -10, 2000, 1200), one_monitor, false},
                    CornerCase{"far_away_negative", at(-5000, -5000, 800, 600), one_monitor, false},
                    CornerCase{"far_away_positive", at(5000, 5000, 800, 600), one_monitor, false},
                    CornerCase{"second_monitor", at(2000, 100, 800, 600), two_monitors, true},
                    CornerCase{"below_second_monitor", at(2000, 1024, 800, 600), two_monitors, false},
                    CornerCase{"no_monitors", at(100, 100, 800, 600), {}, false},
                    // 64-bit edges: no overflow at the ends of the 32-bit range.
                    CornerCase{"huge_size_from_max", at(INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX),
                               one_monitor, false},
                    CornerCase{"huge_size_from_min", at(INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX),
                               one_monitor, false}),
    zarn::test::NameField{});

// ---- the capture rule ----

struct CaptureCase {
    const char* name;
    LiveWindow window;
    WindowRecord expected;
};

class Capture : public testing::TestWithParam<CaptureCase> {};

// The previous position differs from the current one, so a rule that mixes up the two, or that
// writes prev when it should not, shows in the comparison. The move and resize tables start from
// this record too.
const WindowRecord before{.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4};

// Calls capture without a set of aspects, so that all of them are taken; CaptureFlags below covers
// the form that limits them.
TEST_P(Capture, KeepsGeometryOfMaximizedAndMinimizedWindows) {
    const CaptureCase& c = GetParam();
    WindowRecord record = before;
    capture(record, c.window);
    EXPECT_EQ(record, c.expected) << c.name;
}

// The previous position stays (3, 4) even where x and y change, since capture does not shift it;
// that is the work of apply_move. Width and height are taken as a pair: with an inner width of 0
// the height of 700 is dropped as well, while the position is still taken. The record has no
// minimized state, so the minimized row ends up exactly as it began.
INSTANTIATE_TEST_SUITE_P(
    Table, Capture,
    testing::Values(
        CaptureCase{"normal",
                    {.inner_width = 1000, .inner_height = 700, .outer_x = -5, .outer_y = 40, .visible = true},
                    {.width = 1000, .height = 700, .x = -5, .y = 40, .prev_x = 3, .prev_y = 4}},
        CaptureCase{
            "maximized",
            {.inner_width = 1920,
             .inner_height = 1050,
             .outer_x = 0,
             .outer_y = 0,
             .maximized = true,
             .visible = true},
            {.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4, .maximized = true}},
        CaptureCase{"minimized",
                    {.inner_width = 1,
                     .inner_height = 1,
                     .outer_x = -32000,
                     .outer_y = -32000,
                     .minimized = true,
                     .visible = true},
                    {.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4}},
        CaptureCase{"zero_width_keeps_size_takes_position",
                    {.inner_width = 0, .inner_height = 700, .outer_x = 50, .outer_y = 60, .visible = true},
                    {.width = 800, .height = 600, .x = 50, .y = 60, .prev_x = 3, .prev_y = 4}},
        CaptureCase{"zero_height_keeps_size",
                    {.inner_width = 900, .inner_height = 0, .outer_x = 10, .outer_y = 20, .visible = true},
                    {.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4}},
        // Full screen: the geometry is the monitor's, so the one from before stays. Only a
        // full screen the user chose is kept for the next start.
        CaptureCase{
            "fullscreen_by_the_user",
            {.inner_width = 1920,
             .inner_height = 1080,
             .outer_x = 0,
             .outer_y = 0,
             .fullscreen = true,
             .visible = true},
            {.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4, .fullscreen = true}},
        CaptureCase{"fullscreen_by_the_page",
                    {.inner_width = 1920,
                     .inner_height = 1080,
                     .outer_x = 0,
                     .outer_y = 0,
                     .fullscreen = true,
                     .fullscreen_by_page = true,
                     .visible = true},
                    {.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4}},
        // Left by the page's own request already: a normal window again.
        CaptureCase{"page_fullscreen_over",
                    {.inner_width = 1000, .inner_height = 700, .outer_x = 30, .outer_y = 40, .visible = true},
                    {.width = 1000, .height = 700, .x = 30, .y = 40, .prev_x = 3, .prev_y = 4}},
        CaptureCase{"states_follow_the_window",
                    {.inner_width = 800,
                     .inner_height = 600,
                     .outer_x = 10,
                     .outer_y = 20,
                     .fullscreen = true,
                     .decorated = false,
                     .visible = false},
                    {.width = 800,
                     .height = 600,
                     .x = 10,
                     .y = 20,
                     .prev_x = 3,
                     .prev_y = 4,
                     .visible = false,
                     .decorated = false,
                     .fullscreen = true}}),
    zarn::test::NameField{});

TEST(CaptureFlags, OnlyTheGivenAspectsChange) {
    // This record runs through all three calls below, so each expected value includes what the
    // earlier calls left behind.
    WindowRecord record = before;
    // Nearly every field differs from the record, so an aspect that was not asked for would be
    // noticed if it leaked in.
    const LiveWindow window{.inner_width = 1000,
                            .inner_height = 700,
                            .outer_x = 1,
                            .outer_y = 2,
                            .maximized = true,
                            .decorated = false,
                            .visible = false};
    // Only the maximized state is copied. The window is also hidden and undecorated, but the
    // record keeps its own values for both.
    capture(record, window, StateFlags(static_cast<std::uint32_t>(StateFlag::maximized)));
    EXPECT_EQ(
        record,
        (WindowRecord{
            .width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4, .maximized = true}));
    // Size is not taken from a maximized window, so the next step needs a copy that is no longer
    // maximized.
    LiveWindow restored = window;
    restored.maximized = false;
    // The record still says maximized afterwards, because that aspect was not given. The new size
    // is taken all the same: whether geometry may be read depends on the live window, not on the
    // state stored in the record.
    capture(record, restored, StateFlags(static_cast<std::uint32_t>(StateFlag::size)));
    EXPECT_EQ(
        record,
        (WindowRecord{
            .width = 1000, .height = 700, .x = 10, .y = 20, .prev_x = 3, .prev_y = 4, .maximized = true}));
    // Each aspect is one bit, so two are combined with OR. Visibility is not among them, and the
    // record stays visible at the end although the window is hidden.
    capture(record, restored,
            StateFlags(static_cast<std::uint32_t>(StateFlag::position) |
                       static_cast<std::uint32_t>(StateFlag::decorations)));
    EXPECT_EQ(record, (WindowRecord{.width = 1000,
                                    .height = 700,
                                    .x = 1,
                                    .y = 2,
                                    .prev_x = 3,
                                    .prev_y = 4,
                                    .maximized = true,
                                    .decorated = false}));
}

// There is no earlier record whose geometry could be kept, so size and position are taken even
// though the window is maximized, where capture would leave them alone.
TEST(FreshRecord, TakesTheWindowAsItIsWithPreviousPositionZero) {
    const LiveWindow window{.inner_width = 1280,
                            .inner_height = 860,
                            .outer_x = 70,
                            .outer_y = 80,
                            .maximized = true,
                            .decorated = true,
                            .visible = true};
    EXPECT_EQ(
        fresh_record(window),
        (WindowRecord{
            .width = 1280, .height = 860, .x = 70, .y = 80, .prev_x = 0, .prev_y = 0, .maximized = true}));
    // A full screen the page asked for is not one to come back to.
    const LiveWindow page_full{
        .inner_width = 1920, .inner_height = 1080, .fullscreen = true, .fullscreen_by_page = true};
    EXPECT_FALSE(fresh_record(page_full).fullscreen);
    // Differs from the window above only in who asked for full screen, which shows that
    // fullscreen_by_page alone decides whether the state is kept.
    const LiveWindow user_full{.inner_width = 1920, .inner_height = 1080, .fullscreen = true};
    EXPECT_TRUE(fresh_record(user_full).fullscreen);
}

// ---- moves and resizes ----

struct MoveCase {
    const char* name;
    WindowRecord start;
    // The new position as the event reports it. The expected records take their place from here;
    // the window constants below leave their own outer position at its default.
    std::int32_t x, y;
    LiveWindow window;
    // The return value of apply_move. In the rows where it is false the record has to stay exactly
    // as it started.
    bool changed;
    WindowRecord expected;
};

// These windows carry states only. Their geometry is left at the defaults, because the move and
// resize rules receive the new values as separate arguments.
const LiveWindow normal_window{};
const LiveWindow minimized_window{.minimized = true};
const LiveWindow maximized_window{.maximized = true};
const LiveWindow user_fullscreen{.fullscreen = true};
const LiveWindow page_fullscreen{.fullscreen = true, .fullscreen_by_page = true};
const LiveWindow maximized_fullscreen{.maximized = true, .fullscreen = true};

class Move : public testing::TestWithParam<MoveCase> {};

TEST_P(Move, OldPositionBecomesPrevious) {
    const MoveCase& c = GetParam();
    WindowRecord record = c.start;
    EXPECT_EQ(apply_move(record, c.x, c.y, c.window), c.changed) << c.name;
    EXPECT_EQ(record, c.expected) << c.name;
}

// The very record that the `maximizing` row produces from `before`, so the rows that start here
// continue that story: (0, 0) is the place while maximized and (10, 20) the one to return to.
const WindowRecord before_maximized{
    .width = 800, .height = 600, .x = 0, .y = 0, .prev_x = 10, .prev_y = 20, .maximized = true};

// The move stores the window's maximized state in the record, and the next move depends on it.
// Going from normal to maximized, (10, 20) becomes prev; when record and window are both maximized
// already, prev is kept. Otherwise the further move to (5, 5) would put (0, 0) into prev and the
// place to return to would be lost. On unmaximizing, the ordinary rule applies again and prev
// becomes (0, 0). A change in one coordinate is enough for a move.
INSTANTIATE_TEST_SUITE_P(
    Table, Move,
    testing::Values(
        MoveCase{"moved",
                 before,
                 300,
                 -40,
                 normal_window,
                 true,
                 {.width = 800, .height = 600, .x = 300, .y = -40, .prev_x = 10, .prev_y = 20}},
        MoveCase{"only_y",
                 before,
                 10,
                 99,
                 normal_window,
                 true,
                 {.width = 800, .height = 600, .x = 10, .y = 99, .prev_x = 10, .prev_y = 20}},
        // A configure event at the same place (a resize, say) is no move: prev stays.
        MoveCase{"same_place", before, 10, 20, normal_window, false, before},
        MoveCase{"minimized", before, 300, 300, minimized_window, false, before},
        // Full screen, of either kind: the monitor's corner is not the window's place.
        MoveCase{"fullscreen_by_the_user", before, 0, 0, user_fullscreen, false, before},
        MoveCase{"fullscreen_by_the_page", before, 0, 0, page_fullscreen, false, before},
        MoveCase{"fullscreen_while_maximized", before_maximized, 0, 0, maximized_fullscreen, false,
                 before_maximized},
        // Maximizing: the place before it becomes the previous one.
        MoveCase{
            "maximizing",
            before,
            0,
            0,
            maximized_window,
            true,
            {.width = 800, .height = 600, .x = 0, .y = 0, .prev_x = 10, .prev_y = 20, .maximized = true}},
        // A further move of a window that stays maximized (the frame's border going, say)
        // keeps the place from before maximizing.
        MoveCase{
            "moved_again_while_maximized",
            before_maximized,
            5,
            5,
            maximized_window,
            true,
            {.width = 800, .height = 600, .x = 5, .y = 5, .prev_x = 10, .prev_y = 20, .maximized = true}},
        MoveCase{"unmaximized",
                 before_maximized,
                 10,
                 20,
                 normal_window,
                 true,
                 {.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 0, .prev_y = 0}}),
    zarn::test::NameField{});

struct ResizeCase {
    const char* name;
    std::uint32_t width, height;
    LiveWindow window;
    // The return value of apply_resize. It is false for the size the record already has, so a
    // repeated event does not count as a change.
    bool changed;
};

class Resize : public testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, SkipsMinimizedMaximizedAndEmpty) {
    const ResizeCase& c = GetParam();
    WindowRecord record = before;
    EXPECT_EQ(apply_resize(record, c.width, c.height, c.window), c.changed) << c.name;
    // Starting from the old record states that a resize may touch width and height and nothing
    // else, neither position nor states.
    WindowRecord expected = before;
    if (c.changed) {
        expected.width = c.width;
        expected.height = c.height;
    }
    EXPECT_EQ(record, expected) << c.name;
}

// The maximized and full-screen rows protect the size to go back to: storing 1920 by 1050 would
// lose the 800 by 600 from before. A zero in either dimension drops both, so the record does not
// end up with half of a new size.
INSTANTIATE_TEST_SUITE_P(
    Table, Resize,
    testing::Values(ResizeCase{"resized", 1000, 500, normal_window, true},
                    ResizeCase{"same_size", 800, 600, normal_window, false},
                    ResizeCase{"minimized", 1000, 500, minimized_window, false},
                    ResizeCase{"maximized", 1920, 1050, maximized_window, false},
                    ResizeCase{"fullscreen_by_the_user", 1920, 1080, user_fullscreen, false},
                    ResizeCase{"fullscreen_by_the_page", 1920, 1080, page_fullscreen, false},
                    ResizeCase{"zero_width", 0, 500, normal_window, false},
                    ResizeCase{"zero_height", 500, 0, normal_window, false}),
    zarn::test::NameField{});

// ---- restore decisions ----

struct RestoreCase {
    const char* name;
    // Empty when nothing was saved for the window. A default record is treated the same way, as
    // the first two rows show.
    std::optional<WindowRecord> saved;
    std::vector<Rect> monitors;
    // Raw aspect bits: 63 selects all six, 1 only the size, 2 only the position and 0 none.
    std::uint32_t flags;
    // The expected steps in the order they are to be carried out, in the wording of describe. A
    // change to that wording breaks the whole table.
    const char* actions;
};

class PlanRestore : public testing::TestWithParam<RestoreCase> {};

TEST_P(PlanRestore, StepsInOrder) {
    const RestoreCase& c = GetParam();
    EXPECT_EQ(describe(plan_restore(c.saved, c.monitors, StateFlags(c.flags))), c.actions) << c.name;
}

// The previous place is on the monitor as well but differs from (x, y), so a plan that used prev
// for a window that is not maximized would be seen.
const WindowRecord normal{.width = 900, .height = 700, .x = 120, .y = 80, .prev_x = 5, .prev_y = 6};
// (0, 0) is where the window stood while maximized; (120, 80) is the place it should have once it
// is unmaximized.
const WindowRecord maximized{
    .width = 900, .height = 700, .x = 0, .y = 0, .prev_x = 120, .prev_y = 80, .maximized = true};
// Its previous place would be visible, but the window was not maximized, so that place must not be
// used as a substitute.
const WindowRecord offscreen{.width = 900, .height = 700, .x = 5000, .y = 5000, .prev_x = 120, .prev_y = 80};
const WindowRecord offscreen_maximized{
    .width = 900, .height = 700, .x = 5000, .y = 5000, .prev_x = 120, .prev_y = 80, .maximized = true};
// x 2200 lies on the second monitor only, which spans 1920 to 3199, so the plan depends on which
// monitors are connected.
const WindowRecord maximized_prev_gone{
    .width = 900, .height = 700, .x = 0, .y = 0, .prev_x = 2200, .prev_y = 80, .maximized = true};
const WindowRecord hidden_undecorated_fullscreen{
    .width = 900, .height = 700, .x = 120, .y = 80, .visible = false, .decorated = false, .fullscreen = true};

// Moving and sizing come before maximizing, so that the window has a normal place and size to
// return to, and showing comes last. With aspects 2 the maximized state is not restored, so the
// move goes to (x, y) = (0, 0) and not to prev. A hidden record suppresses `show` only when
// visibility is among the aspects; with aspects 0 the window is shown. A size of zero is left out,
// while the position of that record is still applied.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanRestore,
    testing::Values(
        RestoreCase{"nothing_saved", std::nullopt, one_monitor, 63, "capture, show"},
        RestoreCase{"default_record", WindowRecord{}, one_monitor, 63, "capture, show"},
        RestoreCase{"normal", normal, one_monitor, 63,
                    "decorated(true), move(120, 80), resize(900, 700), fullscreen(false), show"},
        // Placed at the position from before maximizing, sized, then maximized.
        RestoreCase{"maximized", maximized, one_monitor, 63,
                    "decorated(true), move(120, 80), resize(900, 700), maximize, fullscreen(false), show"},
        // The corner test looks at the place the window is moved to: for a maximized window
        // that is prev, so a stale maximized (x, y) does not stop a good previous place...
        RestoreCase{"maximized_offscreen", offscreen_maximized, one_monitor, 63,
                    "decorated(true), move(120, 80), resize(900, 700), maximize, fullscreen(false), show"},
        // ...and a previous place on a monitor that is gone leaves the placement to the window
        // manager, even when (x, y) is on the remaining monitor.
        RestoreCase{"maximized_prev_on_removed_monitor", maximized_prev_gone, one_monitor, 63,
                    "decorated(true), resize(900, 700), maximize, fullscreen(false), show"},
        RestoreCase{"maximized_prev_on_second_monitor", maximized_prev_gone, two_monitors, 63,
                    "decorated(true), move(2200, 80), resize(900, 700), maximize, fullscreen(false), show"},
        RestoreCase{"offscreen_keeps_placement", offscreen, one_monitor, 63,
                    "decorated(true), resize(900, 700), fullscreen(false), show"},
        RestoreCase{
            "no_monitors", normal, {}, 63, "decorated(true), resize(900, 700), fullscreen(false), show"},
        RestoreCase{"hidden_undecorated_fullscreen", hidden_undecorated_fullscreen, one_monitor, 63,
                    "decorated(false), move(120, 80), resize(900, 700), fullscreen(true)"},
        RestoreCase{"only_size", normal, one_monitor, 1, "resize(900, 700), show"},
        RestoreCase{"position_without_maximized_aspect", maximized, one_monitor, 2, "move(0, 0), show"},
        RestoreCase{"no_aspects_shows", hidden_undecorated_fullscreen, one_monitor, 0, "show"},
        RestoreCase{"zero_size_not_applied", WindowRecord{.x = 50, .y = 50}, one_monitor, 63,
                    "decorated(true), move(50, 50), fullscreen(false), show"}),
    zarn::test::NameField{});

// ---- settling after a restore ----

struct SettleCase {
    const char* name;
    std::vector<std::int64_t> events;  // microseconds after the restore
    // One answer for each event, in the same order: true when the event counts as a real change,
    // false when it is ignored as part of settling.
    std::vector<bool> accepted;
};

class Settle : public testing::TestWithParam<SettleCase> {};

TEST_P(Settle, IgnoresTheWindowSystemsAnswerToARestore) {
    const SettleCase& c = GetParam();
    // A restore at time 1'000'000, a quiet time of 250'000 and a limit of 2'000'000, all in
    // microseconds. The start is not zero, so a guard that confused a time stamp with the time
    // passed since the restore would fail.
    SettleGuard guard(1'000'000, 250'000, 2'000'000);
    std::vector<bool> accepted;
    // The guard is asked in time order, and one guard serves the whole row, because each answer
    // depends on the events before it.
    for (const std::int64_t at : c.events) {
        accepted.push_back(guard.accept(1'000'000 + at));
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
}

// The quiet time runs from the latest ignored event, not from the restore: an event at 900'000 is
// still ignored when it is the first. In burst_then_quiet, 449'000 comes 249'000 after 200'000 and
// is ignored, and 700'000 comes 251'000 later and is accepted. A gap of exactly 250'000 is enough.
// Once settled, events 10'000 apart pass. In the limit row the gaps stay below the quiet time, and
// the event at exactly 2'000'000 is accepted; past the limit even a first event is.
INSTANTIATE_TEST_SUITE_P(
    Table, Settle,
    testing::Values(
        // The first answer may come late (slow start-up); it is still the answer.
        SettleCase{"late_first_answer", {900'000, 1'300'000}, {false, true}},
        SettleCase{"burst_then_quiet",
                   {10'000, 50'000, 200'000, 449'000, 700'000},
                   {false, false, false, false, true}},
        SettleCase{"quiet_exactly", {10'000, 260'000}, {false, true}},
        SettleCase{"stays_settled", {10'000, 300'000, 310'000, 320'000}, {false, true, true, true}},
        // A stream of events never quiet: the limit ends settling.
        SettleCase{"limit",
                   {100'000, 300'000, 500'000, 700'000, 900'000, 1'100'000, 1'300'000, 1'500'000, 1'700'000,
                    1'900'000, 2'000'000},
                   {false, false, false, false, false, false, false, false, false, false, true}},
        SettleCase{"first_after_limit", {2'500'000}, {true}}),
    zarn::test::NameField{});

}  // namespace
