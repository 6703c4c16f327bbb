// Runs one dialog command through its real handler, with a reply that prints the answer, so
// a driver can answer the real GTK dialog with xdotool and check what the page would get.
//
//   dialog_probe <operation> <json arguments | @file holding them>
//     operation: message | open | save   (the dialog service)
//                save_file | print_page   (the shell's own commands)
//
// Prints "reply ok <json>" or "reply error <json>" and exits. With ZARN_PROBE_DESCRIBE=1 it
// also prints "dialog <json>" for each message dialog it shows: title, texts, type, buttons.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/json_util.hpp"
#include "bridge/invocation.hpp"
#include "bridge/services/page_services.hpp"
#include "platform/main_thread.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "tests/support/engine_loop.hpp"

namespace {

// Set by the reply callback and read at the end of main. Without it, a command that answers before
// the main loop starts would leave gtk_main waiting for a quit that has already been passed over.
bool g_replied = false;

// Walks the widget tree depth first, adding to both arrays in the order it meets the widgets. A
// GTK button is itself a container, so it has to be tested first and not entered; otherwise its
// caption would also be listed among the dialog's texts.
void collect(GtkWidget* widget, boost::json::array& labels, boost::json::array& buttons) {
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        buttons.emplace_back(label != nullptr ? label : "");
        return;
    }
    if (GTK_IS_LABEL(widget)) {
        boost::json::object entry;
        entry["text"] = gtk_label_get_text(GTK_LABEL(widget));
        entry["selectable"] = gtk_label_get_selectable(GTK_LABEL(widget)) != FALSE;
        // The raw label keeps its markup while gtk_label_get_text strips it: "<b>Title</b>" gives
        // the text "Title" and bold true. With markup switched off the same characters are shown
        // literally, so they don't count as bold.
        entry["bold"] = std::strstr(gtk_label_get_label(GTK_LABEL(widget)), "<b>") != nullptr &&
                        gtk_label_get_use_markup(GTK_LABEL(widget)) != FALSE;
        labels.push_back(std::move(entry));
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next) {
            collect(GTK_WIDGET(child->data), labels, buttons);
        }
        // The list belongs to the caller, but the widgets in it stay with the container, so only
        // the list is freed.
        g_list_free(children);
    }
}

gboolean describe_dialogs(gpointer /*data*/) {
    // Kept between timer ticks, so a dialog that stays open is described once and not every 50 ms.
    static std::set<GtkWidget*> seen;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        // A dialog that is not yet mapped is passed over without being remembered, so a later tick
        // describes it once it is on screen.
        if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget) || seen.contains(widget)) {
            continue;
        }
        seen.insert(widget);
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(widget, "message-type", &type, nullptr);
        boost::json::object out;
        out["title"] = gtk_window_get_title(GTK_WINDOW(widget));
        out["modal"] = gtk_window_get_modal(GTK_WINDOW(widget)) != FALSE;
        out["parent"] = gtk_window_get_transient_for(GTK_WINDOW(widget)) != nullptr;
        out["type"] = type == GTK_MESSAGE_WARNING ? "warning"
                      : type == GTK_MESSAGE_ERROR ? "error"
                      : type == GTK_MESSAGE_INFO  ? "info"
                                                  : "other";
        boost::json::array labels;
        boost::json::array buttons;
        collect(widget, labels, buttons);
        out["labels"] = std::move(labels);
        out["buttons"] = std::move(buttons);
        std::printf("dialog %s\n", zarn::to_json(out).c_str());
        // Standard output is block buffered when it goes to a pipe, so without the flush a driver
        // would not see the line while the dialog is still open.
        std::fflush(stdout);
    }
    g_list_free(toplevels);
    // Keeps the timer running, so a dialog opened later is described too.
    return G_SOURCE_CONTINUE;
}

// Builds the call as a handler receives it, with a reply that prints instead of answering a page.
// Arguments that are not JSON end the program with status 2 before any handler runs.
zarn::bridge::Invocation make_invocation(const std::string& operation, const std::string& args) {
    auto body = zarn::parse_json(args);
    if (!body) {
        std::fprintf(stderr, "bad JSON arguments: %s\n", body.error().message.c_str());
        std::exit(2);
    }
    zarn::bridge::Request request;
    request.command = operation;
    request.body = std::move(*body);
    zarn::bridge::Reply reply(operation, 1, 2, [](zarn::bridge::Response response) {
        // Every response kind other than error counts as "ok"; the text is printed as it comes.
        const bool ok = response.kind != zarn::bridge::Response::Kind::error;
        std::printf("reply %s %s\n", ok ? "ok" : "error", response.text.c_str());
        std::fflush(stdout);
        g_replied = true;
        // The level is 0 when the command answers before gtk_main has started. There is no loop to
        // quit then, and g_replied alone tells main not to enter one.
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    });
    return zarn::bridge::Invocation{std::move(request), std::move(reply), {}, operation, {}, nullptr};
}

// A window with a small page for print_page; returns it once the page has loaded, or null
// when it has not loaded within 30 s.
WebKitWebView* page_to_print() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "probe page");
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_widget_show_all(window);
    bool loaded = false;
    zarn::test::mark_load_finished(view, &loaded);
    webkit_web_view_load_html(view, "<h1>Printable</h1>", "http://localhost/");
    if (!zarn::test::pump_until([&] { return loaded; }, std::chrono::seconds(30))) {
        return nullptr;
    }
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    // Status 2 covers a failure before the command is run; once a reply has been printed the
    // status is 0, even for "reply error".
    if (argc != 3) {
        std::fprintf(stderr, "usage: dialog_probe <operation> <json arguments>\n");
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    zarn::platform::mark_main_thread();
    if (const char* describe = std::getenv("ZARN_PROBE_DESCRIBE");
        describe != nullptr && std::strcmp(describe, "1") == 0) {
        // The timer fires only while the main loop turns, in gtk_main or in a loop that a handler
        // runs itself.
        g_timeout_add(50, describe_dialogs, nullptr);
    }
    const std::string operation = argv[1];
    std::string args = argv[2];
    if (args.starts_with('@')) {
        // Large arguments (a megabyte of Base64) do not fit on a command line.
        gchar* text = nullptr;
        if (!g_file_get_contents(args.c_str() + 1, &text, nullptr, nullptr)) {
            std::fprintf(stderr, "cannot read %s\n", args.c_str() + 1);
            return 2;
        }
        // The argument "@/tmp/a.json" has named the file /tmp/a.json; from here on args holds its
        // contents, just as if they had been typed on the command line.
        args = text;
        g_free(text);
    }
    auto invocation = make_invocation(operation, args);
    // Lives until main returns, so the service is still there when a dialog is answered later
    // inside gtk_main.
    auto dialogs = zarn::bridge::services::make_dialog_service("Zarn");
    if (operation == "save_file") {
        zarn::shell::save_file(invocation);
    } else if (operation == "print_page") {
        invocation.caller.web_view = page_to_print();
        if (invocation.caller.web_view == nullptr) {
            std::fprintf(stderr, "the page to print did not load\n");
            return 2;
        }
        // Printed before the call, so a driver knows the page has loaded and can start looking for
        // the print dialog.
        std::printf("shown print\n");
        std::fflush(stdout);
        zarn::shell::print_page(invocation);
    } else if (const auto operations = dialogs->operations();
               const auto* found = zarn::bridge::find_operation(operations, operation)) {
        // The operations are named in the condition so that they stay alive during this call. The
        // invocation is moved in and takes the reply with it.
        zarn::bridge::invoke(*found, std::move(invocation));
    } else {
        std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
        return 2;
    }
    // A synchronous command (print_page) has answered already.
    if (!g_replied) {
        // Runs until the reply callback quits the loop.
        gtk_main();
    }
    return 0;
}
