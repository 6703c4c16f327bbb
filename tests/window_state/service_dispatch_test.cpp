// The window-state service's page commands through the real dispatcher: refused by the
// shell's own access table, reachable through a test table. No application runs here, so
// no window exists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_util.hpp"
#include "base/url.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/invoke_key.hpp"
#include "config/access_rules.hpp"
#include "platform/main_thread.hpp"
#include "src/service_registry.hpp"
#include "tests/support/scratch_dir.hpp"
#include "window_state/window_state_service.hpp"

namespace {

using zarn::bridge::Response;

// Starts from the shell's own table and sets one grant under each of the three commands, replacing
// whatever list that key held. The grant asks for a local origin and the window "main", which is
// what send() presents, so changing either side alone turns the replies into refusals.
zarn::config::AccessTable test_table() {
    zarn::config::AccessTable table = zarn::shell::shell_access_table("https://app.zarn.example/*");
    // These keys have to match the full string in request.command, prefix and bar included.
    for (const char* command : {"plugin:window-state|save_window_state", "plugin:window-state|restore_state",
                                "plugin:window-state|filename"}) {
        zarn::config::Grant grant;
        grant.origin = zarn::config::OriginCondition::local;
        grant.windows = {"main"};
        table.allowed[command] = {grant};
    }
    return table;
}

class WindowStateCommands : public testing::Test {
protected:
    // The variable is set before initialize(), so the service cannot pick up the real user's
    // config directory. A failed ASSERT here makes gtest skip the test body, while TearDown still
    // runs.
    void SetUp() override {
        // Replies are delivered directly only on the main thread.
        zarn::platform::mark_main_thread();
        ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        auto state = std::make_shared<zarn::bridge::AppState>();
        // The identifier becomes the directory name under XDG_CONFIG_HOME. file_text() spells out
        // the same name, so the two must change together.
        state->config.identifier = "org.example.test";
        zarn::bridge::AppHandle handle(state);
        const auto initialized = m_service->initialize(handle);
        ASSERT_TRUE(initialized.has_value()) << initialized.error().message;
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Dispatches one request and returns its reply. The callback fills a local vector by
    // reference, so the reply has to arrive before dispatch() returns; the main-thread mark in
    // SetUp provides for that.
    Response send(zarn::bridge::Dispatcher& dispatcher, const std::string& command, const std::string& body) {
        zarn::bridge::Request request;
        request.command = command;
        request.success_id = 1;
        request.error_id = 2;
        request.origin = *zarn::parse_absolute_url("shell://localhost");
        // The parse result is dereferenced unchecked, so body must be valid JSON. Arguments that
        // are wrong for the command, such as a string for flags, are fine.
        request.body = *zarn::parse_json(body);
        // The key comes from the same dispatcher, so the outcome turns on the access table and the
        // command, not on the key.
        request.invoke_key = dispatcher.invoke_key();
        std::vector<Response> replies;
        dispatcher.dispatch(std::move(request),
                            zarn::bridge::Caller{"main", "main", nullptr, [](std::string) {}},
                            [&](Response r) { replies.push_back(std::move(r)); });
        EXPECT_EQ(replies.size(), 1u) << command;
        // EXPECT_EQ does not stop the function, so the empty case needs its own result rather than
        // a front() on an empty vector.
        return replies.empty() ? Response{} : replies.front();
    }

    // A file that does not exist reads as "", while a save with no windows leaves "{}", so the two
    // outcomes can be told apart.
    std::string file_text() const {
        std::ifstream in(m_dir + "/org.example.test/.window-state.json");
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Members are initialised in declaration order, and m_dir is built from m_scratch, so
    // m_scratch must stay first.
    zarn::test::ScratchDir m_scratch{"zarn-window-state-cmd"};
    std::string m_dir = m_scratch.string();
    std::unique_ptr<zarn::bridge::Service> m_service = zarn::window_state::make_window_state_service();
};

// The text is the reply's raw JSON, so expected strings carry their own quotes. A null text means
// that only the kind is checked.
struct CommandRow {
    const char* operation;
    const char* body;
    Response::Kind kind;
    const char* text;
};

TEST_F(WindowStateCommands, ShippedTableRefusesEveryCommand) {
    zarn::bridge::Dispatcher dispatcher(*zarn::bridge::make_invoke_key(),
                                        std::make_shared<const zarn::bridge::AccessAuthority>(
                                            zarn::shell::shell_access_table("https://app.zarn.example/*")));
    // The service is registered here too, so a refusal comes from the table and not from an
    // unknown command.
    dispatcher.add_service(*m_service);
    for (const char* operation : {"save_window_state", "restore_state", "filename"}) {
        const std::string command = std::string("plugin:window-state|") + operation;
        const Response reply = send(dispatcher, command, R"({"label": "main", "flags": 63})");
        EXPECT_EQ(reply.kind, Response::Kind::error) << command;
        EXPECT_EQ(reply.text, "\"Command " + command + " not allowed by ACL\"");
    }
    // An empty result shows that the refused save never reached the disk.
    EXPECT_EQ(file_text(), "");
}

TEST_F(WindowStateCommands, TestTableReachesThemWithTheirTexts) {
    zarn::bridge::Dispatcher dispatcher(*zarn::bridge::make_invoke_key(),
                                        std::make_shared<const zarn::bridge::AccessAuthority>(test_table()));
    dispatcher.add_service(*m_service);
    // 63 sets bits 0 to 5 and is accepted, while 64 and 128 each set one higher bit and are
    // rejected. The restore with 64 reports the flags even though the window is missing as well,
    // which pins the order of those two checks.
    const std::vector<CommandRow> rows = {
        {"filename", "{}", Response::Kind::json, "\".window-state.json\""},
        {"restore_state", R"({"label": "main", "flags": 63})", Response::Kind::error,
         "\"Couldn't find window with label: main\""},
        {"restore_state", R"({"label": "main", "flags": 64})", Response::Kind::error,
         "\"Invalid state flags bits: 64\""},
        {"restore_state", R"({"flags": 1})", Response::Kind::error,
         "\"invalid args `label` for command `restore_state`: command restore_state missing required key "
         "label\""},
        {"save_window_state", R"({"flags": 128})", Response::Kind::error,
         "\"Invalid state flags bits: 128\""},
        {"save_window_state", R"({"flags": "63"})", Response::Kind::error, nullptr},
        {"save_window_state", R"({"flags": 63})", Response::Kind::json, "null"},
    };
    for (const CommandRow& row : rows) {
        const Response reply =
            send(dispatcher, std::string("plugin:window-state|") + row.operation, row.body);
        EXPECT_EQ(reply.kind, row.kind) << row.operation << " " << row.body;
        // The guard keeps a null pointer out of the string comparison.
        if (row.text != nullptr) {
            EXPECT_EQ(reply.text, row.text) << row.operation << " " << row.body;
        }
    }
    // Only the last, valid save wrote the (empty) state.
    EXPECT_EQ(file_text(), "{}");
}

}  // namespace
