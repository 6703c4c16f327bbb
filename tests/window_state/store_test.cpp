/*
 * Drives a WindowStateStore by hand: window_ready() restores or captures a window, moved() and
 * resized() report changes, close_requested() and capture_all() bring the records up to date at
 * the end. Fake windows log the calls they receive, so a test can compare both the order of a
 * restore and the resulting record. In the tests built on the Store fixture, time is a counter
 * advanced by hand, which decides whether an event after a restore counts as an answer to it or as
 * the user's.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/row_name.hpp"
#include "window_state/tracker.hpp"

namespace {

using namespace zarn::window_state;  // NOLINT: test file

// A window that records what is done to it and reports a state the test sets.
class FakeWindow : public TrackedWindow {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) {}

    std::string label() const override { return m_label; }
    LiveWindow live() const override { return state; }
    std::vector<Rect> monitors() const override { return screens; }
    // Decoration and visibility feed back into the state; move, resize, maximize and fullscreen
    // are only logged, so live() goes on reporting the old geometry after a restore.
    void set_decorated(bool decorated) override {
        log.push_back(decorated ? "decorated" : "undecorated");
        state.decorated = decorated;
    }
    void move_outer(std::int32_t x, std::int32_t y) override {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        if (on_move) {
            on_move();
        }
    }
    void resize_inner(std::uint32_t w, std::uint32_t h) override {
        log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
    }
    void maximize() override { log.push_back("maximize"); }
    void set_fullscreen(bool on) override { log.push_back(on ? "fullscreen" : "windowed"); }
    void show_and_focus() override {
        log.push_back("show");
        state.visible = true;
    }

    LiveWindow state{.inner_width = 1280, .inner_height = 860, .outer_x = 30, .outer_y = 40};
    std::vector<Rect> screens{{0, 0, 1920, 1080}};
    std::vector<std::string> log;
    std::function<void()> on_move;

private:
    std::string m_label;
};

const WindowRecord saved{.width = 900, .height = 700, .x = 120, .y = 80, .prev_x = 5, .prev_y = 6};

class Store : public testing::Test {
protected:
    // The clock reads `now` through this, so advancing it affects stores already made. It replaces
    // any clock in the given options.
    WindowStateStore make(WindowStateStore::Options options = {}) {
        options.clock_us = [this] { return now; };
        return WindowStateStore(std::move(options));
    }
    std::int64_t now = 1'000'000'000;
};

TEST_F(Store, FirstWindowIsCapturedShownAndTracked) {
    auto store = make();
    FakeWindow window("main");
    EXPECT_TRUE(store.window_ready(window));
    EXPECT_EQ(window.log, std::vector<std::string>{"show"});
    EXPECT_EQ(store.record("main"),
              (WindowRecord{.width = 1280, .height = 860, .x = 30, .y = 40, .prev_x = 0, .prev_y = 0}));
    // No restore happened, so the first move counts at once.
    store.moved(window, 200, 100);
    // The move shifts the recorded 30 into prev_x before 200 takes its place.
    EXPECT_EQ(store.record("main")->prev_x, 30);
    EXPECT_EQ(store.record("main")->x, 200);
}

TEST_F(Store, SavedRecordIsRestoredInOrderThenShown) {
    auto store = make();
    store.load({{"main", saved}});
    FakeWindow window("main");
    store.window_ready(window);
    EXPECT_EQ(window.log,
              (std::vector<std::string>{"decorated", "move 120,80", "resize 900x700", "windowed", "show"}));
    // The fake still reports 1280x860 at 30,40, so this also shows that a restore does not capture
    // the live state over the record.
    EXPECT_EQ(store.record("main"), saved);
}

TEST_F(Store, DeniedLabelIsLeftAloneAndGetsNoRecord) {
    WindowStateStore::Options options;
    options.denylist.insert("main");
    auto store = make(std::move(options));
    store.load({{"main", saved}});
    FakeWindow window("main");
    EXPECT_FALSE(store.window_ready(window));
    EXPECT_TRUE(window.log.empty());
    // Denying a label blocks the restore, not the loading: the record from load() survives
    // untouched.
    EXPECT_EQ(store.record("main"), saved);
}

TEST_F(Store, SkippedLabelIsNotRestoredButGetsADefaultRecord) {
    WindowStateStore::Options options;
    options.skip_initial.insert("aux");
    auto store = make(std::move(options));
    FakeWindow window("aux");
    EXPECT_TRUE(store.window_ready(window));
    EXPECT_TRUE(window.log.empty());
    // A default record, not a capture: the fake reports 1280x860, and none of that is stored. The
    // window is not shown either.
    EXPECT_EQ(store.record("aux"), WindowRecord{});
}

TEST_F(Store, EventsDuringARestoreChangeNothing) {
    auto store = make();
    store.load({{"main", saved}});
    FakeWindow window("main");
    // The window system answers the restore's move synchronously, on the same thread that
    // holds the restore lock: the event must be skipped, not block or change the record.
    window.on_move = [&] {
        store.moved(window, 1, 2);
        store.resized(window, 10, 20);
    };
    store.window_ready(window);
    EXPECT_EQ(store.record("main"), saved);
}

TEST_F(Store, EventsWhileTheRestoreLockIsHeldAreSkippedWithoutWaiting) {
    auto store = make();
    FakeWindow window("main");
    store.window_ready(window);
    const WindowRecord before = *store.record("main");
    // Held by the test thread itself, so a handler that waited for the lock would never return.
    store.restore_lock().lock();
    store.moved(window, 500, 500);
    store.resized(window, 640, 480);
    store.restore_lock().unlock();
    // The skipped events are dropped, not queued for the unlock.
    EXPECT_EQ(store.record("main"), before);
    store.moved(window, 500, 500);
    EXPECT_EQ(store.record("main")->x, 500);
}

TEST_F(Store, AnswersToARestoreAreIgnoredUntilTheWindowSettles) {
    auto store = make();
    store.load({{"main", saved}});
    FakeWindow window("main");
    store.window_ready(window);
    // The window system's late answers: an intermediate place, then the restored one.
    now += 300'000;
    // If these moves counted, 0,0 and then 120,80 would leave prev at 0,0; the record must keep
    // its 5,6.
    store.moved(window, 0, 0);
    now += 20'000;
    store.moved(window, 120, 80);
    store.resized(window, 900, 700);
    EXPECT_EQ(store.record("main"), saved);
    // The user's move, after a quiet spell.
    now += 1'000'000;
    // The clock is now 1,000,000 past the last ignored answer and 1,320,000 past the restore. The
    // move counts, and prev takes the restored 120,80.
    store.moved(window, 400, 300);
    EXPECT_EQ(store.record("main"),
              (WindowRecord{.width = 900, .height = 700, .x = 400, .y = 300, .prev_x = 120, .prev_y = 80}));
}

struct EventCase {
    const char* name;
    bool minimized;
    bool maximized;
    bool move_counts;
    bool resize_counts;
};

class StoreEvents : public testing::TestWithParam<EventCase> {};

TEST_P(StoreEvents, MinimizedSkipsBothMaximizedSkipsResizes) {
    const EventCase& c = GetParam();
    WindowStateStore store({});
    FakeWindow window("main");
    store.window_ready(window);
    // Set before the events, because moved() and resized() carry no such flags and the store can
    // learn them only through live().
    window.state.minimized = c.minimized;
    window.state.maximized = c.maximized;
    store.moved(window, 0, 0);
    store.resized(window, 1920, 1050);
    const WindowRecord record = *store.record("main");
    // A counted move turns x from 30 to 0 and prev_x from 0 to 30; a skipped one leaves both.
    EXPECT_EQ(record.x == 0 && record.prev_x == 30, c.move_counts) << c.name;
    EXPECT_EQ(record.width == 1920, c.resize_counts) << c.name;
}

// Moves count while maximized, since that is what pushes the earlier place into prev; a counted
// resize would overwrite the size to go back to.
INSTANTIATE_TEST_SUITE_P(Table, StoreEvents,
                         testing::Values(EventCase{"normal", false, false, true, true},
                                         EventCase{"maximized", false, true, true, false},
                                         EventCase{"minimized", true, false, false, false}),
                         zarn::test::NameField{});

TEST_F(Store, CloseWhileMaximizedKeepsTheSizeAndPlaceFromBefore) {
    auto store = make();
    FakeWindow window("main");
    store.window_ready(window);
    store.moved(window, 100, 120);
    store.resized(window, 1000, 700);
    // Maximizing moves the window to the work area's corner and grows it.
    window.state = {.inner_width = 1920,
                    .inner_height = 1050,
                    .outer_x = 0,
                    .outer_y = 0,
                    .maximized = true,
                    .visible = true};
    // x,y goes from 100,120 to 0,0 and prev becomes 100,120. The resize that follows is skipped
    // because the window is maximized, so 1000x700 stays.
    store.moved(window, 0, 0);
    store.resized(window, 1920, 1050);
    store.close_requested(window);
    EXPECT_EQ(
        store.record("main"),
        (WindowRecord{
            .width = 1000, .height = 700, .x = 0, .y = 0, .prev_x = 100, .prev_y = 120, .maximized = true}));
    // Next start: placed at the old position, sized, then maximized.
    auto next = make();
    // The snapshot takes the place of a file between two runs. As the record is maximized, the
    // move uses prev (100,120) and not x,y (0,0).
    next.load(store.snapshot());
    FakeWindow again("main");
    next.window_ready(again);
    EXPECT_EQ(again.log, (std::vector<std::string>{"decorated", "move 100,120", "resize 1000x700", "maximize",
                                                   "windowed", "show"}));
}

TEST_F(Store, CaptureAllUpdatesOnlyLiveWindowsWithRecords) {
    auto store = make();
    const WindowRecord gone{.width = 10, .height = 10, .x = 1, .y = 1};
    store.load({{"gone", gone}});
    FakeWindow window("main");
    store.window_ready(window);
    FakeWindow stranger("stranger");
    // Changed with no moved() call, so 77 can reach the record only through capture_all().
    window.state.outer_x = 77;
    TrackedWindow* live[] = {&window, &stranger};
    store.capture_all(live, StateFlags::all());
    EXPECT_EQ(store.record("main")->x, 77);
    EXPECT_EQ(store.record("gone"), gone);
    // This window never went through window_ready(), so it has no record, and capturing does not
    // create one.
    EXPECT_FALSE(store.record("stranger").has_value());
}

}  // namespace
