/*
 * Shows a label over the window for a few seconds whenever the window enters full screen. A helper
 * object listens to the window's state events: entering shows the label and starts a one-shot
 * timer, while leaving or the end of the timer hides it. The helper hangs on the GtkWindow as
 * object data, so it is deleted with the window, and its destructor takes the timer and the signal
 * handler away.
 */
#include "desktop/fullscreen_hint.hpp"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.hpp"
#include "platform/window.hpp"

namespace zarn::desktop {

using platform::GObjectPtr;

namespace {

class FullscreenHint {
public:
    explicit FullscreenHint(platform::Window& window) : m_window(window.gtk_window()) {
        GtkWidget* label = gtk_label_new(k_fullscreen_hint);
        m_label = GObjectPtr<GtkWidget>::sink(label);
        gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(label, GTK_ALIGN_START);
        gtk_widget_set_margin_top(label, 24);
        // The toolkit's floating-notification look: a dark rounded box in the default theme.
        gtk_style_context_add_class(gtk_widget_get_style_context(label), "app-notification");
        // Without this, a gtk_widget_show_all on the window would reveal the label outside full
        // screen.
        gtk_widget_set_no_show_all(label, TRUE);
        window.add_overlay(label);
        // The pointer goes through to the page beneath it.
        if (GtkWidget* overlay = gtk_widget_get_parent(label); GTK_IS_OVERLAY(overlay)) {
            gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
        }
        m_signal =
            g_signal_connect(m_window, "window-state-event", G_CALLBACK(&FullscreenHint::on_state), this);
    }
    FullscreenHint(const FullscreenHint&) = delete;
    FullscreenHint& operator=(const FullscreenHint&) = delete;
    ~FullscreenHint() {
        stop_timer();
        // During the window's destruction its handlers may be gone already, and disconnecting a
        // missing one makes GLib warn.
        if (g_signal_handler_is_connected(m_window, m_signal)) {
            g_signal_handler_disconnect(m_window, m_signal);
        }
    }

private:
    void stop_timer() {
        if (m_timer != 0) {
            g_source_remove(m_timer);
            m_timer = 0;
        }
    }

    void show() {
        // A second entry while the label is up gets the full time, not the rest of the older
        // timer.
        stop_timer();
        gtk_widget_show(m_label.get());
        m_timer = g_timeout_add_seconds(k_fullscreen_hint_seconds, &FullscreenHint::on_timer, this);
    }

    void hide() {
        stop_timer();
        gtk_widget_hide(m_label.get());
    }

    static gboolean on_timer(gpointer data) {
        auto* self = static_cast<FullscreenHint*>(data);
        // The source ends on return, so its id is forgotten; stop_timer() would otherwise remove a
        // source that no longer exists.
        self->m_timer = 0;
        gtk_widget_hide(self->m_label.get());
        return G_SOURCE_REMOVE;
    }

    static gboolean on_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<FullscreenHint*>(data);
        // Other state changes, such as maximising, arrive here too and must not restart the hint.
        if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
            if ((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
                self->show();
            } else {
                self->hide();
            }
        }
        return FALSE;
    }

    GtkWindow* m_window;  // not owned: the hint goes with the window's widgets
    GObjectPtr<GtkWidget> m_label;
    unsigned long m_signal = 0;
    unsigned m_timer = 0;
};

}  // namespace

void attach_fullscreen_hint(platform::Window& window) {
    auto* hint = new FullscreenHint(window);
    g_object_set_data_full(G_OBJECT(window.gtk_window()), "zarn-fullscreen-hint", hint,
                           [](gpointer data) { delete static_cast<FullscreenHint*>(data); });
}

}  // namespace zarn::desktop
