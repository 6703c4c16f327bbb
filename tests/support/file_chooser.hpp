#pragma once

// Answering the real GTK file chooser from inside a test: without a portal,
// GtkFileChooserNative shows a GtkFileChooserDialog, a toplevel of the test's own process.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/support/engine_loop.hpp"

namespace zarn::test {

/// The file choosers on screen, oldest first.
inline std::vector<GtkWidget*> visible_file_choosers() {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) {
            found.push_back(widget);
        }
    }
    g_list_free(toplevels);
    return found;
}

/// Waits until `chooser` names `path` (it reads folders asynchronously); false when it does
/// not within the engine wait.
inline bool wait_for_filename(GtkWidget* chooser, const std::string& path) {
    return pump_until([&] {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        const bool ready = name != nullptr && path == name;
        g_free(name);
        return ready;
    });
}

}  // namespace zarn::test
