/*
 * Calls the save, restore and file-name commands directly, through a context wired to one fake
 * window and an in-memory list in place of a disk. A save reads the window's live state into the
 * store, then appends the serialized store to `saved`; a restore goes the other way, from the
 * stored record to calls logged in `actions`. The stored record and the live state differ in
 * width, height, x and y alike, so an expected number shows which side it came from.
 */
#include "window_state/save_restore.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "tests/support/row_name.hpp"

namespace {

using namespace zarn::window_state;  // NOLINT: test file

// The setters only log and leave m_state alone, so live() gives the same answer before and after a
// restore.
class Window final : public TrackedWindow {
public:
    explicit Window(std::string label, LiveWindow state) : m_label(std::move(label)), m_state(state) {}
    std::string label() const override { return m_label; }
    LiveWindow live() const override { return m_state; }
    std::vector<Rect> monitors() const override { return {{0, 0, 1920, 1080}}; }
    void set_decorated(bool) override { actions.push_back("decorated"); }
    void move_outer(std::int32_t x, std::int32_t y) override {
        actions.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void resize_inner(std::uint32_t, std::uint32_t) override { actions.push_back("resize"); }
    void maximize() override { actions.push_back("maximize"); }
    void set_fullscreen(bool) override { actions.push_back("fullscreen"); }
    void show_and_focus() override { actions.push_back("show"); }
    std::vector<std::string> actions;

private:
    std::string m_label;
    LiveWindow m_state;
};

class Commands : public testing::Test {
protected:
    Commands() : store(WindowStateStore::Options{}) {
        store.load({{"main", WindowRecord{.width = 800, .height = 600, .x = 70, .y = 90}}});
    }

    // The callbacks capture this and work on the fixture's own members, so a context must not be
    // used once the fixture is gone.
    CommandContext context() {
        return CommandContext{
            .store = store,
            .find_window = [this](std::string_view label) -> TrackedWindow* {
                return label == "main" ? &main_window : nullptr;
            },
            .all_windows = [this] { return std::vector<TrackedWindow*>{&main_window}; },
            .save = [this]() -> zarn::Result<void> {
                // Serialized at the moment of the call, so the text shows whether the capture had
                // already reached the store.
                saved.push_back(serialize_state(store.snapshot()));
                return {};
            },
            .file_name = ".window-state.json",
        };
    }

    WindowStateStore store;
    Window main_window{
        "main",
        LiveWindow{.inner_width = 1000, .inner_height = 700, .outer_x = 5, .outer_y = 6, .visible = true}};
    std::vector<std::string> saved;
};

struct ErrorCase {
    const char* name;
    const char* operation;
    std::string label;
    std::int64_t flags;
    std::string error;
};

class CommandErrors : public Commands, public testing::WithParamInterface<ErrorCase> {};

TEST_P(CommandErrors, FailWithTheirTextsAndChangeNothing) {
    const ErrorCase& c = GetParam();
    auto ctx = context();
    const auto before = store.snapshot();
    // The std::string makes this compare text rather than pointers; an operation other than
    // save_window_state runs restore_state.
    const auto result = std::string(c.operation) == "save_window_state"
                            ? save_window_state(ctx, c.flags)
                            : restore_state(ctx, c.label, c.flags);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(store.snapshot(), before) << c.name;
    EXPECT_TRUE(saved.empty()) << c.name;
    EXPECT_TRUE(main_window.actions.empty()) << c.name;
}

// 63 sets the six low bits and gets past the flag check; 64 is the first bit beyond them. 127 is
// 63 + 64: valid bits do not excuse the extra one, and the error gives the whole value.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandErrors,
    testing::Values(
        ErrorCase{"save_bit_64", "save_window_state", "", 64, "Invalid state flags bits: 64"},
        ErrorCase{"save_negative", "save_window_state", "", -1, "Invalid state flags bits: -1"},
        ErrorCase{"restore_bit_128", "restore_state", "main", 127, "Invalid state flags bits: 127"},
        ErrorCase{"restore_unknown_label", "restore_state", "settings", 63,
                  "Couldn't find window with label: settings"},
        ErrorCase{"restore_empty_label", "restore_state", "", 63, "Couldn't find window with label: "},
        // Both wrong: the aspect set is checked first.
        ErrorCase{"restore_both_wrong", "restore_state", "nope", 64, "Invalid state flags bits: 64"}),
    zarn::test::NameField{});

TEST_F(Commands, SaveCapturesTheGivenAspectsThenWrites) {
    auto ctx = context();
    const auto result = save_window_state(ctx, 1);  // size only
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is_null());
    ASSERT_EQ(saved.size(), 1u);
    // The size comes from the live window (1000x700); the place stays at the record's 70,90
    // instead of the live 5,6.
    EXPECT_EQ(store.record("main"), (WindowRecord{.width = 1000, .height = 700, .x = 70, .y = 90}));
    EXPECT_EQ(saved[0], serialize_state(store.snapshot()));
}

TEST_F(Commands, RestoreAppliesTheRecordToTheNamedWindow) {
    auto ctx = context();
    const auto result = restore_state(ctx, "main", 2);  // position only
    ASSERT_TRUE(result.has_value());
    // No resize is logged for the record's 800x600, and show comes last even though the window is
    // already visible.
    EXPECT_EQ(main_window.actions, (std::vector<std::string>{"move 70,90", "show"}));
}

TEST_F(Commands, FilenameAnswersTheFileName) {
    const auto result = filename(context());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(boost::json::serialize(*result), "\".window-state.json\"");
}

}  // namespace
