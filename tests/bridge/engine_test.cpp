// The bridge in the real engine: a WebKit web view in a GTK window under Xvfb, pages served
// from a loopback HTTP server (a remote origin) and from the shell's own content scheme
// (the local origin). The test program registers a probe service and grants its commands to
// the loopback origin; everything else is the compiled-in table for that origin.
//
// Every case runs once on each transport of the bridge's world: the scheme for every call, and
// small calls in one hop (posted to the world's reply-capable handler). What the page sees must
// not differ between the two.
#include "bridge/engine.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/json_util.hpp"
#include "bridge/builtin_services.hpp"
#include "bridge/channel_queue.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/names.hpp"
#include "platform/application.hpp"
#include "platform/main_thread.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "src/service_registry.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/two_origin_server.hpp"

namespace {

using namespace std::chrono_literals;

using zarn::test::pump_until;

// Test commands, granted only to the loopback origin by the test table.
class ProbeService final : public zarn::bridge::Service {
public:
    // Counts how often the delayed command was started, not how often it replied: the increment
    // sits in the step that hands back the work, so a call whose reply gets lost still counts.
    // Being atomic, it can be read by a test whichever thread the handler ran on.
    std::atomic<int> delayed_calls{0};
    [[nodiscard]] std::string_view name() const override { return "probe"; }
    [[nodiscard]] std::vector<zarn::bridge::Operation> operations() override {
        using zarn::bridge::Invocation;
        using zarn::bridge::PoolWork;
        constexpr auto none = zarn::config::Callers::none;  // the test table grants them
        return {
            zarn::bridge::on_main("transport", none,
                                  [](Invocation& invocation) {
                                      invocation.reply.ok(boost::json::string(
                                          invocation.request.transport == zarn::bridge::Transport::scheme
                                              ? "scheme"
                                              : "message"));
                                  }),
            zarn::bridge::on_pool("delayed", none,
                                  [this](Invocation&) -> PoolWork {
                                      ++delayed_calls;
                                      // The reply is held back for 400 ms so that a page can be
                                      // reloaded while the command is still open.
                                      // ReplyAfterReloadOnlyWarns waits 800 ms in the new
                                      // document, long enough for this reply to have been given.
                                      return [](Invocation& inv) {
                                          std::this_thread::sleep_for(400ms);
                                          inv.reply.ok(boost::json::string("late"));
                                      };
                                  }),
            zarn::bridge::on_pool("stream", none, stream),
            zarn::bridge::on_main("echo", none,
                                  [](Invocation& invocation) {
                                      // The body holds either a JSON value or bytes. get_if gives
                                      // null for the second case, which is answered with an error
                                      // instead of an echo.
                                      if (const auto* json =
                                              std::get_if<boost::json::value>(&invocation.request.body)) {
                                          invocation.reply.ok(*json);
                                      } else {
                                          invocation.reply.error("bytes");
                                      }
                                  }),
            zarn::bridge::on_main("bytes", none, bytes),
            zarn::bridge::on_main("length", none, length),
        };
    }

private:
    // Checks its arguments first and hands back the sending loop as pool work. The channel, count
    // and size are copied or moved into that closure, so the work doesn't look at the arguments
    // again.
    static zarn::bridge::PoolWork stream(zarn::bridge::Invocation& invocation) {
        auto channel = invocation.channel("onEvent");
        auto count = invocation.args().required<std::uint32_t>("count");
        auto size = invocation.args().required<std::uint32_t>("size");
        // When several arguments are bad, the first in the order channel, count, size gives the
        // message. The reply has been made by then, so the empty PoolWork returned afterwards
        // means that there is nothing left to run.
        if (!channel || !count || !size) {
            invocation.reply.error(!channel ? channel.error().message
                                            : (!count ? count.error().message : size.error().message));
            return {};
        }
        // The lambda is mutable because its captured channel is moved out at the end; in a const
        // closure that move would not take the handle out of the capture.
        return [channel = std::move(*channel), count = *count,
                size = *size](zarn::bridge::Invocation& inv) mutable {
            for (std::uint32_t i = 0; i < count; ++i) {
                // Each value names its position, so the page can check order and content.
                std::string text =
                    std::to_string(i) + ":" + std::string(size, static_cast<char>('a' + i % 26));
                channel.send(boost::json::string(text));
            }
            // Dropping the last copy of the handle sends the end marker.
            { auto dropped = std::move(channel); }
            // The inner braces end the handle's life before this line, so the end marker is sent
            // ahead of the command's own reply. Left to the closure's destruction, it would come
            // after it.
            inv.reply.ok(boost::json::value(nullptr));
        };
    }

    static void bytes(zarn::bridge::Invocation& invocation) {
        auto size = invocation.args().required<std::uint32_t>("size");
        if (!size) {
            invocation.reply.error(size.error().message);
            return;
        }
        zarn::bridge::Bytes data(*size);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // The values run from 0 to 250 and start again, so a reader can work out the byte at a
            // given position: data[250] is 250, data[251] is 0 and data[2999] is 2999 - 11 * 251 =
            // 238. The fallback test checks those positions.
            data[i] = static_cast<std::uint8_t>(i % 251);
        }
        invocation.reply.ok_bytes(std::move(data));
    }

    // Answers with a size in place of the content, so large payloads can be checked without
    // sending them back. Bytes are measured as they came; otherwise the `text` argument is
    // measured, in bytes of its string.
    static void length(zarn::bridge::Invocation& invocation) {
        if (const auto* raw = invocation.args().raw_body()) {
            invocation.reply.ok(boost::json::value(raw->size()));
            return;
        }
        auto text = invocation.args().required_string_view("text");
        if (!text) {
            invocation.reply.error(text.error().message);
        } else {
            invocation.reply.ok(boost::json::value(text->size()));
        }
    }
};

// The body cap of this test's engine: above the largest argument the tests send on purpose.
constexpr std::uint64_t k_test_body_cap = std::uint64_t{8} << 20;

const char* const k_page = "<!doctype html><meta charset=utf-8><title>t</title><body>page</body>";
const char* const k_frame_page =
    "<!doctype html><meta charset=utf-8><title>f</title><body><iframe src='/page'></iframe></body>";

// A page embedding a frame from another origin (the server's second port), and that frame:
// its own script posts well-formed messages with the right key, which the test hands in.
std::string g_outer_page;
std::string g_inner_page;
// The same for the bridge's reply-capable call handler: the frame looks for it and, should it
// find it, posts a call with the right key.
std::string g_call_outer_page;
std::string g_call_inner_page;

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    const std::string p = path;
    const char* body = p == "/frame" ? k_frame_page : k_page;
    if (p == "/outer" || p == "/inner") {
        body = p == "/outer" ? g_outer_page.c_str() : g_inner_page.c_str();
    }
    if (p == "/call-outer" || p == "/call-inner") {
        body = p == "/call-outer" ? g_call_outer_page.c_str() : g_call_inner_page.c_str();
    }
    if (p == "/csp") {
        // The page's own policy forbids connections to anything but itself: ipc:// fails.
        soup_message_headers_append(soup_server_message_get_response_headers(message),
                                    "Content-Security-Policy", "connect-src 'self'");
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, body, std::strlen(body));
}

// The state shared by the tests: one application, one window and one server serve them all. It is
// allocated once and not deleted, so the raw pointer given to the load-changed handler stays valid
// for as long as the web view can emit signals.
struct Engine {
    std::unique_ptr<zarn::platform::Application> app;
    std::shared_ptr<zarn::bridge::Dispatcher> dispatcher;
    zarn::bridge::AppService app_service{"0.2.6"};
    zarn::bridge::PathService path_service;
    ProbeService probe;
    SoupServer* server = nullptr;
    std::string origin;
    std::string other_origin;  ///< the same server on another port: another origin, same host
    // Not owned: it points at the web view inside the window that SetUp creates.
    zarn::platform::WebView* view = nullptr;
    // Set by the load-changed handler and cleared by load() before it starts a new navigation.
    bool loaded = false;
};

// Stays null until SetUp is past its last ASSERT, so a set pointer means that the window and its
// web view exist.
Engine* g_engine = nullptr;

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char dir[] = "/tmp/zarn-bridge-engine-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        auto* engine = new Engine;
        auto app =
            zarn::platform::Application::create({"bridge-engine-test", "0.2.6", "example.zarn.bridgetest"});
        ASSERT_TRUE(app.has_value()) << app.error().message;
        engine->app = std::move(*app);

        auto served = zarn::test::serve_two_origins(serve);
        ASSERT_TRUE(served.has_value());
        engine->server = served->server;
        engine->origin = served->origin;
        engine->other_origin = served->other_origin;

        // The compiled-in table for this origin, plus the probe's commands for it.
        auto table = zarn::shell::shell_access_table(engine->origin + "/*");
        for (const auto* op : {"transport", "delayed", "stream", "bytes", "length", "echo"}) {
            table.allowed[std::string("plugin:probe|") + op] = table.allowed.at("plugin:app|version");
        }
        auto key = zarn::bridge::make_invoke_key();
        ASSERT_TRUE(key.has_value());
        g_outer_page =
            "<!doctype html><meta charset=utf-8><title>o</title><body><script>window.__frame = [];"
            "addEventListener('message', (e) => window.__frame.push(e.data));</script>"
            "<iframe src='" +
            engine->other_origin + "/inner'></iframe></body>";
        g_inner_page =
            "<!doctype html><meta charset=utf-8><title>i</title><body><script>const key = " +
            zarn::json_quote(*key) +
            ";"
            "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'plugin:probe|delayed', "
            "callback: 11,"
            " error: 12, payload: {}, __BRIDGE_INVOKE_KEY__: key}));"
            "fetch('ipc://localhost/plugin%3Aprobe%7Cdelayed', {method: 'POST', body: '{}', headers: {"
            " 'Content-Type': 'application/json', 'Bridge-Invoke-Key': key, 'Bridge-Callback': '1',"
            " 'Bridge-Error': '2'}}).then((r) => r.text().then((t) =>"
            " parent.postMessage(['scheme', r.headers.get('Bridge-Response'), t], '*')));"
            "</script></body>";
        g_call_outer_page =
            "<!doctype html><meta charset=utf-8><title>o</title><body><script>window.__frame = [];"
            "addEventListener('message', (e) => window.__frame.push(e.data));</script>"
            "<iframe src='" +
            engine->other_origin + "/call-inner'></iframe></body>";
        g_call_inner_page =
            "<!doctype html><meta charset=utf-8><title>i</title><body><script>const key = " +
            zarn::json_quote(*key) +
            ";"
            "const handler = window.webkit.messageHandlers.bridgeCall;"
            "const report = (outcome) => parent.postMessage(['call', typeof handler, outcome], '*');"
            "if (handler) {"
            "  handler.postMessage('plugin%3Aprobe%7Cdelayed\\0Content-Type\\0application/json\\0"
            "Bridge-Callback\\01\\0Bridge-Error\\02\\0Bridge-Invoke-Key\\0' + key + '\\0Origin\\0' +"
            "    location.origin + '\\0{}').then((r) => report(String(r)), (e) => report('rejected: ' + e));"
            "} else { report('none'); }"
            "</script></body>";
        engine->dispatcher = std::make_shared<zarn::bridge::Dispatcher>(
            *key, std::make_shared<const zarn::bridge::AccessAuthority>(std::move(table)));
        engine->dispatcher->add_service(engine->app_service);
        engine->dispatcher->add_service(engine->path_service);
        engine->dispatcher->add_service(engine->probe);
        zarn::bridge::connect_engine(*engine->app, engine->dispatcher, k_test_body_cap);

        // The shell's own content origin for the local-origin cases.
        engine->app->register_uri_scheme(
            "shell",
            [](zarn::platform::UriSchemeRequest request) {
                zarn::platform::UriSchemeResponse response;
                response.content_type = "text/html";
                response.body = k_page;
                request.finish(std::move(response));
            },
            zarn::platform::SchemeSecurity::secure);

        // Test instrumentation, after the bridge's scripts: record console warnings and errors.
        engine->app->on_web_view_created([](zarn::platform::WebView& view) {
            view.add_user_script(
                "window.__seen = [];"
                "for (const level of ['warn', 'error']) { const original = console[level];"
                "  console[level] = (...args) => { window.__seen.push(level + ': ' + args.join(' '));"
                "    original.apply(console, args); }; }");
        });

        zarn::platform::WindowOptions options;
        options.label = "main";
        options.title = "bridge test";
        options.url = "about:blank";
        auto window = engine->app->create_window(std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error().message;
        engine->view = &(*window)->web_view();
        zarn::test::mark_load_finished(engine->view->get(), &engine->loaded);
        g_engine = engine;
        pump_until([&] { return engine->loaded; });
    }
};

// Registration happens while the program's globals are set up, since googletest has to know an
// environment before RUN_ALL_TESTS. It also takes ownership, so the object isn't deleted here.
const auto* const k_env = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

void load(const std::string& url) {
    ASSERT_NE(g_engine, nullptr);
    // The flag is cleared before the navigation starts. Cleared afterwards or not at all, the
    // value left by the previous page would end the wait at once, and the script would run in the
    // old document.
    g_engine->loaded = false;
    g_engine->view->load_uri(url);
    ASSERT_TRUE(pump_until([] { return g_engine->loaded; })) << url;
}

// Runs `body` as an async function in the page and returns its result as JSON text, or
// "exception: <message>" when it throws.
std::string run_js(const std::string& body, std::chrono::milliseconds limit = zarn::test::k_engine_wait) {
    // The result is JSON text, so a string comes back with its quotes: the version reads "0.2.6"
    // including the quote marks. That keeps the bare word timeout apart from a page that returns
    // the string "timeout". A timeout is reported here, and the text is still returned to the
    // test.
    std::string text = zarn::test::run_page_function(g_engine->view->get(), body, limit);
    EXPECT_NE(text, "timeout") << body;
    return text;
}

std::string page(const std::string& path) {
    return g_engine->origin + path;
}

// A race against a timer: "pending" when the promise has not settled after `ms`.
std::string settle_or_pending(const std::string& promise_expression, int ms) {
    // Builds a function body for run_js that turns the outcome into one string: "resolved: " with
    // the value as JSON, "rejected: " with the error as text, or "pending". A promise that doesn't
    // settle thus becomes a result that can be compared. The time given must be shorter than
    // run_js's own limit, or that limit ends the wait first.
    return "const p = " + promise_expression +
           ";"
           "return await Promise.race([p.then((v) => 'resolved: ' + JSON.stringify(v),"
           " (e) => 'rejected: ' + String(e)), new Promise((r) => setTimeout(() => r('pending'), " +
           std::to_string(ms) + "))]);";
}

// Which transport the bridge's world uses for small calls in this run of a case.
enum class CallTransport { scheme, one_hop };

std::string transport_name(const ::testing::TestParamInfo<CallTransport>& info) {
    return info.param == CallTransport::scheme ? "scheme" : "one_hop";
}

void use_transport(CallTransport transport) {
    zarn::bridge::use_one_hop_calls(
        *g_engine->view, g_engine->dispatcher,
        transport == CallTransport::one_hop ? zarn::bridge::OneHopCalls::on : zarn::bridge::OneHopCalls::off);
}

class BridgeOverEachTransport : public ::testing::TestWithParam<CallTransport> {
protected:
    void SetUp() override { use_transport(GetParam()); }
};
class BridgeSecurityOverEachTransport : public ::testing::TestWithParam<CallTransport> {
protected:
    void SetUp() override { use_transport(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Transports, BridgeOverEachTransport,
                         ::testing::Values(CallTransport::scheme, CallTransport::one_hop), transport_name);
INSTANTIATE_TEST_SUITE_P(Transports, BridgeSecurityOverEachTransport,
                         ::testing::Values(CallTransport::scheme, CallTransport::one_hop), transport_name);

TEST_P(BridgeOverEachTransport, InvokeResolvesWithTheVersion) {
    load(page("/page"));
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:app|version');"), "\"0.2.6\"");
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|transport');"),
              "\"scheme\"");
    load("shell://localhost/index.html");
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:app|version');"), "\"0.2.6\"");
}

TEST_P(BridgeOverEachTransport, PageApiShape) {
    load(page("/page"));
    EXPECT_EQ(
        run_js("const i = window.__BRIDGE_INTERNALS__;"
               "return [window.isBridge, typeof i.invoke, typeof i.transformCallback,"
               " typeof i.unregisterCallback, typeof i.runCallback, i.callbacks instanceof Map,"
               " i.convertFileSrc('a b/c'), i.convertFileSrc('x', 'ipc'), i.metadata.currentWindow.label,"
               " i.metadata.currentWebview.label, i.plugins.path.sep, i.plugins.path.delimiter,"
               " Object.isFrozen(i.ipc), Object.isFrozen(window.ipc), typeof window.ipc.postMessage];"),
        R"([true,"function","function","function","function",true,"asset://localhost/a%20b%2Fc",)"
        R"("ipc://localhost/x","main","main","/",":",true,true,"function"])");
    // Non-writable: assignments are ignored (sloppy mode) and the originals stay.
    EXPECT_EQ(run_js("const i = window.__BRIDGE_INTERNALS__; const before = i.invoke;"
                     "(function () { i.invoke = null; i.runCallback = null; window.isBridge = false;"
                     " window.__BRIDGE_INTERNALS__ = {}; })();"
                     "return [i.invoke === before, typeof i.runCallback, window.isBridge,"
                     " window.__BRIDGE_INTERNALS__ === i];"),
              "[true,\"function\",true,true]");
}

TEST_P(BridgeOverEachTransport, RefusedCommandRejectsWithTheAclText) {
    load(page("/page"));
    EXPECT_EQ(run_js(settle_or_pending(
                  "window.__BRIDGE_INTERNALS__.invoke('plugin:dialog|message', {message: 'x'})", 5000)),
              "\"rejected: Command plugin:dialog|message not allowed by ACL\"");
    EXPECT_EQ(run_js(settle_or_pending("window.__BRIDGE_INTERNALS__.invoke('plugin:app')", 5000)),
              "\"rejected: Command plugin:app not allowed by ACL\"");
    EXPECT_EQ(run_js(settle_or_pending(
                  "window.__BRIDGE_INTERNALS__.invoke('plugin:dialog|confirm', {message: 'x'})", 5000)),
              "\"rejected: Command plugin:dialog|confirm not allowed by ACL\"");
}

TEST_P(BridgeOverEachTransport, SchemeAnswersOtherMethodsAndParseFailures) {
    load(page("/page"));
    EXPECT_EQ(run_js("const r = await fetch('ipc://localhost/x', {method: 'PUT', body: '{}'});"
                     "return [r.status, r.headers.get('Content-Type'), await r.text()];"),
              R"([405,"text/plain","only POST and OPTIONS are allowed"])");
    EXPECT_EQ(run_js("const r = await fetch('ipc://localhost/x', {method: 'OPTIONS'});"
                     "return [r.status, await r.text()];"),
              R"([200,""])");
    EXPECT_EQ(run_js("const r = await fetch('ipc://localhost/x', {method: 'POST', body: '{}',"
                     " headers: {'Content-Type': 'application/json'}});"
                     "return [r.status, await r.text()];"),
              R"([500,"missing Bridge-Invoke-Key header"])");
    EXPECT_EQ(run_js("const r = await fetch('ipc://localhost/x', {method: 'POST', body: '{}',"
                     " headers: {'Content-Type': 'application/json', 'Bridge-Invoke-Key': 'k',"
                     " 'Bridge-Callback': '-7', 'Bridge-Error': '1'}});"
                     "return [r.status, await r.text()];"),
              R"([500,"Bridge callback header value must be a numeric string"])");
}

// A scheme request with a wrong key fails at once as a bare failed load, the same for every
// wrong-key request and the same as a load from a scheme nobody serves; a posted message with
// a wrong key stays pending. One stderr line each, neither key shown.
TEST(BridgeEngine, WrongKeyIsABareFailureOnTheSchemeAndPendingWhenPosted) {
    load(page("/page"));
    g_engine->probe.delayed_calls = 0;
    testing::internal::CaptureStderr();
    const std::string scheme = run_js(
        "const send = (command, type, body) => fetch('ipc://localhost/' + command, {method: 'POST', body,"
        " headers: {'Content-Type': type, 'Bridge-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA',"
        " 'Bridge-Callback': '1', 'Bridge-Error': '2'}}).then((r) => 'answered ' + r.status,"
        " (e) => String(e));"
        "const t = performance.now();"
        "const got = [await send('plugin%3Aapp%7Cversion', 'application/json', '{}'),"
        " await send('plugin%3Aprobe%7Cdelayed', 'application/json', '{\"a\": ' + '1'.repeat(1 << 20) + '}'),"
        " await send('nothing', 'application/octet-stream', new Uint8Array(12 << 20)),"
        " await fetch('nosuch://localhost/x', {method: 'POST', body: '{}'}).then(() => 'answered',"
        " (e) => String(e))];"
        "return [new Set(got).size, got[0], performance.now() - t < 3000];");
    const std::string message = run_js(settle_or_pending(
        "new Promise((resolve, reject) => { const i = window.__BRIDGE_INTERNALS__;"
        " const ok = i.transformCallback(resolve, true); const bad = i.transformCallback(reject, true);"
        " window.ipc.postMessage(JSON.stringify({cmd: 'plugin:app|version', callback: ok, error: bad,"
        " payload: {}, __BRIDGE_INVOKE_KEY__: 'AAAAAAAAAAAAAAAAAAAA'})); })",
        1500));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scheme, R"([1,"TypeError: Load failed",true])");
    EXPECT_EQ(message, "\"pending\"");
    EXPECT_EQ(g_engine->probe.delayed_calls.load(), 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    EXPECT_NE(err.find("wrong invoke key"), std::string::npos) << err;
    EXPECT_EQ(err.find(g_engine->dispatcher->invoke_key()), std::string::npos);
    EXPECT_EQ(err.find("AAAAAAAAAAAAAAAAAAAA"), std::string::npos);
    // The page still uses the scheme afterwards: nothing made it switch.
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|transport');"),
              "\"scheme\"");
}

// The fallback transport posts from the bridge's own world: a message there that does not
// parse leaves a console error. The same text posted by page code to the page-world handler
// is dropped before it is parsed: no console error, one stderr line.
TEST(BridgeEngine, FallbackMessageThatDoesNotParseLeavesAConsoleError) {
    load(page("/page"));
    const std::string bad = "JSON.stringify({cmd: 'plugin:app|version', callback: 1, error: 2, payload: {}})";
    const std::string wait_seen =
        "for (let i = 0; i < 100 && window.__seen.length === 0; i++) {"
        " await new Promise((r) => setTimeout(r, 20)); }"
        "return window.__seen;";
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_js("window.ipc.postMessage(" + bad + ");" + wait_seen), "[]");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "bridge message from outside the bridge's own script world; dropped without reply\n");
    const std::string world(zarn::bridge::names::k_bridge_world);
    EXPECT_EQ(zarn::test::run_page_function(g_engine->view->get(),
                                            "window.webkit.messageHandlers." +
                                                std::string(zarn::bridge::names::k_bridge_message_handler) +
                                                ".postMessage(" + bad + "); return true;",
                                            zarn::test::k_engine_wait, world.c_str()),
              "true");
    EXPECT_EQ(run_js(wait_seen), R"(["error: missing field `__BRIDGE_INVOKE_KEY__`"])");
}

// Bodies over the cap, with the right key: the parser's error form and text. Under the cap,
// a large JSON body is parsed off the main thread and reaches the handler whole.
TEST(BridgeEngine, BodyOverTheCapIsRefusedWithTheParserText) {
    load(page("/page"));
    const std::string text = "request body too large (limit " + std::to_string(k_test_body_cap) + " bytes)";
    EXPECT_EQ(run_js(settle_or_pending("window.__BRIDGE_INTERNALS__.invoke('plugin:probe|length',"
                                       " {text: 'x'.repeat(8 << 20)})",
                                       10000)),
              zarn::json_quote("rejected: " + text));
    EXPECT_EQ(run_js(settle_or_pending(
                  "window.__BRIDGE_INTERNALS__.invoke('plugin:probe|length', new Uint8Array((8 << 20) + 1))",
                  10000)),
              zarn::json_quote("rejected: " + text));
    EXPECT_EQ(run_js("const key = " + zarn::json_quote(g_engine->dispatcher->invoke_key()) +
                     ";"
                     "const r = await fetch('ipc://localhost/plugin%3Aprobe%7Clength', {method: 'POST',"
                     " body: new Uint8Array(9 << 20), headers: {'Content-Type': 'application/octet-stream',"
                     " 'Bridge-Invoke-Key': key, 'Bridge-Callback': '1', 'Bridge-Error': '2'}});"
                     "return [r.status, r.headers.get('Content-Type'), await r.text()];"),
              "[500,\"text/plain\"," + zarn::json_quote(text) + "]");
    // At the cap exactly (the JSON text with its quotes and braces is 8 MiB).
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|length',"
                     " {text: 'x'.repeat((8 << 20) - 11)});"),
              std::to_string((8 << 20) - 11));
    // A JSON body that does not parse, large enough to be parsed on the pool: the parser's text.
    EXPECT_EQ(run_js("const key = " + zarn::json_quote(g_engine->dispatcher->invoke_key()) +
                     ";"
                     "const r = await fetch('ipc://localhost/plugin%3Aprobe%7Clength', {method: 'POST',"
                     " body: '[' + '1,'.repeat(1 << 20) + ']', headers: {'Content-Type': 'application/json',"
                     " 'Bridge-Invoke-Key': key, 'Bridge-Callback': '1', 'Bridge-Error': '2'}});"
                     "return [r.status, (await r.text()).startsWith('syntax error')];"),
              "[500,true]");
}

TEST_P(BridgeOverEachTransport, BlockedSchemeFallsBackForGood) {
    load(page("/csp"));
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:app|version');"), "\"0.2.6\"");
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|transport');"),
              "\"message\"");
    EXPECT_EQ(run_js(settle_or_pending(
                  "window.__BRIDGE_INTERNALS__.invoke('plugin:dialog|open', {options: {}})", 5000)),
              "\"rejected: Command plugin:dialog|open not allowed by ACL\"");
    // A large reply on the fallback arrives whole, through evaluated script.
    EXPECT_EQ(run_js("const b = await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|bytes', {size: 3000});"
                     "return [b.length, b[0], b[250], b[251], b[2999]];"),
              "[3000,0,250,0,238]");
}

TEST_P(BridgeOverEachTransport, AFloodOfCallsGetsEveryAnswerInCallOrder) {
    // Calls sent without waiting, mixing JSON replies, bytes replies and refusals: each gets
    // its own answer, and the answers arrive in the order of the calls. (A bytes reply used to
    // find no callback: its id reached the page side as text.)
    load(page("/page"));
    EXPECT_EQ(
        run_js(
            "const i = window.__BRIDGE_INTERNALS__; const order = []; const calls = [];"
            "for (let k = 0; k < 300; k++) {"
            "  const kind = k % 3;"
            "  const call = kind === 0 ? i.invoke('plugin:probe|echo', {k}) :"
            "    (kind === 1 ? i.invoke('plugin:probe|bytes', {size: 5}) : i.invoke('plugin:nope|x'));"
            "  calls.push(call.then((v) => {"
            "    order.push(k); return kind === 0 ? v.k === k :"
            "      kind === 1 && v instanceof ArrayBuffer && new Uint8Array(v).join() === '0,1,2,3,4'; }, "
            "(e) => {"
            "    order.push(k); return kind === 2 && e === 'Command plugin:nope|x not allowed by ACL'; }));"
            "}"
            "const answers = await Promise.all(calls);"
            "return [answers.filter((ok) => !ok).length, order.every((k, n) => k === n), order.length];"),
        "[0,true,300]");
}

struct LatePolicyRow {
    const char* name;
    const char* insert;  ///< puts `policy`, a meta element, into the document
};

TEST_P(BridgeOverEachTransport, PolicyAddedLaterSendsTheNextCallsPosted) {
    // The page's policy is asked once, then again only when the head's meta elements change:
    // one added by page code after the first call forbids the scheme from the next call on,
    // also when it takes the place of the only meta element, leaving their number as it was.
    const LatePolicyRow rows[] = {
        {"appended to the head", "document.head.appendChild(policy);"},
        {"replacing the charset's meta", "document.head.querySelector('meta').replaceWith(policy);"},
        {"in a new head",
         "const head = document.createElement('head'); head.appendChild(policy);"
         "document.documentElement.replaceChild(head, document.head);"},
    };
    for (const auto& row : rows) {
        load(page("/page"));
        EXPECT_EQ(run_js(std::string("const i = window.__BRIDGE_INTERNALS__;"
                                     "const before = [await i.invoke('plugin:probe|transport'),"
                                     "  await i.invoke('plugin:probe|transport')];"
                                     "const policy = document.createElement('meta');"
                                     "policy.httpEquiv = 'Content-Security-Policy';"
                                     "policy.content = \"connect-src 'self'\";") +
                         row.insert +
                         "return [...before, await i.invoke('plugin:probe|transport'),"
                         "  await i.invoke('plugin:app|version')];"),
                  R"(["scheme","scheme","message","0.2.6"])")
            << row.name;
    }
}

// Ties the transport, chosen through the page's policy, to what the console of the new document
// should hold.
struct ReloadRow {
    const char* path;
    const char* seen_after_reload;
};

TEST_P(BridgeOverEachTransport, PayloadEncodingOnBothTransports) {
    // Maps become objects, binary data arrays of numbers, the serialization hook its result;
    // plain values pass as they are.
    const std::string cases =
        "const i = window.__BRIDGE_INTERNALS__; const out = [];"
        // Member order is not part of JSON: compare with sorted keys.
        "const canon = (v) => Array.isArray(v) ? v.map(canon) : (v && typeof v === 'object' ?"
        "  Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v);"
        "for (const payload of ["
        "  {a: 1, s: 'x', n: null, l: [1, {b: true}]},"
        "  {m: new Map([['k', 1]])},"
        "  {u: new Uint8Array([1, 2])},"
        "  {deep: [{b: new Uint8Array([3]).buffer}]},"
        "  {h: {__BRIDGE_TO_IPC_KEY__: () => 'hooked'}},"
        "  {d: new Date(0)}]) {"
        "  out.push(canon(await i.invoke('plugin:probe|echo', payload)));"
        "}"
        // The result crosses to this process as a string: objects would lose member order.
        "return JSON.stringify(out);";
    const std::string expected = R"([{"a":1,"l":[1,{"b":true}],"n":null,"s":"x"},{"m":{"k":1}},{"u":[1,2]},)"
                                 R"({"deep":[{"b":[3]}]},{"h":"hooked"},{"d":"1970-01-01T00:00:00.000Z"}])";
    for (const auto* path : {"/page", "/csp"}) {
        load(page(path));
        auto value = zarn::parse_json(run_js(cases));
        ASSERT_TRUE(value.has_value() && value->is_string()) << path;
        EXPECT_EQ(std::string(value->get_string()), expected) << path;
    }
}

TEST_P(BridgeOverEachTransport, ReplyAfterReloadOnlyWarns) {
    // On the fallback the late reply is evaluated in the new document, which has no such
    // callback: one warning. On the scheme the engine dropped the request with the old
    // document, so the late reply reaches nothing. Either way the command ran once.
    const ReloadRow rows[] = {
        {"/csp", "[\"warn: [bridge] no callback with id\"]"},
        {"/page", "[]"},
    };
    for (const auto& row : rows) {
        g_engine->probe.delayed_calls = 0;
        load(page(row.path));
        EXPECT_EQ(run_js("window.__BRIDGE_INTERNALS__.invoke('plugin:probe|delayed'); return 1;"), "1");
        load(page(row.path));
        EXPECT_EQ(run_js("await new Promise((r) => setTimeout(r, 800));"
                         "return window.__seen.map((line) => line.replace(/ [0-9]+;.*$/, ''));"),
                  row.seen_after_reload)
            << row.path;
        EXPECT_EQ(g_engine->probe.delayed_calls.load(), 1) << row.path;
    }
}

TEST_P(BridgeOverEachTransport, ChannelValuesAboveTheInlineLimitComeThroughFetchInOrder) {
    load(page("/page"));
    // What reaches the page, in arrival order: each value's index, then "end". The values must
    // not be sorted here: the end marker overtaking a fetched value is the fault this catches.
    const std::string result = run_js(
        "const i = window.__BRIDGE_INTERNALS__; const arrived = []; let intact = true;"
        "await new Promise((resolve) => {"
        "  const id = i.transformCallback((v) => {"
        "    if (v.end) { arrived.push('end:' + v.index); resolve(); return; }"
        "    arrived.push(v.index);"
        "    intact = intact && v.message === v.index + ':' + String.fromCharCode(97 + v.index).repeat(9000);"
        "  });"
        "  i.invoke('plugin:probe|stream', {onEvent: '__CHANNEL__:' + id, count: 3, size: 9000});"
        "});"
        // Anything still in flight would arrive now.
        "await new Promise((r) => setTimeout(r, 200));"
        "return [arrived, intact];");
    EXPECT_EQ(result, R"([[0,1,2,"end:3"],true])");
    // Small values travel inline, in order of sending.
    EXPECT_EQ(run_js("const i = window.__BRIDGE_INTERNALS__; const got = [];"
                     "await new Promise((resolve) => {"
                     "  const id = i.transformCallback((v) => { if (v.end) { resolve(); } else { "
                     "got.push(v.index); } });"
                     "  i.invoke('plugin:probe|stream', {onEvent: '__CHANNEL__:' + id, count: 5, size: 10});"
                     "});"
                     "return got;"),
              "[0,1,2,3,4]");
    EXPECT_EQ(zarn::bridge::ChannelDataQueue::shared().size(), 0u);
}

TEST_P(BridgeOverEachTransport, SecondFetchOfTheSameIdIsDataNotFound) {
    load(page("/page"));
    const std::uint32_t id = zarn::bridge::ChannelDataQueue::shared().push(std::string("{\"parked\":true}"));
    const std::string fetch =
        "window.__BRIDGE_INTERNALS__.invoke('plugin:__BRIDGE_CHANNEL__|fetch', null,"
        " {headers: {'Bridge-Channel-Id': '" +
        std::to_string(id) + "'}})";
    EXPECT_EQ(run_js(settle_or_pending(fetch, 5000)), "\"resolved: {\\\"parked\\\":true}\"");
    EXPECT_EQ(run_js(settle_or_pending(fetch, 5000)), "\"rejected: data not found\"");
}

TEST_P(BridgeOverEachTransport, LargeArgumentsAndBytesPayloadsReachTheHandler) {
    load(page("/page"));
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|length',"
                     " {text: 'x'.repeat(5 * 1024 * 1024)});"),
              "5242880");
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|length',"
                     " new Uint8Array(4096));"),
              "4096");
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:probe|length', [1, 2, 3]);"),
              "3");
}

TEST_P(BridgeOverEachTransport, RequestFromAWebViewThatIsNotOursIsRefused) {
    // A web view on the same engine context that the application did not create: it has no
    // bridge scripts, and its requests find no web view of ours.
    auto context = g_engine->app->web_context();
    ASSERT_TRUE(context.has_value());
    GtkWidget* window = gtk_offscreen_window_new();
    auto* stranger = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(stranger));
    gtk_widget_show_all(window);
    bool loaded = false;
    zarn::test::mark_load_finished(stranger, &loaded);
    webkit_web_view_load_uri(stranger, page("/page").c_str());
    ASSERT_TRUE(pump_until([&] { return loaded; }));
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    const char* body =
        "const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}'});"
        "return JSON.stringify([r.status, await r.text(), typeof window.__BRIDGE_INTERNALS__]);";
    webkit_web_view_call_async_javascript_function(
        stranger, body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, nullptr);
            if (value != nullptr) {
                char* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    ASSERT_TRUE(pump_until([&] { return outcome.done; }));
    EXPECT_EQ(outcome.text, R"([500,"failed to acquire webview reference","undefined"])");
    gtk_widget_destroy(window);
}

TEST_P(BridgeSecurityOverEachTransport, KeyIsInNoPageVisibleGlobal) {
    load(page("/page"));
    const std::string key = g_engine->dispatcher->invoke_key();
    const std::string scan =
        "const key = " + zarn::json_quote(key) +
        "; const hits = []; const seen = new Set();"
        "function text(v) { try { return typeof v === 'function' ? Function.prototype.toString.call(v) :"
        "  (typeof v === 'object' ? JSON.stringify(v) : String(v)); } catch (e) { return ''; } }"
        "function visit(owner, path, depth) {"
        "  if (owner === null || (typeof owner !== 'object' && typeof owner !== 'function') || "
        "seen.has(owner)"
        "      || depth > 3) { return; }"
        "  seen.add(owner);"
        "  for (const name of Object.getOwnPropertyNames(owner)) {"
        "    let v; try { v = owner[name]; } catch (e) { continue; }"
        "    if (text(v).includes(key)) { hits.push(path + '.' + name); }"
        "    if (depth < 3 && (path === 'window' ? name.startsWith('__') || name === 'ipc' : true)) {"
        "      visit(v, path + '.' + name, depth + 1); }"
        "  }"
        "}"
        "visit(window, 'window', 0);"
        "return hits;";
    EXPECT_EQ(run_js(scan), "[]");
    // The same scan finds the key once a page script can reach it.
    EXPECT_EQ(run_js("window.__control = {deep: " + zarn::json_quote(key) + "};" + scan),
              R"(["window.__control","window.__control.deep"])");
    EXPECT_EQ(run_js("return document.documentElement.outerHTML.includes(" + zarn::json_quote(key) + ");"),
              "false");
}

// Records what a hook saw as text: strings, header lists, request URLs and headers, bytes, and
// the members of objects, a few levels deep. Read through functions captured before any hook
// is installed, and never while it is recording already.
const char* const k_recorder = R"(
  window.__seen_texts = [];
  const getNames = Object.getOwnPropertyNames, describe = Object.getOwnPropertyDescriptor;
  const OriginalHeaders = Headers, OriginalRequest = Request, headerList = Headers.prototype.forEach;
  const isView = ArrayBuffer.isView, OriginalArrayBuffer = ArrayBuffer, fromCharCode = String.fromCharCode;
  const push = (t) => { window.__seen_texts[window.__seen_texts.length] = t; };
  let busy = false;
  function flatten(v, depth) {
    if (typeof v === 'string') { push(v); return; }
    if (v === null || (typeof v !== 'object' && typeof v !== 'function') || depth > 4) { return; }
    if (v instanceof OriginalHeaders) { Reflect.apply(headerList, v, [(value, name) => push(name + ': ' + value)]); return; }
    if (v instanceof OriginalRequest) { push(v.url); flatten(v.headers, depth + 1); return; }
    if (v instanceof OriginalArrayBuffer || isView(v)) {
      const bytes = new Uint8Array(v instanceof OriginalArrayBuffer ? v : v.buffer);
      let text = ''; for (let i = 0; i < bytes.length && i < 65536; i++) { text += fromCharCode(bytes[i]); }
      push(text); return;
    }
    for (const name of getNames(v)) {
      const d = describe(v, name);
      if (d && 'value' in d) { flatten(d.value, depth + 1); }
    }
  }
  window.__saw = function (...values) {
    if (busy) { return; }
    busy = true;
    try { for (const v of values) { flatten(v, 0); } } finally { busy = false; }
  };
)";

// One way for page code to listen in: a built-in function, constructor or property that the bridge
// might touch while it sends a request.
struct HookRow {
    const char* name;
    const char* install;  // page script that installs the hook; it reports through __saw
};

// Page code installing one hook after the start-up scripts ran, then calling invoke: on the
// scheme and, on the page whose policy blocks the scheme, on the posted-message fallback.
// Every call still answers, over the expected transport, and no hook sees the invoke key.
TEST_P(BridgeSecurityOverEachTransport, HooksInstalledByThePageNeverSeeTheKey) {
    const HookRow rows[] = {
        {"window.fetch",
         "const f = window.fetch; window.fetch = function (...a) { __saw(a); return f.apply(this, a); };"},
        {"Headers",
         "const H = window.Headers; window.Headers = function (...a) { __saw(a); return new H(...a); };"
         "window.Headers.prototype = H.prototype;"},
        {"Headers.prototype",
         "for (const m of ['set', 'append', 'get', 'has', 'forEach', 'entries']) {"
         "  const o = Headers.prototype[m];"
         "  Headers.prototype[m] = function (...a) { __saw(this, a); return o.apply(this, a); }; }"},
        {"Request",
         "const R = window.Request; window.Request = function (...a) { __saw(a); return new R(...a); };"
         "window.Request.prototype = R.prototype;"},
        {"JSON.stringify",
         "const s = JSON.stringify;"
         "JSON.stringify = function (...a) { const t = s.apply(this, a); __saw(a, t); return t; };"},
        {"Object.keys", "const k = Object.keys; Object.keys = function (o) { __saw(o); return k(o); };"},
        {"Array.isArray",
         "const i = Array.isArray; Array.isArray = function (o) { __saw(o); return i(o); };"},
        {"toJSON getter",
         "Object.defineProperty(Object.prototype, 'toJSON', {configurable: true,"
         "  get() { __saw(this); return undefined; }});"},
        {"fetch init getters",
         "for (const m of ['signal', 'headers', 'body', 'method', 'mode', 'credentials', 'cache', 'redirect',"
         "  'referrer', 'referrerPolicy', 'integrity', 'keepalive', 'priority', 'window', 'duplex']) {"
         "  Object.defineProperty(Object.prototype, m, {configurable: true, get() { __saw(this); return "
         "undefined; }}); }"},
        {"ipc handler postMessage",
         "const h = window.webkit.messageHandlers.ipc; const p = h.postMessage;"
         "h.postMessage = function (t) { __saw(t); return p.call(this, t); };"},
        {"events on the document",
         "for (const t of ['__bridge_request__', '__bridge_answer__']) {"
         "  window.addEventListener(t, (e) => __saw(e, e.detail), true); }"
         "const d = EventTarget.prototype.dispatchEvent;"
         "EventTarget.prototype.dispatchEvent = function (e) { __saw(e, e.detail);"
         "  return d.call(this, e); };"
         "const C = window.CustomEvent; window.CustomEvent = function (...a) { __saw(a);"
         "  return new C(...a); };"},
    };
    const std::string key = g_engine->dispatcher->invoke_key();
    const std::string count_hits =
        "window.__seen_texts.filter((t) => t.includes(" + zarn::json_quote(key) + ")).length";
    for (const auto* path : {"/page", "/csp"}) {
        const std::string transport = std::string(path) == "/csp" ? "message" : "scheme";
        for (const auto& row : rows) {
            load(page(path));
            const std::string result =
                run_js(std::string(k_recorder) + "{" + row.install + "}" +
                       "const i = window.__BRIDGE_INTERNALS__;"
                       "const first = await i.invoke('plugin:probe|transport');"
                       "const echo = await i.invoke('plugin:probe|echo', {a: [1, 'x']},"
                       "  {headers: {'X-Page': 'y'}});"
                       "return [first, JSON.stringify(echo), " +
                       count_hits + "];");
            EXPECT_EQ(result, "[\"" + transport + "\",\"{\\\"a\\\":[1,\\\"x\\\"]}\",0]")
                << row.name << " on " << path;
        }
    }
    // The recorder finds the key where a hook does see it: a request the page makes itself.
    load(page("/page"));
    EXPECT_EQ(run_js(std::string(k_recorder) + rows[0].install +
                     "await fetch('ipc://localhost/x', {method: 'POST', headers: {'Bridge-Invoke-Key': " +
                     zarn::json_quote(key) + "}}); return " + count_hits + ";"),
              "1");
}

TEST_P(BridgeSecurityOverEachTransport, OnlyTheBridgesOwnWorldReachesTheMessageHandler) {
    // A frame from another origin posts a well-formed message with the right key, and asks the
    // scheme with it; then the top document's own page code posts one. The posted ones are
    // dropped (no reply, one line each); the scheme judges the frame by its own Origin.
    g_engine->probe.delayed_calls = 0;
    const std::string key = g_engine->dispatcher->invoke_key();
    testing::internal::CaptureStderr();
    load(page("/outer"));
    const std::string frame = run_js(
        "for (let i = 0; i < 500 && !window.__frame.some((m) => m[0] === 'scheme'); i++) {"
        "  await new Promise((r) => setTimeout(r, 10)); }"
        "await new Promise((r) => setTimeout(r, 300));"
        "return [window.__frame, window.__seen];");
    const std::string top = run_js(settle_or_pending(
        "new Promise((resolve, reject) => { const i = window.__BRIDGE_INTERNALS__;"
        " const ok = i.transformCallback(resolve, true); const bad = i.transformCallback(reject, true);"
        " window.ipc.postMessage(JSON.stringify({cmd: 'plugin:probe|delayed', callback: ok, error: bad,"
        " payload: {}, __BRIDGE_INVOKE_KEY__: " +
            zarn::json_quote(key) + "})); })",
        800));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frame, R"([[["scheme","error","\"Command plugin:probe|delayed not allowed by ACL\""]],[]])");
    EXPECT_EQ(top, "\"pending\"");
    EXPECT_EQ(g_engine->probe.delayed_calls.load(), 0);
    const std::string line =
        "bridge message from outside the bridge's own script world; dropped without reply\n";
    EXPECT_EQ(err, line + line);
    EXPECT_EQ(err.find(key), std::string::npos);
    // The bridge itself still answers in that document.
    EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:app|version');"), "\"0.2.6\"");
}

// What `expression` gives in the bridge's own script world of the top document, as text.
std::string in_bridge_world(const std::string& expression) {
    static const std::string world(zarn::bridge::names::k_bridge_world);
    return zarn::test::evaluate_in_world(g_engine->view->get(), expression, world.c_str());
}

TEST_P(BridgeOverEachTransport, TheTransportUnderTestIsTheOneInUse) {
    // The bridge's world has the call handler exactly when small calls go in one hop; with or
    // without it, the page's answers are the same.
    load(page("/page"));
    EXPECT_EQ(in_bridge_world("typeof window.webkit.messageHandlers.bridgeCall"),
              GetParam() == CallTransport::one_hop ? "object" : "undefined");
    EXPECT_EQ(
        run_js("const i = window.__BRIDGE_INTERNALS__;"
               "return [await i.invoke('plugin:app|version'), await i.invoke('plugin:probe|transport')];"),
        R"(["0.2.6","scheme"])");
}

TEST_P(BridgeSecurityOverEachTransport, NoFrameAndNoPageCodeReachesTheCallHandler) {
    // A frame from another origin looks for the call handler and would post a call with the
    // right key through it; the top document's page code looks too. Neither finds it, and the
    // command never runs; the bridge's world of the top document has it (on the one-hop run).
    g_engine->probe.delayed_calls = 0;
    load(page("/call-outer"));
    const std::string frame = run_js(
        "for (let i = 0; i < 500 && window.__frame.length === 0; i++) {"
        "  await new Promise((r) => setTimeout(r, 10)); }"
        "await new Promise((r) => setTimeout(r, 500));"
        "return [window.__frame, typeof window.webkit.messageHandlers.bridgeCall];");
    EXPECT_EQ(frame, R"([[["call","undefined","none"]],"undefined"])");
    EXPECT_EQ(g_engine->probe.delayed_calls.load(), 0);
    EXPECT_EQ(in_bridge_world("typeof window.webkit.messageHandlers.bridgeCall"),
              GetParam() == CallTransport::one_hop ? "object" : "undefined");
}

TEST_P(BridgeSecurityOverEachTransport, IframeGetsNoBridgeScripts) {
    load(page("/frame"));
    EXPECT_EQ(
        run_js(
            "const f = document.querySelector('iframe');"
            "for (let i = 0; i < 200 && (!f.contentDocument || f.contentDocument.readyState !== 'complete');"
            " i++) { await new Promise((r) => setTimeout(r, 10)); }"
            "const w = f.contentWindow;"
            "return [typeof w.__BRIDGE_INTERNALS__, typeof w.isBridge, typeof w.ipc,"
            " typeof window.__BRIDGE_INTERNALS__];"),
        R"(["undefined","undefined","undefined","object"])");
}

}  // namespace
