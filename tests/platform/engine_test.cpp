// The platform layer on the real engine: custom schemes, user scripts, script messages, the
// navigation hook and window events. Needs a display (CTest runs under xvfb-run).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.hpp"
#include "platform/main_thread.hpp"
#include "platform/task_pool.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/scheme_request.hpp"

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

using zarn::test::pump_until;

// What the scheme handler saw of the latest /echo%3Aone request. The strings are overwritten by a
// later request while requests keeps counting, so a count of 1 shows that they belong to the one
// expected.
struct Recorded {
    std::string method, path, uri, probe_header, body, view_label;
    int requests = 0;
};

// One application for the whole test program (GTK is initialised once per process).
struct Engine {
    // Stays null when creation fails; EngineTest::SetUp checks for that before a test body runs.
    std::unique_ptr<Application> app;
    fs::path data_home;
    Recorded echo;
    // Texts that pages post to the "probe" handler, in order of arrival and from whichever window;
    // open empties the list.
    std::vector<std::string> messages;
    // Collects the events of every window. Tests clear it just before the action they watch, or
    // older events would match.
    std::vector<WindowEvent> events;
    // Addresses the navigation hook was asked about, including those it refused.
    std::vector<std::string> policy_seen;
    // Visibility at the moment the ready handler ran, by window label. It is stored then because
    // the window is already visible once open returns.
    std::map<std::string, bool> visible_when_ready;

    // Built on first use and kept until the process ends, because the handlers hold a pointer to
    // it. After a failed creation the same object comes back with a null app, and no second
    // attempt is made.
    static Engine& get() {
        static Engine* engine = [] {
            auto* e = new Engine();
            e->data_home = fs::temp_directory_path() / ("zarn-engine-" + std::to_string(::getpid()));
            fs::remove_all(e->data_home);
            ::setenv("XDG_DATA_HOME", e->data_home.c_str(), 1);
            ::unsetenv("WEBVIEW_AUTOMATION");
            // Both environment changes have to come before this call: GLib reads XDG_DATA_HOME
            // once and keeps the value.
            auto created = Application::create({"Zarn", "0.2.6", "engine.test.desktop"});
            if (!created) {
                // ADD_FAILURE and not ASSERT, which can only be used in a function that returns
                // void.
                ADD_FAILURE() << created.error().message;
                return e;
            }
            e->app = std::move(*created);
            e->install();
            return e;
        }();
        return *engine;
    }

    // Runs once, before the first window is opened, so that the creation hook is in place to give
    // the view its message handler and scripts.
    void install() {
        app->register_uri_scheme(
            "zt",
            [this](UriSchemeRequest request) {
                // The path arrives still percent-encoded: the comparison below is with "%3A" and
                // not with a colon.
                const std::string path = request.path();
                if (path == "/echo%3Aone") {
                    ++echo.requests;
                    echo.method = request.method();
                    echo.path = path;
                    echo.uri = request.uri();
                    // The marker texts here and below stand in for a missing value, so a failed
                    // comparison shows which part was absent.
                    echo.probe_header = test::request_header(request, "x-probe").value_or("<none>");
                    echo.body = test::read_request_body(request.get()).value_or("<unreadable>");
                    echo.view_label = request.web_view() != nullptr ? request.web_view()->label() : "<none>";
                    // Answer later, from a pool thread: the handle hops to the main thread.
                    TaskPool::shared().post([request] {
                        // The delay lets the handler return first, so the answer really comes
                        // late. The lambda holds its own copy of the request, because the
                        // handler's parameter is gone by then.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        // Status 201 and X-Answer are not what a default answer would carry, so
                        // finding them in the page proves that they came through.
                        // Access-Control-Expose-Headers is what lets a script read such a header
                        // in a cross-origin answer.
                        request.finish({201,
                                        "",
                                        "text/plain",
                                        {{"X-Answer", "late"}, {"Access-Control-Expose-Headers", "X-Answer"}},
                                        "answered"});
                    });
                    return;
                }
                if (path == "/inner") {
                    request.finish({200, "", "text/html", {}, "<!doctype html><title>inner</title>inner"});
                    return;
                }
                auto page = pages.find(path);
                if (page == pages.end()) {
                    request.finish({404, "", "text/plain", {}, "missing"});
                    return;
                }
                request.finish({200, "", "text/html", {}, page->second});
            },
            SchemeSecurity::secure, SchemeCors::enabled);
        app->on_web_view_created([this](WebView& view) {
            view.on_script_message("probe",
                                   [this](std::string text) { messages.push_back(std::move(text)); });
            // The order matters to the scripts themselves: the first creates the array if needed,
            // while the second calls concat on it without a fallback and would throw if it ran
            // first.
            view.add_user_script("window.__order = (window.__order || []).concat('first');");
            view.add_user_script("window.__order = window.__order.concat('second');");
        });
        app->on_window_event([this](Window&, const WindowEvent& event) { events.push_back(event); });
        app->on_window_ready(
            [this](Window& window) { visible_when_ready[window.label()] = window.is_visible(); });
    }

    // Clearing the messages first is what lets a test wait for a non-empty list and know that the
    // text comes from its own page. The returned pointer is a plain one, null on failure; the
    // window is looked up and closed through the application.
    Window* open(const std::string& label, const std::string& url) {
        messages.clear();
        WindowOptions options;
        options.label = label;
        options.title = "engine " + label;
        options.url = url;
        options.inner_size = {640, 400};
        options.navigation_policy = [this](std::string_view target) {
            policy_seen.emplace_back(target);
            return std::string_view(target).find("denied") != std::string_view::npos
                       ? NavigationDecision::deny
                       : NavigationDecision::allow;
        };
        auto window = app->create_window(std::move(options));
        // error() is asked for only when there is one, since a successful result holds none.
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }

    // Closing takes turns of the main loop, so this pumps until the application no longer knows
    // the label; otherwise late events could fall into the next test. An unknown label is ignored.
    void close(const std::string& label) {
        if (Window* window = app->window(label)) {
            window->close();
            pump_until([&] { return app->window(label) == nullptr; });
        }
    }

    // Pages served by path; an unlisted path gets a 404. /fetch reports a rejected fetch as
    // "error: ...", so the test fails with a reason and not just a timeout. /nav sends its frame
    // to a refused address on load and itself to another after 100 ms, then posts at 600 ms. Had
    // the second navigation gone through, the page and its timer would be gone and no message
    // would arrive.
    std::map<std::string, std::string> pages = {
        {"/fetch", R"(<!doctype html><title>fetch</title><script>
fetch('zt://localhost/echo%3Aone?q=1', {method: 'POST', body: 'hello body',
      headers: {'X-Probe': 'yes', 'Content-Type': 'text/plain'}})
  .then(r => r.text().then(t => window.webkit.messageHandlers.probe.postMessage(
      JSON.stringify({status: r.status, text: t, header: r.headers.get('X-Answer')}))))
  .catch(e => window.webkit.messageHandlers.probe.postMessage('error: ' + e));
</script>)"},
        {"/frames",
         R"(<!doctype html><title>frames</title><iframe id="f" src="zt://localhost/inner"></iframe><script>
addEventListener('load', () => window.webkit.messageHandlers.probe.postMessage(JSON.stringify({
  top: window.__order, frame: document.getElementById('f').contentWindow.__order === undefined})));
</script>)"},
        {"/nav",
         R"(<!doctype html><title>nav</title><iframe id="f" src="zt://localhost/inner"></iframe><script>
addEventListener('load', () => {
  document.getElementById('f').src = 'http://denied.example/framed';
  setTimeout(() => { location.href = 'zt://localhost/denied-main'; }, 100);
  setTimeout(() => window.webkit.messageHandlers.probe.postMessage('still here'), 600);
});
</script>)"},
    };
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before Engine::get, which would otherwise try to start GTK without a display. A
        // skip in SetUp also keeps the test body from running.
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        }
        ASSERT_NE(Engine::get().app, nullptr);
    }
};

TEST_F(EngineTest, CustomSchemeRequestCarriesMethodPathHeadersBodyAndViewAndIsAnsweredLater) {
    auto& e = Engine::get();
    ASSERT_NE(e.open("fetcher", "zt://localhost/fetch"), nullptr);
    ASSERT_TRUE(pump_until([&] { return !e.messages.empty(); })) << "no answer reached the page";
    // Compared as text, which works because JSON.stringify keeps the order in which the page lists
    // the keys.
    EXPECT_EQ(e.messages.front(), R"({"status":201,"text":"answered","header":"late"})");
    EXPECT_EQ(e.echo.requests, 1);
    EXPECT_EQ(e.echo.method, "POST");
    EXPECT_EQ(e.echo.path, "/echo%3Aone");
    EXPECT_EQ(e.echo.uri, "zt://localhost/echo%3Aone?q=1");
    EXPECT_EQ(e.echo.probe_header, "yes");
    EXPECT_EQ(e.echo.body, "hello body");
    EXPECT_EQ(e.echo.view_label, "fetcher");
    e.close("fetcher");
}

TEST_F(EngineTest, UserScriptsRunInOrderInTheTopFrameOnly) {
    auto& e = Engine::get();
    ASSERT_NE(e.open("frames", "zt://localhost/frames"), nullptr);
    ASSERT_TRUE(pump_until([&] { return !e.messages.empty(); }));
    // "frame": true means that __order is undefined inside the iframe, so the scripts did not run
    // there. "top" shows both scripts and their order.
    EXPECT_EQ(e.messages.front(), R"({"top":["first","second"],"frame":true})");
    // evaluate_javascript runs in the page; its result is ignored.
    e.app->window("frames")->web_view().evaluate_javascript(
        "window.webkit.messageHandlers.probe.postMessage('evaluated ' + window.__order.length)");
    // The page's own message is still in the list, so the evaluated script's message is the
    // second.
    ASSERT_TRUE(pump_until([&] { return e.messages.size() == 2; }));
    EXPECT_EQ(e.messages.back(), "evaluated 2");
    // A second handler with the same name is refused.
    EXPECT_FALSE(e.app->window("frames")->web_view().on_script_message("probe", [](std::string) {}));
    e.close("frames");
}

TEST_F(EngineTest, NavigationHookSeesMainFrameAndSubframeAndCanCancel) {
    auto& e = Engine::get();
    // open clears only the messages, and the first navigation may be asked about while it runs, so
    // this list is emptied beforehand.
    e.policy_seen.clear();
    Window* window = e.open("nav", "zt://localhost/nav");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return !e.messages.empty(); }));
    EXPECT_EQ(e.messages.front(), "still here");
    const auto seen = [&](const std::string& url) {
        return std::find(e.policy_seen.begin(), e.policy_seen.end(), url) != e.policy_seen.end();
    };
    EXPECT_TRUE(seen("zt://localhost/nav"));
    EXPECT_TRUE(seen("zt://localhost/inner"));
    EXPECT_TRUE(seen("http://denied.example/framed"));
    EXPECT_TRUE(seen("zt://localhost/denied-main"));
    // The refused main-frame navigation must also leave the view's address as it was.
    EXPECT_EQ(window->web_view().uri(), "zt://localhost/nav");
    e.close("nav");
}

TEST_F(EngineTest, WindowIsBuiltHiddenAndReportsGeometryAndEvents) {
    auto& e = Engine::get();
    e.events.clear();
    Window* window = e.open("geometry", "zt://localhost/inner");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(e.visible_when_ready.contains("geometry"));
    // Hidden when the ready handler ran and visible on the next line: the window is shown in
    // between, within create_window.
    EXPECT_FALSE(e.visible_when_ready["geometry"]);
    EXPECT_TRUE(window->is_visible());
    // At a scale of 1, physical and logical pixels are the same, so the sizes below can be
    // compared with the numbers that were set.
    EXPECT_EQ(window->scale_factor(), 1);
    ASSERT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{640, 400}; }));
    EXPECT_FALSE(window->monitors().empty());
    EXPECT_TRUE(window->is_decorated());

    // Waits until a matching event turns up anywhere in the list, so intermediate sizes or
    // positions on the way do not disturb the check.
    const auto saw = [&](WindowEvent wanted) {
        return pump_until([&] {
            return std::any_of(e.events.begin(), e.events.end(), [&](const WindowEvent& event) {
                return event.kind == wanted.kind && event.size == wanted.size &&
                       event.position == wanted.position;
            });
        });
    };
    // Drops events from opening the window, leaving only those caused by the new size.
    e.events.clear();
    window->set_inner_size({700, 450});
    EXPECT_TRUE(saw(WindowEvent::resized({700, 450})));
    window->set_outer_position({123, 77});
    // A move is a request that the display server carries out later, so the position is polled
    // before its event is looked for.
    ASSERT_TRUE(pump_until([&] { return window->outer_position() == PhysicalPosition{123, 77}; }));
    EXPECT_TRUE(saw(WindowEvent::moved({123, 77})));

    e.events.clear();
    e.close("geometry");
    // Looked up by label, because the window pointer must not be used once the application has let
    // the window go.
    EXPECT_EQ(e.app->window("geometry"), nullptr);
    ASSERT_FALSE(e.events.empty());
    // The list was emptied just before closing, so the request to close has to be the first thing
    // reported, ahead of whatever the removal brings.
    EXPECT_EQ(e.events.front().kind, WindowEventKind::close_requested);
}

TEST_F(EngineTest, DataDirectoryIsPrivate) {
    auto& e = Engine::get();
    ASSERT_TRUE(e.app->web_context());
    // The identifier given to Application::create becomes the directory name below XDG_DATA_HOME.
    const fs::path dir = e.data_home / "engine.test.desktop";
    EXPECT_EQ(e.app->data_directory(), dir.string());
    // The mask leaves the nine permission bits, which must be exactly 0700: full access for the
    // owner and none for group or others.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(EngineTest, WebViewHasWebglWebAudioAndPageCacheAndNoAutomationByDefault) {
    auto& e = Engine::get();
    Window* window = e.open("settings", "zt://localhost/inner");
    ASSERT_NE(window, nullptr);
    // The settings object belongs to the view, so it is not released here and must not be used
    // after the window closes.
    WebKitSettings* settings = webkit_web_view_get_settings(window->web_view().get());
    EXPECT_TRUE(webkit_settings_get_enable_webgl(settings));
    EXPECT_TRUE(webkit_settings_get_enable_webaudio(settings));
    EXPECT_TRUE(webkit_settings_get_enable_page_cache(settings));
    // WEBVIEW_AUTOMATION is unset for this program.
    EXPECT_FALSE(e.app->automation_enabled());
    EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(window->web_view().get()));
    EXPECT_FALSE(webkit_web_context_is_automation_allowed(*e.app->web_context()));
    e.close("settings");
}

TEST_F(EngineTest, DuplicateLabelIsRefused) {
    auto& e = Engine::get();
    ASSERT_NE(e.open("twice", "zt://localhost/inner"), nullptr);
    // Only the label is set, so the refusal rests on it alone. The first window is not affected
    // and is closed as usual at the end.
    WindowOptions options;
    options.label = "twice";
    auto second = e.app->create_window(std::move(options));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "a window with label `twice` already exists");
    e.close("twice");
}

}  // namespace
}  // namespace zarn::platform
