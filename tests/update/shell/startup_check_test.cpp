// The start-up check's decisions, step by step: what is asked, what is written, and whether
// the restart is requested. The real updater is built; the network, the dialog and the
// restart are the test's own, so every path can be walked in one process.

#include "update/shell/startup_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/row_name.hpp"

namespace zarn::update {
namespace {

enum class Checked { fails, nothing, offers };
enum class Answer { none, later, accept };
enum class Installed { none, fails, succeeds };

// One row of the table: the first fields steer the replaced steps, the rest say what must be
// observed. Rows that stop early still carry `accept` and `succeeds`, so a flow that went on past
// its stopping point would show up as a question, an install or a restart.
struct FlowCase {
    const char* name;
    bool build_fails;
    Checked checked;
    Answer answer;
    Installed installed;
    // What must be seen:
    bool asked;
    bool installed_called;
    bool restarted;
    std::vector<std::string> lines;
};

// The version has a pre-release part and build metadata, both of which must appear unshortened in
// the question. The body is filled so that a prompt that included it would fail the exact
// comparison of the message.
UpdateRecord offered_record() {
    UpdateRecord record;
    record.current_version = "0.2.6";
    record.version = "1.0.0-rc.1+build.5";
    record.body = "notes are not shown";
    return record;
}

class StartupFlow : public testing::TestWithParam<FlowCase> {};

// Runs one row through the real flow. The steps record their calls in local variables captured by
// reference, which is enough because the flow is over when run_startup_check returns.
TEST_P(StartupFlow, FollowsTheOutcome) {
    const FlowCase& c = GetParam();
    bool asked = false;
    bool install_called = false;
    int restarts = 0;
    std::vector<std::string> lines;

    StartupCheckSteps steps;
    steps.build_updater = [&]() -> Result<Updater> {
        if (c.build_fails) {
            return fail("Updater does not have any endpoints set.");
        }
        // These settings only have to let the build succeed; the check step below ignores the
        // updater it receives.
        UpdateSettings settings;
        settings.endpoints = {"http://127.0.0.1:9/latest.json"};
        settings.pubkey = "unused";
        return Updater::build(settings, SemVer{0, 2, 6, {}, {}});
    };
    steps.check = [&](const Updater&) -> Result<std::optional<UpdateRecord>> {
        // There are three distinct results: an error, success with an empty optional, and success
        // with a record. `offers` breaks out of the switch and reaches the final return.
        switch (c.checked) {
            case Checked::fails:
                return fail("error sending request for url (http://127.0.0.1:9/latest.json)");
            case Checked::nothing:
                return std::optional<UpdateRecord>();
            case Checked::offers:
                break;
        }
        return std::optional<UpdateRecord>(offered_record());
    };
    steps.ask = [&](const platform::MessageDialogRequest& request) {
        // The expectations in this step run only if it is called, so `asked` is needed to notice a
        // question that never came.
        asked = true;
        EXPECT_EQ(request.title, "Update available");
        EXPECT_EQ(request.message,
                  "Zarn 1.0.0-rc.1+build.5 is available (you're on 0.2.6). Restart now to update?");
        // Anything but `accept` counts as a refusal, as the dialog's yes-or-no result does.
        return c.answer == Answer::accept;
    };
    steps.download_and_install = [&](const UpdateRecord& record) -> Result<void> {
        install_called = true;
        // The record offered by the check must arrive here unchanged.
        EXPECT_EQ(record.version, "1.0.0-rc.1+build.5");
        if (c.installed == Installed::fails) {
            return fail("`Download request failed with status: 404 Not Found`");
        }
        return {};
    };
    // Counted rather than flagged, so that a second restart request would fail the test too.
    steps.restart = [&] { ++restarts; };
    // The view is copied into a string, since the text behind it need not outlive the call.
    steps.write_line = [&](std::string_view line) { lines.emplace_back(line); };

    run_startup_check(steps);

    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(install_called, c.installed_called) << c.name;
    EXPECT_EQ(restarts, c.restarted ? 1 : 0) << c.name;
    // Compares the number, order and full text of the lines, including the newline that the flow
    // itself adds.
    EXPECT_EQ(lines, c.lines) << c.name;
}

// Failures are not all treated alike. A build or install error writes one line made of a fixed
// prefix, the error's message and a newline, whereas a failed check writes nothing and looks the
// same as having no update. Only the last row, where every step succeeds and the user accepts,
// restarts.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupFlow,
    testing::Values(FlowCase{"updater cannot be built",
                             true,
                             Checked::offers,
                             Answer::accept,
                             Installed::succeeds,
                             false,
                             false,
                             false,
                             {"updater not available: Updater does not have any endpoints set.\n"}},
                    FlowCase{"failed check is silent",
                             false,
                             Checked::fails,
                             Answer::accept,
                             Installed::succeeds,
                             false,
                             false,
                             false,
                             {}},
                    FlowCase{"no update is silent",
                             false,
                             Checked::nothing,
                             Answer::accept,
                             Installed::succeeds,
                             false,
                             false,
                             false,
                             {}},
                    FlowCase{"later (or closed) changes nothing",
                             false,
                             Checked::offers,
                             Answer::later,
                             Installed::succeeds,
                             true,
                             false,
                             false,
                             {}},
                    FlowCase{
                        "failed install writes one line and stays",
                        false,
                        Checked::offers,
                        Answer::accept,
                        Installed::fails,
                        true,
                        true,
                        false,
                        {"update install failed: `Download request failed with status: 404 Not Found`\n"}},
                    FlowCase{"installed update restarts",
                             false,
                             Checked::offers,
                             Answer::accept,
                             Installed::succeeds,
                             true,
                             true,
                             true,
                             {}}),
    test::NameField{});

// Tests the prompt without the flow, including the kind and the buttons, which the flow test does
// not look at.
TEST(UpdatePrompt, TitleTextKindAndButtons) {
    const auto request = update_prompt(offered_record());
    EXPECT_EQ(request.title, "Update available");
    EXPECT_EQ(request.message,
              "Zarn 1.0.0-rc.1+build.5 is available (you're on 0.2.6). Restart now to update?");
    EXPECT_EQ(request.kind, platform::MessageKind::info);
    EXPECT_EQ(request.buttons.form, platform::ButtonForm::ok_cancel_custom);
    // The order of the labels matters: a button is reported by its index and only index 0 is
    // consent. Swapping the two would make "Later" start the update.
    EXPECT_EQ(request.buttons.labels, (std::vector<std::string>{"Restart & Update", "Later"}));
    // Only the accepting button reads as consent; "Later" and closing the window do not.
    EXPECT_TRUE(platform::message_affirmative(0));
    EXPECT_FALSE(platform::message_affirmative(1));
    EXPECT_FALSE(platform::message_affirmative(std::nullopt));
}

}  // namespace
}  // namespace zarn::update
