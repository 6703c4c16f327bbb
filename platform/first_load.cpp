/*
 * Runs a callback once, at the next finished load of a web view, keeping it in a heap record that
 * the signal connection owns and frees.
 */
#include "platform/first_load.hpp"

#include <webkit2/webkit2.h>

#include <utility>

namespace zarn::platform {
namespace {

struct FirstLoad {
    std::move_only_function<void()> done;
    gulong handler = 0;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* first = static_cast<FirstLoad*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !first->done) {
        return;
    }
    // Moved to a local so that the callback does not depend on the record's lifetime while it
    // runs.
    auto done = std::move(first->done);
    // A moved-from function is left unspecified, so only the explicit null makes the emptiness
    // test above reliable.
    first->done = nullptr;
    // Frees `first` (the handler's data) once this emission is over.
    g_signal_handler_disconnect(view, first->handler);
    done();
}

}  // namespace

void on_first_load_finished(WebView& view, std::move_only_function<void()> done) {
    auto* first = new FirstLoad{std::move(done)};
    first->handler = g_signal_connect_data(
        view.get(), "load-changed", reinterpret_cast<GCallback>(&on_load_changed), first,
        [](gpointer data, GClosure* /*closure*/) { delete static_cast<FirstLoad*>(data); }, GConnectFlags{});
}

}  // namespace zarn::platform
