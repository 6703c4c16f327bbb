#include "platform/shortcuts.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cmath>

#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace zarn::platform {
namespace {

constexpr std::array<double, 13> k_zoom_steps{0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                              1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// Levels closer than this count as the same step (the engine stores the level as a double).
constexpr double k_zoom_epsilon = 1e-6;

}  // namespace

std::optional<Shortcut> shortcut_for(unsigned keyval, KeyModifiers modifiers) noexcept {
    if (modifiers.alt || modifiers.super) {
        return std::nullopt;
    }
    if (!modifiers.ctrl) {
        if (keyval == GDK_KEY_F5 && !modifiers.shift) {
            return Shortcut::reload;
        }
        return std::nullopt;
    }
    switch (keyval) {
        case GDK_KEY_r:
        case GDK_KEY_R:
            return modifiers.shift ? Shortcut::reload_bypass_cache : Shortcut::reload;
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            return Shortcut::zoom_in;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            return modifiers.shift ? std::nullopt : std::optional(Shortcut::zoom_out);
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            return modifiers.shift ? std::nullopt : std::optional(Shortcut::zoom_reset);
        case GDK_KEY_q:
        case GDK_KEY_Q:
            return modifiers.shift ? std::nullopt : std::optional(Shortcut::quit);
        default:
            return std::nullopt;
    }
}

std::span<const double> zoom_steps() noexcept {
    return k_zoom_steps;
}

double next_zoom(double current, Shortcut shortcut) noexcept {
    switch (shortcut) {
        case Shortcut::zoom_reset:
            return 1.0;
        case Shortcut::zoom_in:
            for (double step : k_zoom_steps) {
                if (step > current + k_zoom_epsilon) {
                    return step;
                }
            }
            return k_zoom_steps.back();
        case Shortcut::zoom_out:
            for (auto it = k_zoom_steps.rbegin(); it != k_zoom_steps.rend(); ++it) {
                if (*it < current - k_zoom_epsilon) {
                    return *it;
                }
            }
            return k_zoom_steps.front();
        default:
            return current;
    }
}

namespace {

struct ShortcutHandler {
    // The level the user chose; reapplied when a load commits so that it holds for the
    // whole session, whatever the engine does with the level across documents.
    double zoom = 1.0;
};

KeyModifiers modifiers_of(guint state) {
    KeyModifiers out;
    out.ctrl = (state & GDK_CONTROL_MASK) != 0;
    out.shift = (state & GDK_SHIFT_MASK) != 0;
    out.alt = (state & GDK_MOD1_MASK) != 0;
    out.super = (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0;
    return out;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<ShortcutHandler*>(data);
    const auto shortcut = shortcut_for(event->keyval, modifiers_of(event->state));
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    WebView* owner = WebView::from_engine(view);
    if (!shortcut || owner == nullptr) {
        return FALSE;
    }
    switch (*shortcut) {
        case Shortcut::reload:
            webkit_web_view_reload(view);
            break;
        case Shortcut::reload_bypass_cache:
            webkit_web_view_reload_bypass_cache(view);
            break;
        case Shortcut::zoom_in:
        case Shortcut::zoom_out:
        case Shortcut::zoom_reset:
            self->zoom = next_zoom(webkit_web_view_get_zoom_level(view), *shortcut);
            webkit_web_view_set_zoom_level(view, self->zoom);
            break;
        case Shortcut::quit:
            // The close button's path: the close request is seen by every service (the window
            // state is captured), the window is destroyed and the loop ends with status 0.
            owner->window().close();
            break;
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto* self = static_cast<ShortcutHandler*>(data);
    if (event == WEBKIT_LOAD_COMMITTED &&
        std::abs(webkit_web_view_get_zoom_level(view) - self->zoom) > k_zoom_epsilon) {
        webkit_web_view_set_zoom_level(view, self->zoom);
    }
}

}  // namespace

void attach_shortcuts(WebView& view) {
    // One handler object shared by both connections; it goes with the engine view.
    auto* handler = new ShortcutHandler{};
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-shortcuts", handler,
                           [](gpointer data) { delete static_cast<ShortcutHandler*>(data); });
    // After the class handler: the engine returns keys the page did not cancel to the
    // widget, and only those reach a handler connected after it.
    g_signal_connect_after(view.get(), "key-press-event", reinterpret_cast<GCallback>(&on_key_press),
                           handler);
    g_signal_connect(view.get(), "load-changed", reinterpret_cast<GCallback>(&on_load_changed), handler);
}

}  // namespace zarn::platform
