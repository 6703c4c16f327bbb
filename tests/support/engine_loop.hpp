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

/// Sets `*flag` when `view` finishes a load (the engine's WEBKIT_LOAD_FINISHED); `flag` must
/// outlive the view's loads.
inline void mark_load_finished(WebKitWebView* view, bool* flag) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             *static_cast<bool*>(data) = true;
                         }
                     }),
                     flag);
}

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

/// One asynchronous script call that a test waits for: `read` turns the call's result into
/// text when it finishes.
struct ScriptOutcome {
    std::string (*read)(GObject* source, GAsyncResult* result) = nullptr;
    bool done = false;
    std::string text;

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ScriptOutcome*>(data);
        self->text = self->read(source, result);
        if (self->done) {
            delete self;  // the caller gave up waiting
            return;
        }
        self->done = true;
    }
};

/// Starts a call with `start(outcome)` (which passes ScriptOutcome::finished and `outcome` to
/// the engine) and waits for it; returns its text, or "timeout" after `limit`.
template <class Start>
std::string await_script(std::string (*read)(GObject*, GAsyncResult*), Start start,
                         std::chrono::milliseconds limit) {
    // Heap-held: a call that outlives the deadline must still find its outcome when it ends.
    auto* outcome = new ScriptOutcome();
    outcome->read = read;
    start(outcome);
    if (!pump_until([&] { return outcome->done; }, limit)) {
        outcome->done = true;  // the late callback frees it
        return "timeout";
    }
    std::string text = std::move(outcome->text);
    delete outcome;
    return text;
}

/// Evaluates `script` in `view`'s top frame, in the script world `world` (nullptr: the page's
/// own), and returns its value as text, "error: <message>", or "timeout" when it does not
/// finish within `limit`.
inline std::string evaluate_in_world(WebKitWebView* view, const std::string& script, const char* world,
                                     std::chrono::milliseconds limit = k_engine_wait) {
    return await_script(
        +[](GObject* source, GAsyncResult* result) -> std::string {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                std::string text = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
                return text;
            }
            char* raw = jsc_value_to_string(value);
            std::string text = raw;
            g_free(raw);
            g_object_unref(value);
            return text;
        },
        [&](ScriptOutcome* outcome) {
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, world, nullptr, nullptr,
                                                &ScriptOutcome::finished, outcome);
        },
        limit);
}

/// Runs `body` as an async function in `view`'s page and returns its result as JSON text,
/// "undefined", "exception: <message>" when it throws, or "timeout" when it does not settle
/// within `limit`. `world` names the script world to run in (nullptr: the page's own).
inline std::string run_page_function(WebKitWebView* view, const std::string& body,
                                     std::chrono::milliseconds limit = k_engine_wait,
                                     const char* world = nullptr) {
    return await_script(
        +[](GObject* source, GAsyncResult* result) -> std::string {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (value == nullptr) {
                std::string text = std::string("exception: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
                return text;
            }
            char* json = jsc_value_to_json(value, 0);
            std::string text = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
            return text;
        },
        [&](ScriptOutcome* outcome) {
            webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, world, nullptr,
                                                           nullptr, &ScriptOutcome::finished, outcome);
        },
        limit);
}

}  // namespace zarn::test
