// Invoke key, reply handles, channel handles and dispatch, without an engine: the transports
// are replaced by recording sinks.
#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_util.hpp"
#include "bridge/builtin_services.hpp"
#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/encoding.hpp"
#include "bridge/invocation.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/names.hpp"
#include "bridge/reply.hpp"
#include "platform/main_thread.hpp"
#include "tests/support/engine_loop.hpp"

namespace {

using zarn::bridge::Response;

// Marks the thread that runs the tests as the main thread before the first test starts. The checks
// of `on_main_thread()` below, and the replies that run their sink at once, depend on this mark.
class MainThread : public ::testing::Environment {
public:
    void SetUp() override { zarn::platform::mark_main_thread(); }
};
// The variable exists so that the registration runs during static initialization, before gtest
// starts the tests. gtest takes ownership of the environment and deletes it, so it must not be
// deleted here.
const auto* const k_environment = ::testing::AddGlobalTestEnvironment(new MainThread);

using zarn::test::pump_until;

// Z85 writes every 4 bytes as 5 characters, so a key made from 16 bytes has 16 / 4 * 5 = 20
// characters.
TEST(InvokeKey, TwentyZ85CharactersAndFresh) {
    std::set<std::string> keys;
    for (int i = 0; i < 32; ++i) {
        auto key = zarn::bridge::make_invoke_key();
        ASSERT_TRUE(key.has_value()) << key.error().message;
        EXPECT_EQ(key->size(), 20u);
        keys.insert(*key);
    }
    // The set drops duplicates, so 32 entries after 32 rounds mean that no key came up twice.
    EXPECT_EQ(keys.size(), 32u);
    // The same 8 bytes twice. Each half encodes on its own to 10 characters, so the text repeats
    // as well, and the result is fixed, unlike that of `make_invoke_key`.
    const std::array<std::uint8_t, 16> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                             0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(zarn::bridge::invoke_key_from_bytes(bytes), "HelloWorldHelloWorld");
}

// The near misses differ from the key in the case of the last character, by one character fewer,
// by one more, and by being empty. A common prefix is not enough: length and every character have
// to agree.
TEST(InvokeKey, Comparison) {
    EXPECT_TRUE(zarn::bridge::invoke_key_matches("HelloWorldHelloWorld", "HelloWorldHelloWorld"));
    EXPECT_FALSE(zarn::bridge::invoke_key_matches("HelloWorldHelloWorld", "HelloWorldHelloWorlD"));
    EXPECT_FALSE(zarn::bridge::invoke_key_matches("HelloWorldHelloWorld", "HelloWorldHelloWorl"));
    EXPECT_FALSE(zarn::bridge::invoke_key_matches("HelloWorldHelloWorld", "HelloWorldHelloWorldH"));
    EXPECT_FALSE(zarn::bridge::invoke_key_matches("HelloWorldHelloWorld", ""));
}

// Copies share one answered state. The copy answers first, so the original then refuses, and the
// return value tells each caller whether its answer was the one that counted. On the main thread
// the sink has run by the time the call returns, which is why `seen` can be read without turning
// the loop.
TEST(Reply, AnswersAtMostOnce) {
    std::vector<Response> seen;
    zarn::bridge::Reply reply("c", 1, 2, [&](Response r) { seen.push_back(std::move(r)); });
    const zarn::bridge::Reply copy = reply;
    EXPECT_FALSE(reply.answered());
    EXPECT_TRUE(copy.ok_json("1"));
    EXPECT_FALSE(reply.error("late"));
    EXPECT_FALSE(copy.ok_json("2"));
    EXPECT_TRUE(reply.answered());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "1");
}

TEST(Reply, FromOtherThreadsTheSinkRunsOnTheMainThread) {
    std::atomic<int> calls{0};
    std::atomic<bool> on_main{false};
    zarn::bridge::Reply reply("c", 1, 2, [&](Response) {
        // Stored before the counter goes up, so whoever sees the count at 1 also sees the right
        // flag.
        on_main = zarn::platform::on_main_thread();
        ++calls;
    });
    std::vector<std::thread> threads;
    std::atomic<int> won{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Eight threads race through the same handle. Exactly one gets true back, and the
            // winner is settled inside this call, before the sink has run.
            if (reply.ok_json("true")) {
                ++won;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(calls.load(), 0);  // not yet: the answer waits for the main loop
    // Turning the main loop is what delivers the answer, so the wait has to happen on this thread,
    // after the threads are joined.
    ASSERT_TRUE(pump_until([&] { return calls.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(on_main.load());
}

TEST(RunOnPool, AHandlerThatThrowsStillAnswersThePage) {
    struct Case {
        const char* name;
        std::function<void(zarn::bridge::Invocation&)> handler;
        Response::Kind kind;
        std::string text;
    };
    // In the first case nothing was answered, so the exception itself becomes the error reply,
    // with a fixed text for running out of memory. In the second the reply already holds `7`, and
    // the error that follows finds it answered and is dropped.
    const std::vector<Case> cases = {
        {"throws before answering", [](zarn::bridge::Invocation&) { throw std::bad_alloc(); },
         Response::Kind::error, "\"There was not enough memory to finish the task.\""},
        // A reply answers once: the handler's own answer stands.
        {"answers, then throws",
         [](zarn::bridge::Invocation& call) {
             call.reply.ok_json("7");
             throw std::runtime_error("late");
         },
         Response::Kind::json, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Response> answers;
        // Designated initializers have to follow the order in which the members are declared, so a
        // reordered `Invocation` means reordering these lines.
        zarn::bridge::Invocation invocation{
            .request = {},
            .reply =
                zarn::bridge::Reply("c", 1, 2, [&answers](Response r) { answers.push_back(std::move(r)); }),
            .caller = {},
            .handler = "c",
            .grants = {},
        };
        // The invocation is moved into the pool and must not be used after this. The handler is
        // reached through a reference to `c`, which stays valid because the loop waits for the
        // answer before it goes on.
        zarn::bridge::run_on_pool(std::move(invocation),
                                  [&c](zarn::bridge::Invocation& call) { c.handler(call); });
        // The sink runs on the main thread while this wait turns the loop, so the plain vector
        // needs no lock.
        ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
        EXPECT_EQ(answers.front().kind, c.kind);
        EXPECT_EQ(answers.front().text, c.text);
    }
}

TEST(Reply, AnUnansweredSinkDroppedOnAPoolThreadIsReleasedOnTheMainThread) {
    // The sink of a real transport owns engine objects, which live on the main thread.
    struct Witness {
        // Also serves as the mark of the live witness: it is null in one that has been moved from,
        // and the destructor then counts nothing.
        std::atomic<int>* released_on_main;
        std::atomic<int>* released;
        Witness(std::atomic<int>* on_main, std::atomic<int>* any)
            : released_on_main(on_main), released(any) {}
        // Takes the mark away from the source. The witness is moved several times on its way into
        // the sink, and without the exchange each emptied one would count as a release. Declaring
        // this constructor also removes the copy, so the sink type has to accept a callable that
        // can only be moved.
        Witness(Witness&& other) noexcept
            : released_on_main(std::exchange(other.released_on_main, nullptr)), released(other.released) {}
        ~Witness() {
            if (released_on_main != nullptr) {
                ++*released;
                if (zarn::platform::on_main_thread()) {
                    ++*released_on_main;
                }
            }
        }
    };
    std::atomic<int> on_main{0};
    std::atomic<int> released{0};
    {
        auto reply = std::make_unique<zarn::bridge::Reply>(
            "c", 1, 2, [witness = Witness(&on_main, &released)](Response) { (void)witness; });
        // The thread owns the only handle and drops it unanswered, so the last reference goes away
        // off the main thread. After the join the sink is merely due for release; the loop turned
        // below carries it out, and the witness notes on which thread.
        std::thread([reply = std::move(reply)]() mutable { reply.reset(); }).join();
    }
    ASSERT_TRUE(pump_until([&] { return released.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(on_main.load(), 1);
}

TEST(Channel, CountsValuesAndEndsWithTheCount) {
    std::vector<std::string> scripts;
    // A queue of the test's own, apart from the shared one that the fetch test below uses.
    zarn::bridge::ChannelDataQueue queue;
    {
        // The inner scope ends both handles. The end message is sent when the last copy is gone,
        // not when the first is, so it can only be checked after the closing brace.
        zarn::bridge::Channel channel(
            21, [&](std::string s) { scripts.push_back(std::move(s)); }, queue);
        const zarn::bridge::Channel copy = channel;
        channel.send(boost::json::value(1));
        // The copy counts along with the original: its value gets index 1 between the original's 0
        // and 2.
        copy.send(boost::json::string("two"));
        channel.send(boost::json::value(3));
        EXPECT_EQ(channel.sent(), 3u);
    }
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[0], "window.__BRIDGE_INTERNALS__.runCallback(21, {message: 1, index: 0})");
    EXPECT_EQ(scripts[1], "window.__BRIDGE_INTERNALS__.runCallback(21, {message: \"two\", index: 1})");
    EXPECT_EQ(scripts[2], "window.__BRIDGE_INTERNALS__.runCallback(21, {message: 3, index: 2})");
    // The end message carries the number of values sent, 3, as its index. That is one past the
    // last value's index, so the receiver can tell whether any value has yet to arrive.
    EXPECT_EQ(scripts[3], "window.__BRIDGE_INTERNALS__.runCallback(21, {end: true, index: 3})");
    // A byte payload, as a channel's value script carries it.
    EXPECT_EQ(zarn::bridge::channel_value_script(21, zarn::bridge::ChannelPayload(zarn::bridge::Bytes{3}), 2,
                                                 queue),
              "window.__BRIDGE_INTERNALS__.runCallback(21, {message: new Uint8Array([3]).buffer, index: 2})");
}

// A service with one synchronous and one pool operation, for routing tests.
class EchoService final : public zarn::bridge::Service {
public:
    // The part between `plugin:` and the bar in the commands below, as in `plugin:echo|now`.
    [[nodiscard]] std::string_view name() const override { return "echo"; }
    [[nodiscard]] std::vector<zarn::bridge::Operation> operations() override {
        using zarn::bridge::Invocation;
        constexpr auto none = zarn::config::Callers::none;  // the test table grants them
        return {
            zarn::bridge::on_main("now", none,
                                  [](Invocation& invocation) {
                                      // `required` gives either the value or an error whose
                                      // message already names the argument and the command. The
                                      // handler passes that message on as it is, and the row of
                                      // the dispatch table with an empty body expects exactly that
                                      // text.
                                      auto text = invocation.args().required<std::string>("text");
                                      if (!text) {
                                          invocation.reply.error(text.error().message);
                                      } else {
                                          invocation.reply.ok(boost::json::string(*text));
                                      }
                                  }),
            zarn::bridge::on_pool("later", none,
                                  [](Invocation&) -> zarn::bridge::PoolWork {
                                      // The outer function only returns the work; the inner one is
                                      // what runs on the pool. Its answer is true when it is off
                                      // the main thread, so the reply itself shows where the work
                                      // ran.
                                      return [](Invocation& inv) {
                                          inv.finish(boost::json::value(!zarn::platform::on_main_thread()));
                                      };
                                  }),
        };
    }
};

// Grants each name to local callers in the window `main`, which is the window that `Fixture::send`
// claims to come from. A remote origin is refused whatever the name.
zarn::config::AccessTable local_table(std::vector<std::string> commands) {
    zarn::config::AccessTable table;
    for (auto& command : commands) {
        zarn::config::Grant grant;
        grant.origin = zarn::config::OriginCondition::local;
        grant.windows = {"main"};
        table.allowed[command] = {grant};
    }
    return table;
}

// The order of the members matters. The dispatcher is built from `key`, so the key comes first,
// and the two services are declared before the dispatcher so that they are destroyed after it.
struct Fixture {
    std::string key = *zarn::bridge::make_invoke_key();
    EchoService echo;
    zarn::bridge::AppService app{"0.2.6"};
    // Some granted names lead nowhere: `plugin:echo|missing`, `plugin:nope|x`, `plugin:app` and
    // `unknown_cmd`. The grant takes them past the access decision, so the answer comes from
    // routing; without it each of them would end as not allowed.
    zarn::bridge::Dispatcher dispatcher{
        key, std::make_shared<const zarn::bridge::AccessAuthority>(
                 local_table({"plugin:echo|now", "plugin:echo|later", "plugin:echo|missing", "plugin:nope|x",
                              "plugin:app|version", "plugin:app", "shell_cmd", "unknown_cmd"}))};
    std::vector<Response> replies;

    Fixture() {
        dispatcher.add_service(app);
        dispatcher.add_service(echo);
        // Replies with the handler name from the invocation, so the expected text `shell_cmd` also
        // proves which name was routed.
        dispatcher.add_shell_command(zarn::bridge::on_main(
            "shell_cmd", zarn::config::Callers::none,
            [](zarn::bridge::Invocation& inv) { inv.reply.ok_json(zarn::json_quote(inv.handler)); }));
    }

    // An empty `key_override` stands for the right key, so an empty key cannot be sent through
    // this helper. The origin and the body are read without a check and have to be a valid
    // absolute URL and valid JSON.
    zarn::bridge::DispatchOutcome send(const std::string& command, const std::string& body = "{}",
                                       const std::string& origin = "shell://localhost",
                                       std::string key_override = {}, zarn::bridge::Headers headers = {}) {
        zarn::bridge::Request request;
        request.command = command;
        request.success_id = 1;
        request.error_id = 2;
        request.origin = *zarn::parse_absolute_url(origin);
        request.body = *zarn::parse_json(body);
        request.invoke_key = key_override.empty() ? key : key_override;
        request.headers = std::move(headers);
        zarn::bridge::Caller caller{"main", "main", nullptr, [](std::string) {}};
        // The sink writes into this fixture, so the fixture must outlive every answer. A test that
        // uses the pool has to wait for its reply before the fixture leaves scope.
        return dispatcher.dispatch(std::move(request), std::move(caller),
                                   [this](Response r) { replies.push_back(std::move(r)); });
    }
};

struct DispatchRow {
    const char* command;
    const char* body;
    const char* origin;
    Response::Kind kind;
    std::string text;
};

TEST(Dispatcher, DecisionThenRoutingTexts) {
    // The access decision comes before routing, so `never_granted` is not allowed while
    // `unknown_cmd`, which has a grant but no handler, is not found. For `plugin:app` the
    // operation is empty, which leaves two spaces in the message. For services the message names
    // only the operation, `missing`, not the full command.
    const std::vector<DispatchRow> rows = {
        {"plugin:app|version", "{}", "shell://localhost", Response::Kind::json, "\"0.2.6\""},
        {"plugin:app|version", "{}", "https://app.zarn.example", Response::Kind::error,
         "\"Command plugin:app|version not allowed by ACL\""},
        {"plugin:dialog|message", "{}", "shell://localhost", Response::Kind::error,
         "\"Command plugin:dialog|message not allowed by ACL\""},
        {"plugin:app", "{}", "shell://localhost", Response::Kind::error, "\"Command  not found\""},
        {"plugin:nope|x", "{}", "shell://localhost", Response::Kind::error, "\"plugin nope not found\""},
        {"plugin:echo|missing", "{}", "shell://localhost", Response::Kind::error,
         "\"Command missing not found\""},
        {"plugin:echo|now", R"({"text":"hi"})", "shell://localhost", Response::Kind::json, "\"hi\""},
        {"plugin:echo|now", "{}", "shell://localhost", Response::Kind::error,
         "\"invalid args `text` for command `now`: command now missing required key text\""},
        {"shell_cmd", "{}", "shell://localhost", Response::Kind::json, "\"shell_cmd\""},
        {"unknown_cmd", "{}", "shell://localhost", Response::Kind::error,
         "\"Command unknown_cmd not found\""},
        {"never_granted", "{}", "shell://localhost", Response::Kind::error,
         "\"Command never_granted not allowed by ACL\""},
    };
    for (const auto& row : rows) {
        Fixture f;
        // `routed` is the outcome for refusals and errors as well, since they too are answered
        // through the reply. Only a wrong key gives `dropped`.
        EXPECT_EQ(f.send(row.command, row.body, row.origin), zarn::bridge::DispatchOutcome::routed)
            << row.command;
        ASSERT_EQ(f.replies.size(), 1u) << row.command;
        EXPECT_EQ(f.replies[0].kind, row.kind) << row.command;
        EXPECT_EQ(f.replies[0].text, row.text) << row.command;
    }
}

TEST(Dispatcher, WrongKeyIsDroppedWithOneLineThatShowsNoKey) {
    Fixture f;
    // Another key of the right length, and the right key with one character more.
    for (const std::string& wrong : {std::string(20, '0'), f.key + "0"}) {
        // The capture surrounds only the one call, so the count of line breaks below covers what
        // this dispatch wrote and nothing else.
        testing::internal::CaptureStderr();
        const auto outcome = f.send("plugin:app|version", "{}", "shell://localhost", wrong);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, zarn::bridge::DispatchOutcome::dropped) << wrong;
        // A dropped request gets no answer at all, not even an error. The fixture is shared by
        // both rounds, so this also covers the round before.
        EXPECT_TRUE(f.replies.empty());
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("wrong invoke key"), std::string::npos) << err;
        EXPECT_EQ(err.find(f.key), std::string::npos);
        EXPECT_EQ(err.find(wrong), std::string::npos);
    }
}

TEST(Dispatcher, AsyncHandlersAnswerFromThePool) {
    Fixture f;
    f.send("plugin:echo|later");
    // The reply arrives only when the main loop turns, and this wait also keeps the fixture alive
    // until then.
    ASSERT_TRUE(pump_until([&] { return f.replies.size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(f.replies[0].text, "true");
}

TEST(Dispatcher, FetchIsExemptAndTakesEachPayloadOnce) {
    Fixture f;
    // The dispatcher serves fetches from the shared queue, so the payloads have to go in there. It
    // lives on between tests, so ids are taken from `push` and not assumed.
    auto& queue = zarn::bridge::ChannelDataQueue::shared();
    const std::uint32_t id = queue.push(std::string("[1,2]"));
    const std::string header(zarn::bridge::names::k_header_channel_id);
    // Any origin, even one that is granted nothing at all.
    f.send("plugin:__BRIDGE_CHANNEL__|fetch", "null", "https://elsewhere.example", {},
           {{header, std::to_string(id)}});
    // The same id again: the first fetch took the payload out of the queue, so this one is told
    // that there is no data.
    f.send("plugin:__BRIDGE_CHANNEL__|fetch", "null", "https://elsewhere.example", {},
           {{header, std::to_string(id)}});
    // An id that is not a number gets the same answer as no header at all, which the next line
    // sends.
    f.send("plugin:__BRIDGE_CHANNEL__|fetch", "null", "https://elsewhere.example", {}, {{header, "x"}});
    f.send("plugin:__BRIDGE_CHANNEL__|fetch", "null", "https://elsewhere.example");
    // The kind of payload decides the kind of reply: text that was pushed comes back as JSON,
    // bytes come back as bytes.
    const std::uint32_t bytes_id = queue.push(zarn::bridge::Bytes{9, 8});
    f.send("plugin:__BRIDGE_CHANNEL__|fetch", "null", "shell://localhost", {},
           {{header, std::to_string(bytes_id)}});
    // Each fetch has answered before `send` returned, so the replies stand in the order of the
    // calls and can be checked by index.
    ASSERT_EQ(f.replies.size(), 5u);
    EXPECT_EQ(f.replies[0].kind, Response::Kind::json);
    EXPECT_EQ(f.replies[0].text, "[1,2]");
    EXPECT_EQ(f.replies[1].text, "\"data not found\"");
    EXPECT_EQ(f.replies[2].text, "\"missing channel id header\"");
    EXPECT_EQ(f.replies[3].text, "\"missing channel id header\"");
    EXPECT_EQ(f.replies[4].kind, Response::Kind::bytes);
    EXPECT_EQ(f.replies[4].bytes, (zarn::bridge::Bytes{9, 8}));
}

TEST(Dispatcher, PageScriptsInOrderWithTheKeyInsideTheTransport) {
    Fixture f;
    zarn::bridge::PathService path;
    f.dispatcher.add_service(path);
    const auto scripts = f.dispatcher.page_scripts("main", "main");
    // ASSERT, because the checks below index up to 5. The path service is added first, since the
    // scripts are collected from the dispatcher when `page_scripts` is called.
    ASSERT_EQ(scripts.size(), 6u);
    EXPECT_NE(scripts[0].source.find("isBridge"), std::string::npos);
    // The key has to appear as a finished string constant, and the placeholder must be gone: a
    // leftover placeholder would make the page send a key that never matches.
    EXPECT_NE(scripts[1].source.find("const invokeKey = \"" + f.key + "\";"), std::string::npos);
    EXPECT_EQ(scripts[1].source.find("@INVOKE_KEY@"), std::string::npos);
    EXPECT_NE(scripts[2].source.find("'postMessage'"), std::string::npos);
    EXPECT_NE(scripts[3].source.find("label: \"main\""), std::string::npos);
    EXPECT_NE(scripts[4].source.find("transformCallback"), std::string::npos);
    EXPECT_NE(scripts[5].source.find("delimiter: ':'"), std::string::npos);
    // Only the transport holds the key, and it alone runs in the bridge's own world.
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const bool transport = i == 1;
        // Compares two truth values, so it fails both when the transport runs outside the bridge's
        // world and when any other script runs inside it.
        EXPECT_EQ(scripts[i].world == zarn::bridge::ScriptWorld::bridge, transport) << i;
        if (!transport) {
            EXPECT_EQ(scripts[i].source.find(f.key), std::string::npos) << i;
        }
    }
}

}  // namespace
