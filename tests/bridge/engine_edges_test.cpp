// The bridge's edges in the real engine: frames of another origin knocking on the hand-off
// between the page and the bridge's own world, array payloads, the callback registry after a
// call, the transport's headers over the page's, the CORS headers of every scheme answer, a
// reply for a web view that has gone, and large JSON replies evaluated on the fallback.
// Pages come from a loopback HTTP server on two ports (two origins of one host); "/csp" forbids
// the page to connect to the scheme, so calls there take the posted-message fallback.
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
#include "bridge/engine.hpp"
#include "bridge/invoke_key.hpp"
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "src/service_registry.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/two_origin_server.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::bridge::Invocation;
using zarn::test::pump_until;

class EdgeProbe final : public zarn::bridge::Service {
public:
    std::atomic<int> calls{0};
    [[nodiscard]] std::string_view name() const override { return "edge"; }
    [[nodiscard]] std::vector<zarn::bridge::Operation> operations() override {
        constexpr auto none = zarn::config::Callers::none;  // the test table grants them
        return {
            // The body as the handler sees it: {"bytes": [...]} or {"json": value}.
            zarn::bridge::on_main("body", none,
                                  [this](Invocation& invocation) {
                                      ++calls;
                                      boost::json::object out;
                                      if (const auto* raw = invocation.args().raw_body()) {
                                          boost::json::array bytes;
                                          for (const auto b : *raw) {
                                              bytes.emplace_back(b);
                                          }
                                          out["bytes"] = std::move(bytes);
                                      } else {
                                          out["json"] = std::get<boost::json::value>(invocation.request.body);
                                      }
                                      invocation.reply.ok(out);
                                  }),
            // The request's headers, names lower-cased, the last value of each name.
            zarn::bridge::on_main("headers", none,
                                  [](Invocation& invocation) {
                                      boost::json::object out;
                                      for (const auto& [name, value] : invocation.request.headers) {
                                          std::string lower = name;
                                          for (auto& c : lower) {
                                              c = static_cast<char>(
                                                  std::tolower(static_cast<unsigned char>(c)));
                                          }
                                          out[lower] = value;
                                      }
                                      invocation.reply.ok(out);
                                  }),
            // The member "value" of the arguments, as it came.
            zarn::bridge::on_main(
                "echo", none,
                [](Invocation& invocation) {
                    const auto& body = std::get<boost::json::value>(invocation.request.body);
                    const auto* value = body.is_object() ? body.get_object().if_contains("value") : nullptr;
                    invocation.reply.ok(value != nullptr ? *value : boost::json::value(nullptr));
                }),
            zarn::bridge::on_main("fail", none, [](Invocation& invocation) { invocation.reply.error("no"); }),
            zarn::bridge::on_pool("slow", none,
                                  [this](Invocation&) -> zarn::bridge::PoolWork {
                                      ++calls;
                                      return [](Invocation& inv) {
                                          std::this_thread::sleep_for(500ms);
                                          inv.reply.ok(boost::json::string("late"));
                                      };
                                  }),
        };
    }
};

const char* const k_page = "<!doctype html><meta charset=utf-8><title>t</title><body>page</body>";

// The outer page of the frame cases and its frame from the other origin; filled in at start.
std::string g_outer;
std::string g_inner;

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    const std::string p = path;
    const char* body = p == "/outer" ? g_outer.c_str() : (p == "/inner" ? g_inner.c_str() : k_page);
    if (p == "/csp") {
        soup_message_headers_append(soup_server_message_get_response_headers(message),
                                    "Content-Security-Policy", "connect-src 'self'");
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body, std::strlen(body));
}

// What the frame does: it hands a request for the edge probe to whatever listens on the
// hand-off events of its own document, the way the page side of the bridge does, once as a
// scheme request and once as a posted message, then reports every answer to its parent.
const char* const k_frame_script = R"(
  const answers = [];
  document.addEventListener('__bridge_answer__', (e) => answers.push(
    typeof e.detail === 'string' ? e.detail : JSON.stringify(e.detail)));
  const sep = '\u0000';
  document.dispatchEvent(new CustomEvent('__bridge_request__', {detail:
    ['1', encodeURIComponent('plugin:edge|body'), '11', '12', 'application/json', 'i', '{"from":"frame"}'].join(sep)}));
  document.dispatchEvent(new CustomEvent('__bridge_post__', {detail:
    JSON.stringify({cmd: 'plugin:edge|body', callback: 21, error: 22, payload: {from: 'frame'}})}));
  setTimeout(() => parent.postMessage(['done', answers], '*'), 1500);
)";

struct Engine {
    std::unique_ptr<zarn::platform::Application> app;
    std::shared_ptr<zarn::bridge::Dispatcher> dispatcher;
    zarn::bridge::AppService app_service{"0.2.6"};
    EdgeProbe probe;
    SoupServer* server = nullptr;
    std::string origin;
    std::string other_origin;
    zarn::platform::Window* window = nullptr;
};

Engine* g_engine = nullptr;

bool g_loaded = false;

class EdgesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char dir[] = "/tmp/zarn-bridge-edges-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        auto* engine = new Engine;
        auto app =
            zarn::platform::Application::create({"bridge-edges-test", "0.2.6", "example.zarn.edgestest"});
        ASSERT_TRUE(app.has_value()) << app.error().message;
        engine->app = std::move(*app);

        auto served = zarn::test::serve_two_origins(serve);
        ASSERT_TRUE(served.has_value());
        engine->server = served->server;
        engine->origin = served->origin;
        engine->other_origin = served->other_origin;
        g_outer =
            "<!doctype html><meta charset=utf-8><title>o</title><body><script>window.__frame = null;"
            "addEventListener('message', (e) => { window.__frame = e.data; });</script><iframe src='" +
            engine->other_origin + "/inner'></iframe></body>";
        g_inner = std::string("<!doctype html><meta charset=utf-8><title>i</title><body><script>") +
                  k_frame_script + "</script></body>";

        // The compiled-in table for this origin, and the probe's commands for it. The other
        // origin (the frame's) is granted nothing.
        auto table = zarn::shell::shell_access_table(engine->origin + "/*");
        auto grants = table.allowed.at("plugin:app|version");
        for (auto& grant : grants) {
            grant.windows = {"*"};  // the probe's commands also in the second window
            grant.webviews = {"*"};
        }
        for (const auto* op : {"body", "headers", "echo", "fail", "slow"}) {
            table.allowed[std::string("plugin:edge|") + op] = grants;
        }
        auto key = zarn::bridge::make_invoke_key();
        ASSERT_TRUE(key.has_value());
        engine->dispatcher = std::make_shared<zarn::bridge::Dispatcher>(
            *key, std::make_shared<const zarn::bridge::AccessAuthority>(std::move(table)));
        engine->dispatcher->add_service(engine->app_service);
        engine->dispatcher->add_service(engine->probe);
        // A small cap: nothing here sends a large body.
        zarn::bridge::connect_engine(*engine->app, engine->dispatcher, std::uint64_t{8} << 20);

        zarn::platform::WindowOptions options;
        options.label = "main";
        options.title = "bridge edges";
        options.url = "about:blank";
        auto window = engine->app->create_window(std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error().message;
        engine->window = *window;
        zarn::test::mark_load_finished(engine->window->web_view().get(), &g_loaded);
        g_engine = engine;
        pump_until([] { return g_loaded; });
    }
};

const auto* const k_env = ::testing::AddGlobalTestEnvironment(new EdgesEnvironment);

WebKitWebView* main_view() {
    return g_engine->window->web_view().get();
}

void load(const std::string& path) {
    g_loaded = false;
    webkit_web_view_load_uri(main_view(), (g_engine->origin + path).c_str());
    ASSERT_TRUE(pump_until([] { return g_loaded; })) << path;
}

std::string run_js(const std::string& body, WebKitWebView* view = nullptr) {
    std::string text = zarn::test::run_page_function(view != nullptr ? view : main_view(), body);
    EXPECT_NE(text, "timeout") << body;
    return text;
}

// The outcome of one call as text: "ok <json>" or "error <text>".
std::string outcome_of(const std::string& call) {
    return "try { return 'ok ' + JSON.stringify(await " + call +
           "); } catch (e) { return 'error ' + String(e); }";
}

const char* const k_paths[] = {"/page", "/csp"};

std::string transport_of(const std::string& path) {
    return path == "/csp" ? "posted message" : "scheme";
}

// A frame of another origin that hands requests to the hand-off events of its own document
// gets no answer and runs nothing: the bridge's world, which listens there, is in the top
// frame only. (In a frame it would send the frame's request with the key, and a posted one
// would count as the top document's.)
TEST(BridgeEdges, FrameOfAnotherOriginGetsNoAnswerThroughTheHandOff) {
    g_engine->probe.calls = 0;
    load("/outer");
    EXPECT_EQ(run_js("for (let i = 0; i < 1000 && window.__frame === null; i++) {"
                     "  await new Promise((r) => setTimeout(r, 10)); }"
                     "return window.__frame;"),
              R"(["done",[]])");
    EXPECT_EQ(g_engine->probe.calls.load(), 0);
    // The top document's own bridge is unaffected.
    EXPECT_EQ(run_js(outcome_of("window.__BRIDGE_INTERNALS__.invoke('plugin:edge|body', {from: 'top'})")),
              R"("ok {\"json\":{\"from\":\"top\"}}")");
}

struct ArrayRow {
    const char* name;
    const char* payload;
    const char* scheme;   ///< the outcome over the scheme, or the refusal's last words
    const char* message;  ///< over the posted message, where the numbers travel as JSON
};

// An array payload holds bytes: the scheme carries them as the request body, the posted
// message as the same numbers in its JSON. An element that is not a byte is refused on both,
// before anything is sent, instead of being wrapped around into another byte; a call therefore
// does not succeed or fail by the transport the page's policy leaves it.
TEST(BridgeEdges, ArrayPayloadHoldsBytesOnBothTransports) {
    const std::string refusal = "error array payload element 1 is not a byte (an integer from 0 to 255): ";
    const ArrayRow rows[] = {
        {"bytes", "[1, 2, 3]", R"(ok {"bytes":[1,2,3]})", R"(ok {"json":[1,2,3]})"},
        {"the byte range's ends", "[0, 255]", R"(ok {"bytes":[0,255]})", R"(ok {"json":[0,255]})"},
        {"empty", "[]", R"(ok {"bytes":[]})", R"(ok {"json":[]})"},
        {"typed array", "new Uint8Array([7, 8])", R"(ok {"bytes":[7,8]})", R"(ok {"json":[7,8]})"},
        {"above 255", "[1, 256]", "256", "256"},
        {"negative", "[1, -1]", "-1", "-1"},
        {"fraction", "[1, 1.5]", "1.5", "1.5"},
        {"text", "[1, '2']", "a value of type string", "a value of type string"},
        {"nested", "[1, [2]]", "a value of type object", "a value of type object"},
    };
    for (const char* path : k_paths) {
        load(path);
        for (const auto& row : rows) {
            g_engine->probe.calls = 0;
            const std::string got = run_js(outcome_of(
                std::string("window.__BRIDGE_INTERNALS__.invoke('plugin:edge|body', ") + row.payload + ")"));
            const std::string outcome = std::string(path) == "/csp" ? row.message : row.scheme;
            const bool sent = outcome.starts_with("ok ");
            EXPECT_EQ(got, zarn::json_quote(sent ? outcome : refusal + outcome))
                << row.name << " over the " << transport_of(path);
            EXPECT_EQ(g_engine->probe.calls.load(), sent ? 1 : 0)
                << row.name << " over the " << transport_of(path);
        }
    }
}

// Each of a call's two one-shot callbacks removes the other when it runs, so a finished call
// leaves the registry as it found it, whichever way it ended.
TEST(BridgeEdges, FinishedCallLeavesNoCallbackBehind) {
    for (const char* path : k_paths) {
        load(path);
        EXPECT_EQ(run_js("const i = window.__BRIDGE_INTERNALS__; const before = i.callbacks.size;"
                         "await i.invoke('plugin:edge|echo', {value: 1});"
                         "const afterSuccess = i.callbacks.size;"
                         "try { await i.invoke('plugin:edge|fail'); } catch (e) {}"
                         "return [before, afterSuccess, i.callbacks.size];"),
                  "[0,0,0]")
            << transport_of(path);
    }
}

// Headers the page passes along arrive, except where the transport sets its own: those
// replace the page's, whatever their case.
TEST(BridgeEdges, TransportHeadersReplaceThePagesOfTheSameName) {
    load("/page");
    const std::string got = run_js(
        "const h = await window.__BRIDGE_INTERNALS__.invoke('plugin:edge|headers', {}, {headers: {"
        " 'content-type': 'text/plain', 'BRIDGE-CALLBACK': '1', 'bridge-error': '2',"
        " 'Bridge-Invoke-Key': 'forged', 'X-Page': 'kept'}});"
        "return [h['content-type'], h['bridge-callback'] !== '1', h['bridge-error'] !== '2',"
        " h['bridge-invoke-key'] !== 'forged', h['x-page']];");
    EXPECT_EQ(got, R"(["application/json",true,true,true,"kept"])");
}

// Every answer of the scheme handler carries the CORS headers. The page is of another origin
// than the scheme, so the engine hands it an answer only when that allows any origin, and lets
// it read the bridge's answer header only when that is exposed. The control, a server answer
// without them, shows the engine enforcing both here.
TEST(BridgeEdges, EverySchemeAnswerCarriesTheCorsHeaders) {
    load("/page");
    const std::string key = g_engine->dispatcher->invoke_key();
    const std::string bridge_headers =
        "{'Content-Type': 'application/json', 'Bridge-Invoke-Key': " + zarn::json_quote(key) +
        ", 'Bridge-Callback': '1', 'Bridge-Error': '2'}";
    EXPECT_EQ(
        run_js("const seen = [];"
               "for (const [method, url, headers] of ["
               "  ['OPTIONS', 'ipc://localhost/x', {}], ['PUT', 'ipc://localhost/x', {}],"
               "  ['POST', 'ipc://localhost/x', {'Content-Type': 'application/json'}],"
               "  ['POST', 'ipc://localhost/plugin%3Aedge%7Cecho', " +
               bridge_headers +
               "],"
               "  ['POST', 'ipc://localhost/plugin%3Aedge%7Cfail', " +
               bridge_headers +
               "],"
               "  ['GET', " +
               zarn::json_quote(g_engine->other_origin + "/page") +
               ", {}]]) {"
               "  try {"
               "    const r = await fetch(url, {method: method, body: method === 'POST' || method === 'PUT' ?"
               "      '{}' : undefined, headers: headers});"
               "    seen.push([r.status, r.headers.get('Bridge-Response')]); await r.text();"
               "  } catch (e) { seen.push(['refused']); } }"
               "return seen;"),
        R"([[200,null],[405,null],[500,null],[200,"ok"],[200,"error"],["refused"]])");
}

// A reply for a web view that is gone by the time the handler answers goes nowhere: the
// shell carries on and the other window's bridge still answers.
TEST(BridgeEdges, ReplyToAWebViewThatHasGone) {
    for (const char* path : k_paths) {
        g_engine->probe.calls = 0;
        zarn::platform::WindowOptions options;
        options.label = "second";
        options.title = "second";
        options.url = g_engine->origin + path;
        auto window = g_engine->app->create_window(std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error().message;
        bool loaded = false;
        zarn::test::mark_load_finished((*window)->web_view().get(), &loaded);
        ASSERT_TRUE(pump_until([&] { return loaded; }));
        EXPECT_EQ(run_js("window.__BRIDGE_INTERNALS__.invoke('plugin:edge|slow'); return 1;",
                         (*window)->web_view().get()),
                  "1");
        ASSERT_TRUE(pump_until([] { return g_engine->probe.calls.load() == 1; }));
        (*window)->close();
        // The handler answers after the view has gone.
        pump_until([] { return false; }, 1500ms);
        load("/page");
        EXPECT_EQ(run_js("return await window.__BRIDGE_INTERNALS__.invoke('plugin:app|version');"),
                  "\"0.2.6\"")
            << transport_of(path);
    }
}

// On the fallback, JSON replies longer than 10240 characters are written into the evaluated
// script as JSON.parse('...'), with backslashes and single quotes escaped: they arrive intact.
TEST(BridgeEdges, LargeJsonRepliesOnTheFallbackArriveIntact) {
    load("/csp");
    EXPECT_EQ(
        run_js(
            "const i = window.__BRIDGE_INTERNALS__;"
            "const text = \"a'b\\\\c\\\"d\\n\\u2028e</script>\".repeat(2000);"
            "const results = [];"
            "for (const value of [{text: text}, [text, 1], {text: text.slice(0, 100)}, 'x'.repeat(20000)]) {"
            "  const back = await i.invoke('plugin:edge|echo', {value: value});"
            "  results.push(JSON.stringify(back) === JSON.stringify(value));"
            "}"
            "return [text.length > 10240, results];"),
        R"([true,[true,true,true,true]])");
}

}  // namespace
