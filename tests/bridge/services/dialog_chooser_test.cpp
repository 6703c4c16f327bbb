// The dialog service's file choosers through their real handlers and the real GTK chooser,
// answered in-process. Needs a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json_util.hpp"
#include "bridge/invocation.hpp"
#include "bridge/operation.hpp"
#include "bridge/services/page_services.hpp"
#include "platform/main_thread.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/file_chooser.hpp"
#include "tests/support/recorded_reply.hpp"

namespace fs = std::filesystem;

namespace {

using zarn::test::pump_until;

using Answer = zarn::test::RecordedAnswer;

// Sends one operation through the service's own handler, as a page request would arrive. The reply
// is recorded in `answer`, possibly long after this returns, so the caller must keep `answer`
// alive until it is done.
void start(zarn::bridge::Service& service, const std::string& operation, const std::string& args,
           Answer& answer) {
    auto body = zarn::parse_json(args);
    ASSERT_TRUE(body.has_value()) << args;
    zarn::bridge::Request request;
    // The request carries the full command, such as plugin:dialog|open, while the lookup below
    // uses the bare name, open.
    request.command = "plugin:dialog|" + operation;
    request.body = std::move(*body);
    // Built before `request` is moved into the invocation, because it reads the command from it.
    auto reply = zarn::test::recording_reply(request.command, answer);
    const auto operations = service.operations();
    const auto* found = zarn::bridge::find_operation(operations, operation);
    ASSERT_NE(found, nullptr);
    zarn::bridge::Invocation invocation{
        std::move(request), std::move(reply), zarn::bridge::Caller{}, operation, {}, nullptr};
    zarn::bridge::invoke(*found, std::move(invocation));
}

// A file whose name is not UTF-8 cannot be handed to the page as a JSON string: choosing it
// answers the fixed error text instead; a UTF-8 name in the same folder answers its path.
TEST(DialogChooser, PathThatIsNotUtf8IsRefused) {
    if (!gtk_init_check(nullptr, nullptr)) {
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    zarn::platform::mark_main_thread();
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/zarn-dialog-utf8-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Byte 0xE9 announces a multi-byte UTF-8 sequence, but the dot after it is no continuation
    // byte, so the name is invalid.
    const std::string bad = std::string(dir) + "/caf\xe9.txt";  // Latin-1, not UTF-8
    const std::string good = std::string(dir) + "/plain.txt";
    std::ofstream(bad) << "x";
    std::ofstream(good) << "x";
    auto service = zarn::bridge::services::make_dialog_service("Zarn");

    // One service handles both files, the refused one first, so the second round also shows that a
    // refusal does not block later choices. The expected values are JSON text, quotes included.
    for (const auto& [path, expected] :
         {std::pair{bad, std::string("\"path contains invalid UTF-8 characters\"")},
          std::pair{good, zarn::json_quote(good)}}) {
        Answer answer;
        start(*service, "open", R"({"options":{"defaultPath":)" + zarn::json_quote(dir) + "}}", answer);
        ASSERT_TRUE(pump_until([] { return !zarn::test::visible_file_choosers().empty(); })) << "no chooser";
        GtkWidget* chooser = zarn::test::visible_file_choosers().back();
        // The chooser reads its folder asynchronously, so a single selection may come too early.
        // Selecting is repeated until the chooser reports exactly this path; the reported name is
        // a fresh allocation, or null while nothing is selected, and g_free accepts both.
        ASSERT_TRUE(pump_until([&] {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            const bool ready = name != nullptr && path == name;
            g_free(name);
            return ready;
        }));
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(pump_until([&] { return answer.done; }));
        EXPECT_EQ(answer.ok, path == good);
        EXPECT_EQ(answer.text, expected);
        // The next round takes the last visible chooser, so the old one has to be gone first.
        pump_until([] { return zarn::test::visible_file_choosers().empty(); });
    }
    fs::remove_all(dir);
}

}  // namespace
