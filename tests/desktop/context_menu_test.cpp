/*
 * Checks by table how adjust_context_menu turns the engine's menu into the one that is shown. A
 * row gives the engine's actions in order and what was under the pointer; the result is a list of
 * steps, each either keeping an engine entry by its index or putting in the open-in-browser entry.
 * Only plain values go in and out, so no web view or display is needed. The small builders keep
 * rows short, and describe() makes a failed comparison readable.
 */
#include "desktop/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/row_name.hpp"

namespace zarn::desktop {
namespace {

using Kind = MenuStep::Kind;

// The rows use this action for separators, which have no stock action of their own.
constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
constexpr auto OPEN = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
constexpr auto OPEN_NEW = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW;
constexpr auto DOWNLOAD = WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK;
constexpr auto COPY_LINK = WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD;
constexpr auto BACK = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
constexpr auto FORWARD = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
constexpr auto RELOAD = WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
constexpr auto CUT = WEBKIT_CONTEXT_MENU_ACTION_CUT;
constexpr auto COPY = WEBKIT_CONTEXT_MENU_ACTION_COPY;
constexpr auto PASTE = WEBKIT_CONTEXT_MENU_ACTION_PASTE;
constexpr auto PASTE_PLAIN = WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
constexpr auto DELETE = WEBKIT_CONTEXT_MENU_ACTION_DELETE;
constexpr auto SELECT_ALL = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
constexpr auto INPUT_METHODS = WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS;
constexpr auto UNICODE = WEBKIT_CONTEXT_MENU_ACTION_UNICODE;
constexpr auto EMOJI = WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI;
// May occur several times in one menu, as in "misspelled_word", so an entry is identified by its
// index and not by its action.
constexpr auto GUESS = WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS;
constexpr auto IGNORE_SPELLING = WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING;
constexpr auto LEARN_SPELLING = WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING;
constexpr auto OPEN_IMAGE_NEW = WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW;
constexpr auto DOWNLOAD_IMAGE = WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK;
constexpr auto COPY_IMAGE = WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD;
constexpr auto COPY_IMAGE_URL = WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD;
constexpr auto OPEN_FRAME_NEW = WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW;
constexpr auto OPEN_VIDEO_NEW = WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW;
constexpr auto DOWNLOAD_VIDEO = WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK;
constexpr auto PLAY = WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY;
constexpr auto COPY_VIDEO_LINK = WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD;
constexpr auto INSPECT = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
// Stands for an entry that is not one of the engine's stock items; "only_dropped_entries" expects
// it to go.
constexpr auto CUSTOM = WEBKIT_CONTEXT_MENU_ACTION_CUSTOM;

// `index` counts in the engine's menu, not in the result. In "image_link" the entries 5 and 6 go,
// and the ones after them are still keep(7) and keep(8).
MenuStep keep(std::size_t index) {
    return {Kind::keep, index};
}
// The new entry has no source in the engine's menu, so the index is a fixed 0, even in
// "selection_with_link", where it takes the place of entry 2.
MenuStep browser() {
    return {Kind::open_in_browser, 0};
}

// A default hit: the rows that use it expect neither a browser entry nor Inspect Element.
MenuHit no_hit() {
    return {};
}
// The address is the same in all rows because the steps do not carry it. `may_open` decides
// whether the browser entry appears: when false, the engine's link items go without a replacement
// and Copy Link Address remains.
MenuHit link(bool may_open, bool extras = false) {
    return {"https://app.zarn.example/doc", may_open, extras};
}
// Extras without a link, for the page background. This is what lets Inspect Element stay.
MenuHit extras() {
    return {std::nullopt, false, true};
}

struct MenuCase {
    const char* name;
    // Positions matter here: they are the indexes that the expected keep() steps refer to.
    std::vector<WebKitContextMenuAction> actions;  // the engine's menu, in order
    MenuHit hit;
    // Compared in order and in full. An empty list stands for a menu that is not shown.
    std::vector<MenuStep> expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of the raw bytes of the struct.
void PrintTo(const MenuCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes the steps in one line: browser() followed by keep(3) becomes "[browser][3]". An empty
// list gives an empty text.
std::string describe(const std::vector<MenuStep>& steps) {
    std::string out;
    for (const auto& step : steps) {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
        // "literal" + std::string temporaries.
        if (step.kind == Kind::open_in_browser) {
            out += "[browser]";
        } else {
            out += '[';
            out += std::to_string(step.source);
            out += ']';
        }
    }
    return out;
}

class ContextMenuTable : public ::testing::TestWithParam<MenuCase> {};

// Separators are judged after the other entries have been dropped. In "separator_runs_collapse"
// entry 2 goes, which leaves the separators 1 and 3 side by side; the first is kept, giving 0, 1,
// 4. In "document_inspect_without_extras" Inspect Element goes, so separator 2 would trail and
// goes with it.
TEST_P(ContextMenuTable, KeepsDropsAndReplaces) {
    const auto& c = GetParam();
    const auto steps = adjust_context_menu(c.actions, c.hit);
    EXPECT_EQ(steps, c.expected) << "got " << describe(steps) << ", want " << describe(c.expected);
}

// The browser entry takes the place of the first link item, whichever that is. With a link but no
// such item, as in "link_without_engine_link_items", it goes to the top and the engine's entries
// follow without a separator between. Link items without a link under the pointer are dropped,
// except for Copy Link Address. A new rule for an action needs a row where the entry stays or
// goes, and one where a separator is next to it.
INSTANTIATE_TEST_SUITE_P(
    Menus, ContextMenuTable,
    ::testing::Values(
        // The page background: navigation items stay; Inspect Element only with extras.
        MenuCase{"document", {BACK, FORWARD, RELOAD}, no_hit(), {keep(0), keep(1), keep(2)}},
        MenuCase{
            "document_inspect_without_extras", {BACK, RELOAD, SEP, INSPECT}, no_hit(), {keep(0), keep(1)}},
        MenuCase{"document_inspect_with_extras",
                 {BACK, RELOAD, SEP, INSPECT},
                 extras(),
                 {keep(0), keep(1), keep(2), keep(3)}},
        // A link: the engine's three ways of following it become one entry in the first
        // one's place; Copy Link Address stays.
        MenuCase{"web_link", {OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK}, link(true), {browser(), keep(3)}},
        MenuCase{"link_new_window_first", {OPEN_NEW, COPY_LINK}, link(true), {browser(), keep(1)}},
        MenuCase{"link_that_may_not_open", {OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK}, link(false), {keep(3)}},
        MenuCase{"link_with_extras",
                 {OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK, SEP, INSPECT},
                 link(true, true),
                 {browser(), keep(3), keep(4), keep(5)}},
        MenuCase{"link_without_engine_link_items",
                 {COPY, SEP, SELECT_ALL},
                 link(true),
                 {browser(), keep(0), keep(1), keep(2)}},
        MenuCase{"link_items_without_a_link", {OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK}, no_hit(), {keep(3)}},
        // An image link: image copies stay, new windows and silent downloads go.
        MenuCase{"image_link",
                 {OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK, SEP, OPEN_IMAGE_NEW, DOWNLOAD_IMAGE, COPY_IMAGE,
                  COPY_IMAGE_URL},
                 link(true),
                 {browser(), keep(3), keep(4), keep(7), keep(8)}},
        MenuCase{"image_only",
                 {OPEN_IMAGE_NEW, DOWNLOAD_IMAGE, COPY_IMAGE, COPY_IMAGE_URL},
                 no_hit(),
                 {keep(2), keep(3)}},
        // Editing: everything stays, separators included.
        MenuCase{"editable",
                 {CUT, COPY, PASTE, PASTE_PLAIN, DELETE, SEP, SELECT_ALL, SEP, INPUT_METHODS, UNICODE, EMOJI},
                 no_hit(),
                 {keep(0), keep(1), keep(2), keep(3), keep(4), keep(5), keep(6), keep(7), keep(8), keep(9),
                  keep(10)}},
        MenuCase{"misspelled_word",
                 {GUESS, GUESS, SEP, IGNORE_SPELLING, LEARN_SPELLING, SEP, CUT, COPY, PASTE},
                 no_hit(),
                 {keep(0), keep(1), keep(2), keep(3), keep(4), keep(5), keep(6), keep(7), keep(8)}},
        MenuCase{"selection_with_link",
                 {COPY, SEP, OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK},
                 link(true),
                 {keep(0), keep(1), browser(), keep(5)}},
        // Media: playback and copying stay, new windows and downloads go.
        MenuCase{"video",
                 {PLAY, SEP, OPEN_VIDEO_NEW, DOWNLOAD_VIDEO, COPY_VIDEO_LINK},
                 no_hit(),
                 {keep(0), keep(1), keep(4)}},
        // Separators never lead, trail or double once their neighbours are gone.
        MenuCase{"separator_runs_collapse",
                 {COPY, SEP, OPEN_FRAME_NEW, SEP, PASTE},
                 no_hit(),
                 {keep(0), keep(1), keep(4)}},
        MenuCase{"leading_and_trailing_separators",
                 {SEP, OPEN_FRAME_NEW, SEP, COPY, SEP, OPEN_IMAGE_NEW, SEP},
                 no_hit(),
                 {keep(3)}},
        // Nothing left: the caller shows no menu at all.
        MenuCase{"only_dropped_entries", {OPEN_FRAME_NEW, SEP, DOWNLOAD_IMAGE, CUSTOM}, no_hit(), {}},
        MenuCase{"inspect_only_without_extras", {INSPECT}, no_hit(), {}},
        MenuCase{"empty_menu", {}, no_hit(), {}}),
    zarn::test::NameField{});

}  // namespace
}  // namespace zarn::desktop
