/*
 * Builds a GTK info bar once and then redraws it from a DownloadBarView on each call to show().
 * Button presses and the closing timer come back through the callbacks in Actions, and the bar
 * decides nothing about downloads itself. Both the signal handler and the timer hold a bare
 * pointer to the DownloadBar, so the destructor has to cancel both.
 */
#include "desktop/download_bar.hpp"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.hpp"
#include "platform/window.hpp"

namespace zarn::desktop {

using platform::Window;

using platform::GObjectPtr;

namespace {

// Positive values, because GTK's predefined responses, such as GTK_RESPONSE_CLOSE, are negative.
enum Response : int { cancel_response = 1, open_folder_response = 2 };

}  // namespace

struct DownloadBar::Widgets {
    // Our own references: the bar may outlive the window's widget tree by a little.
    GObjectPtr<GtkWidget> bar;
    GObjectPtr<GtkWidget> label;
    GObjectPtr<GtkWidget> progress;
    GObjectPtr<GtkWidget> cancel;
    GObjectPtr<GtkWidget> open_folder;
    // Needed by the destructor to disconnect the handler.
    unsigned long response_handler = 0;
};

DownloadBar::DownloadBar(Window& window, Actions actions)
    : m_actions(std::move(actions)), m_widgets(std::make_unique<Widgets>()) {
    GtkWidget* bar = gtk_info_bar_new();
    m_widgets->bar = GObjectPtr<GtkWidget>::sink(bar);
    gtk_widget_set_valign(bar, GTK_ALIGN_END);
    gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
    // Matches the initial m_tone, so show() has to set the type only when the tone changes.
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);

    GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar));
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_container_add(GTK_CONTAINER(content), label);
    gtk_widget_show(label);
    // Adding the label to the container took up its floating reference, so this one is ours in
    // addition. The progress bar below follows the same order.
    m_widgets->label = GObjectPtr<GtkWidget>::ref(label);

    // Not shown here, unlike the label: show() sets its visibility on every call.
    GtkWidget* progress = gtk_progress_bar_new();
    gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(progress, 160, -1);
    gtk_container_add(GTK_CONTAINER(content), progress);
    m_widgets->progress = GObjectPtr<GtkWidget>::ref(progress);

    // Labels without mnemonics: Alt with a letter stays the page's.
    m_widgets->cancel =
        GObjectPtr<GtkWidget>::ref(gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Cancel", cancel_response));
    m_widgets->open_folder = GObjectPtr<GtkWidget>::ref(
        gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Open Folder", open_folder_response));

    struct Handlers {
        static void on_response(GtkInfoBar* /*bar*/, int response, gpointer data) {
            auto* self = static_cast<DownloadBar*>(data);
            // Each action may show the bar anew or hide it: copy it out first.
            std::function<void()> action;
            if (response == cancel_response) {
                action = self->m_actions.cancel;
            } else if (response == open_folder_response) {
                action = self->m_actions.open_folder;
            } else if (response == GTK_RESPONSE_CLOSE) {
                action = self->m_actions.dismissed;
            }
            // Calling an empty std::function throws, so an action that was not supplied is
            // skipped.
            if (action) {
                action();
            }
        }
    };
    m_widgets->response_handler =
        g_signal_connect(bar, "response", reinterpret_cast<GCallback>(&Handlers::on_response), this);
    window.add_overlay(bar);
}

// The window's widget tree may keep the bar longer than this object, and a later response would
// then reach a dead pointer. The bar is still valid here, since m_widgets is released after this
// body.
DownloadBar::~DownloadBar() {
    stop_timer();
    g_signal_handler_disconnect(m_widgets->bar.get(), m_widgets->response_handler);
}

// m_timer is nonzero only while a source is pending; GLib complains when asked to remove one that
// is gone.
void DownloadBar::stop_timer() {
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
}

void DownloadBar::show(const DownloadBarView& view) {
    auto* bar = GTK_INFO_BAR(m_widgets->bar.get());
    gtk_label_set_text(GTK_LABEL(m_widgets->label.get()), view.text.c_str());
    if (view.tone != m_tone) {
        m_tone = view.tone;
        gtk_info_bar_set_message_type(bar,
                                      view.tone == BarTone::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
    }
    auto* progress = GTK_PROGRESS_BAR(m_widgets->progress.get());
    if (view.progress == BarProgress::fraction) {
        gtk_progress_bar_set_fraction(progress, view.fraction);
    } else if (view.progress == BarProgress::pulse) {
        // Moves the block by one step, so the animation advances only as often as show() is
        // called.
        gtk_progress_bar_pulse(progress);
    }
    gtk_widget_set_visible(m_widgets->progress.get(), view.progress != BarProgress::hidden);
    gtk_widget_set_visible(m_widgets->cancel.get(), view.cancel);
    gtk_widget_set_visible(m_widgets->open_folder.get(), view.open_folder);
    gtk_info_bar_set_show_close_button(bar, view.closable);

    // Ends the countdown of the view before. If a saved view with 6 seconds is replaced after 2 by
    // a running one, the old timer must not close the new view.
    stop_timer();
    if (view.close_after_seconds) {
        struct Timer {
            static gboolean fire(gpointer data) {
                auto* self = static_cast<DownloadBar*>(data);
                // Cleared before the callback, which may call hide() or show(): stop_timer() then
                // leaves this source alone, and the id of a timer started in there is not
                // overwritten.
                self->m_timer = 0;
                if (self->m_actions.dismissed) {
                    self->m_actions.dismissed();
                }
                return G_SOURCE_REMOVE;
            }
        };
        m_timer = g_timeout_add_seconds(*view.close_after_seconds, &Timer::fire, this);
    }
    gtk_widget_show(m_widgets->bar.get());
}

// Stopping the timer keeps dismissed from firing for a bar that is already hidden.
void DownloadBar::hide() {
    stop_timer();
    gtk_widget_hide(m_widgets->bar.get());
}

}  // namespace zarn::desktop
