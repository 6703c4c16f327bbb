/*
 * Checks, table by table, the plain functions behind message boxes and the save chooser, without
 * opening a dialog. The first table feeds a button set and an outcome to message_answer and
 * message_affirmative, and compares both the answer text and the yes-or-no result. The other two
 * look at saving: save_file_chooser turns a name and an extension into a chooser request, and
 * save_name_field cuts a name down to what may stand in the name field. The tests share no
 * changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/dialogs.hpp"
#include "tests/support/row_name.hpp"

namespace {

using zarn::platform::ButtonForm;
using zarn::platform::MessageButtons;
using zarn::platform::MessageOutcome;

// One row of the answer table. The labels inside buttons are empty for the built-in forms and
// listed in button order for the custom ones, so the outcome's index also picks the label: with
// {"Go", "Stop"}, index 1 is "Stop".
struct AnswerCase {
    MessageButtons buttons;
    MessageOutcome outcome;  // pressed button index, or closed
    const char* answer;
    bool affirmative;
};

class MessageAnswer : public testing::TestWithParam<AnswerCase> {};

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a form is added. Until it gets a case, such a form is named "unknown".
const char* form_name(ButtonForm form) {
    switch (form) {
        case ButtonForm::ok:
            return "ok";
        case ButtonForm::ok_cancel:
            return "ok_cancel";
        case ButtonForm::yes_no:
            return "yes_no";
        case ButtonForm::yes_no_cancel:
            return "yes_no_cancel";
        case ButtonForm::ok_custom:
            return "ok_custom";
        case ButtonForm::ok_cancel_custom:
            return "ok_cancel_custom";
        case ButtonForm::yes_no_cancel_custom:
            return "yes_no_cancel_custom";
    }
    return "unknown";
}

// "<form>_<custom labels>_<pressed button or closed>", e.g. "ok_custom_Go_closed".
std::string answer_row_name(const AnswerCase& row) {
    std::string name = form_name(row.buttons.form);
    // The labels keep apart rows that share form and outcome, since gtest wants unique names
    // within a suite: closing ok_custom gives "ok_custom_Go_closed" in one row and
    // "ok_custom_Cancel_closed" in another.
    for (const auto& label : row.buttons.labels) {
        name += "_" + label;
    }
    // This asks whether an index is held, not what it is, so pressing button 0 still gives
    // "_pressed_0".
    name += row.outcome ? "_pressed_" + std::to_string(*row.outcome) : std::string("_closed");
    return zarn::test::row_name(name);
}

TEST_P(MessageAnswer, MapsOutcomeToAnswerAndTruth) {
    const auto& c = GetParam();
    EXPECT_EQ(zarn::platform::message_answer(c.buttons, c.outcome), c.answer);
    // Consent is worked out from the outcome alone. The labels are not even passed, so no wording
    // of a button can change it.
    EXPECT_EQ(zarn::platform::message_affirmative(c.outcome), c.affirmative);
}

const MessageOutcome closed = std::nullopt;

// Two rules run through the rows. Index 0 is the one affirmative outcome. Closing answers with the
// last custom label where the form has a cancel button, so {"A", "B", "C"} gives "C", and with
// "Cancel" otherwise, even for ok and yes_no, which have no such button.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageAnswer,
    testing::Values(AnswerCase{{ButtonForm::ok, {}}, 0, "Ok", true},
                    AnswerCase{{ButtonForm::ok, {}}, closed, "Cancel", false},
                    AnswerCase{{ButtonForm::ok_cancel, {}}, 0, "Ok", true},
                    AnswerCase{{ButtonForm::ok_cancel, {}}, 1, "Cancel", false},
                    AnswerCase{{ButtonForm::ok_cancel, {}}, closed, "Cancel", false},
                    AnswerCase{{ButtonForm::yes_no, {}}, 0, "Yes", true},
                    AnswerCase{{ButtonForm::yes_no, {}}, 1, "No", false},
                    AnswerCase{{ButtonForm::yes_no, {}}, closed, "Cancel", false},
                    AnswerCase{{ButtonForm::yes_no_cancel, {}}, 0, "Yes", true},
                    AnswerCase{{ButtonForm::yes_no_cancel, {}}, 1, "No", false},
                    AnswerCase{{ButtonForm::yes_no_cancel, {}}, 2, "Cancel", false},
                    AnswerCase{{ButtonForm::yes_no_cancel, {}}, closed, "Cancel", false},
                    AnswerCase{{ButtonForm::ok_custom, {"Go"}}, 0, "Go", true},
                    AnswerCase{{ButtonForm::ok_custom, {"Go"}}, closed, "Cancel", false},
                    // A custom label that reads like another answer is still only the label: closing
                    // gives "Cancel" text but is no consent.
                    AnswerCase{{ButtonForm::ok_custom, {"Cancel"}}, closed, "Cancel", false},
                    AnswerCase{{ButtonForm::ok_cancel_custom, {"Go", "Stop"}}, 0, "Go", true},
                    AnswerCase{{ButtonForm::ok_cancel_custom, {"Go", "Stop"}}, 1, "Stop", false},
                    AnswerCase{{ButtonForm::ok_cancel_custom, {"Go", "Stop"}}, closed, "Stop", false},
                    AnswerCase{{ButtonForm::ok_cancel_custom, {"Yes", "Ok"}}, 1, "Ok", false},
                    AnswerCase{{ButtonForm::yes_no_cancel_custom, {"A", "B", "C"}}, 0, "A", true},
                    AnswerCase{{ButtonForm::yes_no_cancel_custom, {"A", "B", "C"}}, 1, "B", false},
                    AnswerCase{{ButtonForm::yes_no_cancel_custom, {"A", "B", "C"}}, 2, "C", false},
                    AnswerCase{{ButtonForm::yes_no_cancel_custom, {"A", "B", "C"}}, closed, "C", false}),
    [](const testing::TestParamInfo<AnswerCase>& row) { return answer_row_name(row.param); });

TEST(SaveFileChooser, TitleNameAndFilter) {
    struct Row {
        const char* name;
        const char* extension;
        const char* filter_name;  // nullptr: no filter
        const char* pattern;
    };
    // The filter's name is the upper-cased extension while its pattern keeps the extension as
    // given, so "maß" is shown as "MASS" but still matched as "maß". The extension comes from its
    // own argument, not from the name: an empty one means no filter.
    const Row rows[] = {
        {"report.pdf", "pdf", "PDF", "pdf"},
        // Full Unicode upper-casing: "ß" becomes "SS", "é" becomes "É".
        {"Straße.maß", "maß", "MASS", "maß"},
        {"x.été", "été", "ÉTÉ", "été"},
        // A leading dot is kept, so the pattern has two dots in a row.
        {"a.txt", ".txt", ".TXT", ".txt"},
        {"", "", nullptr, nullptr},
        {"name without extension", "", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        const auto request = zarn::platform::save_file_chooser(row.name, row.extension);
        EXPECT_EQ(request.action, zarn::platform::ChooserAction::save);
        EXPECT_EQ(request.title, "Save File");
        EXPECT_EQ(request.name, std::string(row.name));
        EXPECT_FALSE(request.folder);
        if (row.filter_name == nullptr) {
            EXPECT_TRUE(request.filters.empty()) << row.extension;
        } else {
            // An assertion rather than an expectation: it leaves the test before filters[0] is
            // read from an empty list.
            ASSERT_EQ(request.filters.size(), 1u);
            EXPECT_EQ(request.filters[0].name, row.filter_name);
            EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{row.pattern});
        }
    }
}

// The save chooser's name field gets the last component of the page's name, so that the
// chooser's own folder is where a Return saves.
TEST(SaveNameField, KeepsOnlyTheLastPathComponent) {
    struct Row {
        const char* name;
        // No value means the field is left unset, which differs from holding an empty string.
        std::optional<std::string> field;
    };
    // Only the forward slash separates components, so a backslash stays part of the name. A last
    // component that begins with a tilde gets "./" in front: "a/~b" becomes "./~b". In
    // "~/notes.txt" the tilde belongs to a dropped folder, so the result is plain "notes.txt".
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"name with spaces.txt", "name with spaces.txt"},
        {"/etc/cron.d/job", "job"},
        {"../../.bashrc", ".bashrc"},
        {"sub/../../up.txt", "up.txt"},
        {"file:///tmp/x.txt", "x.txt"},
        {"back\\slash.txt", "back\\slash.txt"},
        {"~root", "./~root"},
        {"~/notes.txt", "notes.txt"},
        {"a/~b", "./~b"},
        {".hidden", ".hidden"},
        {"...", "..."},
        // Nothing left: the field stays empty, as for a missing name.
        {"", std::nullopt},
        {"/", std::nullopt},
        {"folder/", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zarn::platform::save_name_field(row.name), row.field) << row.name;
    }
}

}  // namespace
