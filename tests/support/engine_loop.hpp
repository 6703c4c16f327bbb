#pragma once

// Helpers for tests that drive a real web view from the test's own thread: they turn the GLib
// main loop by hand until something happened, with a deadline so a hung engine fails the test
// instead of hanging it.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace zarn::test {

/// How long a test waits for something the engine is expected to do. Generous on purpose: on a
/// loaded machine (a parallel full run) a load or an input event can take many seconds, and a
/// wait that ends as soon as its event arrives costs nothing when the event is quick.
inline constexpr std::chrono::milliseconds k_engine_wait = std::chrono::seconds(90);

/// Iterates the default main context until `done()` holds or `limit` has passed; returns
/// whether `done()` held.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = k_engine_wait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        if (!done()) {
            g_usleep(200);
        }
    }
    return done();
}

/// Runs `body` as an async function in `view`'s page and returns its result as JSON text,
/// "undefined", "exception: <message>" when it throws, or "timeout" when it does not settle
/// within `limit`. `world` names the script world to run in (nullptr: the page's own).
inline std::string run_page_function(WebKitWebView* view, const std::string& body,
                                     std::chrono::milliseconds limit = k_engine_wait,
                                     const char* world = nullptr) {
    struct Outcome {
        bool done = false;
        std::string text;
    };
    // Heap-held: a call that outlives the deadline must still find its outcome when it ends.
    auto* outcome = new Outcome();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (value == nullptr) {
                out->text = std::string("exception: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            } else {
                char* json = jsc_value_to_json(value, 0);
                out->text = json != nullptr ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            if (out->done) {
                delete out;  // the caller gave up waiting
                return;
            }
            out->done = true;
        },
        outcome);
    if (!pump_until([&] { return outcome->done; }, limit)) {
        outcome->done = true;  // the late callback frees it
        return "timeout";
    }
    std::string text = std::move(outcome->text);
    delete outcome;
    return text;
}

}  // namespace zarn::test
