// save_file through its real handler and the real GTK save chooser, answered in-process
// (without a portal GtkFileChooserNative shows a GtkFileChooserDialog of this process). Needs a
// display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_util.hpp"
#include "bridge/invocation.hpp"
#include "platform/main_thread.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/file_chooser.hpp"
#include "tests/support/recorded_reply.hpp"
#include "tests/support/row_name.hpp"

namespace fs = std::filesystem;

namespace {

using zarn::test::pump_until;

using Answer = zarn::test::RecordedAnswer;

// Starts save_file with `args`; the answer lands in `answer`.
void start_save(const std::string& args, Answer& answer) {
    auto body = zarn::parse_json(args);
    ASSERT_TRUE(body.has_value()) << args;
    zarn::bridge::Request request;
    request.command = "save_file";
    request.body = std::move(*body);
    auto reply = zarn::test::recording_reply("save_file", answer);
    // A caller with every member set: GCC 12 under the sanitizers takes a defaulted one's
    // script sink for uninitialised.
    zarn::bridge::Caller caller{"main", "main", nullptr, [](std::string) {}};
    zarn::bridge::Invocation invocation{
        std::move(request), std::move(reply), std::move(caller), "save_file", {}, nullptr};
    zarn::shell::save_file(invocation);
}

// The visible save choosers, by the name in their name field.
std::map<std::string, GtkWidget*> choosers() {
    std::map<std::string, GtkWidget*> found;
    for (GtkWidget* widget : zarn::test::visible_file_choosers()) {
        char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(widget));
        found[name != nullptr ? name : ""] = widget;
        g_free(name);
    }
    return found;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SaveFileChooser : public testing::Test {
protected:
    void SetUp() override {
        static const bool display = [] {
            const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
            zarn::platform::mark_main_thread();
            return opened;
        }();
        if (!display) {
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        }
    }
};

// Two calls at once: two choosers, neither tied to a window nor modal, each answered on its
// own; the second answered first.
TEST_F(SaveFileChooser, OverlappingCallsEachGetTheirOwnChooserAndAnswer) {
    char dir[] = "/tmp/zarn-save-overlap-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Answer first;
    Answer second;
    start_save(R"({"defaultName":"first.txt","extension":"txt","dataBase64":"Zmlyc3Q="})", first);
    start_save(R"({"defaultName":"second.txt","extension":"txt","dataBase64":"c2Vjb25k"})", second);
    ASSERT_TRUE(pump_until([] { return choosers().size() == 2; })) << "two choosers at once";
    for (const auto& [name, chooser] : choosers()) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save File") << name;
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), nullptr) << name << " has a parent";
        EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(chooser))) << name << " is modal";
    }

    GtkWidget* later = choosers().at("second.txt");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(later), dir);
    const std::string wanted = std::string(dir) + "/second.txt";
    ASSERT_TRUE(zarn::test::wait_for_filename(later, wanted));
    gtk_dialog_response(GTK_DIALOG(later), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until([&] { return second.done; }));
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.text, "true");
    EXPECT_FALSE(first.done) << "the first call answered with the second chooser";
    EXPECT_EQ(read_file(wanted), "second");

    gtk_dialog_response(GTK_DIALOG(choosers().at("first.txt")), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return first.done; }));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, "false");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

struct ArgumentCase {
    const char* name;
    const char* args;
    const char* error;
};

class SaveFileArguments : public SaveFileChooser, public testing::WithParamInterface<ArgumentCase> {};

// The arguments are read in the order defaultName, extension, dataBase64: the first one that
// is missing or not a string is the one named, and no chooser opens.
TEST_P(SaveFileArguments, FirstBadArgumentInReadingOrderIsNamed) {
    Answer answer;
    start_save(GetParam().args, answer);
    ASSERT_TRUE(pump_until([&] { return answer.done; }));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, zarn::json_quote(GetParam().error));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(choosers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveFileArguments,
    testing::Values(
        ArgumentCase{
            "NothingNamesDefaultName", "{}",
            "invalid args `defaultName` for command `save_file`: command save_file missing required key "
            "defaultName"},
        ArgumentCase{
            "ExtensionBeforeMissingData", R"({"defaultName":"a"})",
            "invalid args `extension` for command `save_file`: command save_file missing required key "
            "extension"},
        ArgumentCase{
            "ExtensionBeforeIllTypedData", R"({"defaultName":"a","dataBase64":5})",
            "invalid args `extension` for command `save_file`: command save_file missing required key "
            "extension"},
        ArgumentCase{
            "IllTypedExtensionBeforeData", R"({"defaultName":"a","extension":1})",
            "invalid args `extension` for command `save_file`: invalid type: integer 1, expected a string"},
        ArgumentCase{
            "DataLast", R"({"defaultName":"a","extension":"txt"})",
            "invalid args `dataBase64` for command `save_file`: command save_file missing required key "
            "dataBase64"}),
    zarn::test::NameField{});

}  // namespace
