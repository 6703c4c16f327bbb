/*
 * Wraps a GTK window and converts between GTK's logical units and physical pixels. track_geometry
 * turns the close, destroy and configure signals into calls on the application. track_fullscreen
 * records whether the user or the page entered full screen, which set_fullscreen reads to choose
 * the way out; it needs the web view to exist. The destructor disconnects these signals before it
 * destroys a widget that is still alive, so that this destruction does not call back into the
 * object.
 */
#include "platform/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/application.hpp"
#include "platform/contained.hpp"

namespace zarn::platform {
namespace {

// For coordinates, which can be negative, as on a monitor left of the origin: -100 at scale 2
// gives -200.
std::int32_t scaled(int logical, int scale) {
    return static_cast<std::int32_t>(logical) * scale;
}

// The result is unsigned, so zero and negative input give 0 before the cast; -1 would otherwise
// become a huge size. 800 at scale 2 gives 1600.
std::uint32_t scaled_size(int logical, int scale) {
    return logical > 0 ? static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale) : 0U;
}

// Drops the remainder, so an odd size does not survive the round trip: 1601 at scale 2 gives 800,
// which scales back to 1600. The 64-bit parameter holds unsigned sizes as well as negative
// positions, and a scale below 1 counts as 1.
int unscaled(std::int64_t physical, int scale) {
    return static_cast<int>(physical / (scale > 0 ? scale : 1));
}

// A widget that is not realized has no GdkWindow yet; it reports no state flags at all.
GdkWindowState gdk_state(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

}  // namespace

// Makes no widget, which is why the destructor copes with a window or web view that was never set.
Window::Window(Application& app, std::string label) : m_app(app), m_label(std::move(label)) {}

Window::~Window() {
    // A destroyed widget has dropped its handlers already (GObject's dispose does that).
    for (auto id : m_signals) {
        if (g_signal_handler_is_connected(m_window.get(), id)) {
            g_signal_handler_disconnect(m_window.get(), id);
        }
    }
    m_signals.clear();
    // Members are destroyed after this body, so the view is still there to disconnect from. Its
    // handlers carry `this` as their data and must not outlive it.
    if (m_web_view) {
        for (auto id : m_view_signals) {
            if (g_signal_handler_is_connected(m_web_view->get(), id)) {
                g_signal_handler_disconnect(m_web_view->get(), id);
            }
        }
    }
    // on_destroy sets the flag when the widget has already been destroyed, and destroying it again
    // is then skipped. On this path on_destroy is disconnected, so window_destroyed is not called
    // from it.
    if (!m_destroyed && m_window) {
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    }
}

PhysicalSize Window::inner_size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window.get(), &width, &height);
    const int scale = scale_factor();
    return {scaled_size(width, scale), scaled_size(height, scale)};
}

void Window::set_inner_size(PhysicalSize size) const {
    const int scale = scale_factor();
    // GTK wants sizes above zero: 1 physical pixel at scale 2 divides down to 0 and is raised to
    // 1.
    gtk_window_resize(m_window.get(), std::max(1, unscaled(size.width, scale)),
                      std::max(1, unscaled(size.height, scale)));
}

PhysicalPosition Window::outer_position() const {
    int x = 0;
    int y = 0;
    gtk_window_get_position(m_window.get(), &x, &y);
    const int scale = scale_factor();
    return {scaled(x, scale), scaled(y, scale)};
}

void Window::set_outer_position(PhysicalPosition position) const {
    const int scale = scale_factor();
    // The division rounds toward zero, so -101 at scale 2 moves the window to -50.
    gtk_window_move(m_window.get(), unscaled(position.x, scale), unscaled(position.y, scale));
}

void Window::maximize() const {
    gtk_window_maximize(m_window.get());
}

bool Window::is_maximized() const {
    return gtk_window_is_maximized(m_window.get()) != FALSE;
}

bool Window::is_minimized() const {
    return (gdk_state(m_window.get()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void Window::set_fullscreen(Fullscreen state) {
    if (state == Fullscreen::on) {
        // A recorded page kind is kept, so that leaving later still goes through the page.
        if (m_fullscreen_kind == FullscreenKind::none) {
            m_fullscreen_kind = FullscreenKind::user;
        }
        gtk_window_fullscreen(m_window.get());
        return;
    }
    if (m_fullscreen_kind == FullscreenKind::page) {
        // The engine leaves the element's full screen and then the window's (leave-fullscreen).
        // Run in a world of our own, where the page's script cannot replace the function.
        webkit_web_view_evaluate_javascript(m_web_view->get(), "document.exitFullscreen()", -1, "zarn-shell",
                                            nullptr, nullptr, nullptr, nullptr);
        // The kind stays as it is, because the script has only been started. The leave-fullscreen
        // or window-state handler clears it once the exit happens, and until then is_fullscreen
        // stays true.
        return;
    }
    m_fullscreen_kind = FullscreenKind::none;
    gtk_window_unfullscreen(m_window.get());
}

bool Window::is_fullscreen() const {
    // The recorded kind answers right after a request to enter, before the window manager has
    // acted; the GDK flag covers a window that is still full screen after the kind was cleared.
    return m_fullscreen_kind != FullscreenKind::none ||
           (gdk_state(m_window.get()) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void Window::set_decorations(Decorations state) const {
    gtk_window_set_decorated(m_window.get(), state == Decorations::on ? TRUE : FALSE);
}

bool Window::is_decorated() const {
    return gtk_window_get_decorated(m_window.get()) != FALSE;
}

bool Window::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(m_window.get())) != FALSE;
}

void Window::show_and_focus() const {
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    gtk_window_present(m_window.get());
    // The window is shown before its web view exists; the view takes the focus once made.
    if (m_web_view) {
        gtk_widget_grab_focus(GTK_WIDGET(m_web_view->get()));
    }
}

void Window::close() const {
    // Sends a delete-event as the close button does, so a close guard can still keep the window
    // open.
    gtk_window_close(m_window.get());
}

void Window::add_overlay(GtkWidget* widget) const {
    gtk_overlay_add_overlay(m_overlay, widget);
}

int Window::scale_factor() const {
    // At least 1, so callers can multiply and divide by it without a check.
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get())));
}

std::vector<PhysicalRect> Window::monitors() const {
    std::vector<PhysicalRect> out;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    // Without a display the loop does not run and the list comes back empty.
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // Each monitor uses its own factor and not the window's: 1920 by 1080 at scale 2 is listed
        // as 3840 by 2160.
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        out.push_back({{scaled(area.x, scale), scaled(area.y, scale)},
                       {scaled_size(area.width, scale), scaled_size(area.height, scale)}});
    }
    return out;
}

// The callbacks get `this` as their data, so each id is stored for the destructor to disconnect.
void Window::track_geometry() {
    struct Handlers {
        static gboolean on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
            auto* self = static_cast<Window*>(data);
            // Guards are asked in order and the first keep_open ends the matter: TRUE stops the
            // close, and the application gets no close_requested event.
            for (const auto& guard : self->m_close_guards) {
                if (guard() == CloseVerdict::keep_open) {
                    return TRUE;
                }
            }
            contained("a close request",
                      [&] { self->m_app.emit_window_event(*self, WindowEvent::close_requested()); });
            // FALSE lets GTK go on to its default, which destroys the window and so leads to
            // on_destroy.
            return FALSE;
        }
        static void on_destroy(GtkWidget* /*widget*/, gpointer data) {
            auto* self = static_cast<Window*>(data);
            // Set before the application is told: should that call end in this Window being
            // deleted, the destructor already knows that the widget is gone.
            self->m_destroyed = true;
            contained("a window's end", [&] { self->m_app.window_destroyed(*self); });
        }
        static gboolean on_configure(GtkWidget* /*widget*/, GdkEventConfigure* event, gpointer data) {
            auto* self = static_cast<Window*>(data);
            const int scale = self->scale_factor();
            const PhysicalSize size{scaled_size(event->width, scale), scaled_size(event->height, scale)};
            const PhysicalPosition position = self->outer_position();
            contained("a window move or resize", [&] {
                // One configure-event may bring a move, a resize, both or neither, so each value
                // is compared with the last one reported. It is stored before the event goes out,
                // so a nested configure-event raised by a listener compares against the new value.
                if (position != self->m_last_position) {
                    self->m_last_position = position;
                    self->m_app.emit_window_event(*self, WindowEvent::moved(position));
                }
                if (size != self->m_last_size) {
                    self->m_last_size = size;
                    self->m_app.emit_window_event(*self, WindowEvent::resized(size));
                }
            });
            // GTK's own handler must still see the event to keep its layout in step.
            return FALSE;
        }
    };
    GtkWindow* window = m_window.get();
    m_signals.push_back(
        g_signal_connect(window, "delete-event", reinterpret_cast<GCallback>(&Handlers::on_delete), this));
    m_signals.push_back(
        g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(&Handlers::on_destroy), this));
    m_signals.push_back(g_signal_connect(window, "configure-event",
                                         reinterpret_cast<GCallback>(&Handlers::on_configure), this));
}

void Window::track_fullscreen() {
    struct Handlers {
        // The page asked for full screen: the engine then makes the window full screen itself.
        static gboolean on_page_enter(WebKitWebView* /*view*/, gpointer data) {
            // Replaces a user kind too: if the user had the window full screen and a video then
            // enters, the kind goes from user to page, and to none when the video leaves.
            static_cast<Window*>(data)->m_fullscreen_kind = FullscreenKind::page;
            return FALSE;
        }
        static gboolean on_page_leave(WebKitWebView* /*view*/, gpointer data) {
            auto* self = static_cast<Window*>(data);
            if (self->m_fullscreen_kind == FullscreenKind::page) {
                self->m_fullscreen_kind = FullscreenKind::none;
            }
            return FALSE;
        }
        // Full screen entered or left through the window manager counts as the user's.
        static gboolean on_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
            auto* self = static_cast<Window*>(data);
            // The mask says which flags changed. Without this test, a mere focus change in a
            // full-screen window could be taken for entering it.
            if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
                const bool now = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                if (!now) {
                    self->m_fullscreen_kind = FullscreenKind::none;
                } else if (self->m_fullscreen_kind == FullscreenKind::none) {
                    // Only from none: when the page asked, on_page_enter has already recorded it,
                    // and the window's change that follows must not relabel it.
                    self->m_fullscreen_kind = FullscreenKind::user;
                }
            }
            return FALSE;
        }
    };
    m_signals.push_back(g_signal_connect(m_window.get(), "window-state-event",
                                         reinterpret_cast<GCallback>(&Handlers::on_state), this));
    // The web view's handlers go in the destructor, before the web view is released.
    WebKitWebView* view = m_web_view->get();
    // These ids belong to the view and not the window, so they are kept apart from m_signals.
    m_view_signals.push_back(g_signal_connect(view, "enter-fullscreen",
                                              reinterpret_cast<GCallback>(&Handlers::on_page_enter), this));
    m_view_signals.push_back(g_signal_connect(view, "leave-fullscreen",
                                              reinterpret_cast<GCallback>(&Handlers::on_page_leave), this));
}

}  // namespace zarn::platform
