#include "desktop/shortcuts.hpp"

#include <fmt/format.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "embedded/page_keys_js.hpp"
#include "platform/glib_util.hpp"
#include "platform/print.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace zarn::desktop {

using platform::WebView;

using platform::Fullscreen;
using platform::FullscreenKind;
using platform::GCharPtr;
using platform::GObjectPtr;

namespace {

// The script world of the key reporter: the page's own scripts cannot reach into it.
constexpr const char* k_keys_world = "zarn-keys";
constexpr const char* k_keys_handler = "zarnPageKeys";

// Levels closer than this count as the same step (the engine stores the level as a double).
constexpr double k_zoom_epsilon = 1e-6;

}  // namespace

std::optional<Shortcut> shortcut_for(unsigned keyval, KeyModifiers modifiers) noexcept {
    if (modifiers.alt || modifiers.super) {
        return std::nullopt;
    }
    if (!modifiers.ctrl) {
        if (modifiers.shift) {
            return std::nullopt;
        }
        switch (keyval) {
            case GDK_KEY_F5:
                return Shortcut::reload;
            case GDK_KEY_F11:
                return Shortcut::toggle_fullscreen;
            case GDK_KEY_Escape:
                return Shortcut::leave_fullscreen;
            case GDK_KEY_Back:
                return Shortcut::go_back;
            case GDK_KEY_Forward:
                return Shortcut::go_forward;
            default:
                return std::nullopt;
        }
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
        case GDK_KEY_w:
        case GDK_KEY_W:
            return modifiers.shift ? std::nullopt : std::optional(Shortcut::close_window);
        case GDK_KEY_p:
        case GDK_KEY_P:
            return modifiers.shift ? std::nullopt : std::optional(Shortcut::print);
        default:
            return std::nullopt;
    }
}

KeyModifiers key_modifiers_of_state(unsigned state) noexcept {
    KeyModifiers out;
    out.ctrl = (state & GDK_CONTROL_MASK) != 0;
    out.shift = (state & GDK_SHIFT_MASK) != 0;
    out.alt = (state & GDK_MOD1_MASK) != 0;
    // Many keymaps put Meta on the same modifier as Alt, and GDK then reports both for Alt
    // alone: Meta counts only without Alt.
    const bool meta = (state & GDK_META_MASK) != 0 && !out.alt;
    out.super = (state & (GDK_SUPER_MASK | GDK_HYPER_MASK)) != 0 || meta;
    return out;
}

std::optional<Shortcut> shortcut_for_page_key(std::string_view report) noexcept {
    const auto space = report.find(' ');
    const std::string_view key = report.substr(0, space);
    const std::string_view held =
        space == std::string_view::npos ? std::string_view() : report.substr(space + 1);
    if (held != "a") {
        return std::nullopt;  // Alt alone; with Ctrl, Shift or Meta it is someone else's
    }
    if (key == "ArrowLeft") {
        return Shortcut::go_back;
    }
    if (key == "ArrowRight") {
        return Shortcut::go_forward;
    }
    return std::nullopt;
}

std::optional<Shortcut> shortcut_for_button(unsigned button) noexcept {
    switch (button) {
        case 8:
            return Shortcut::go_back;
        case 9:
            return Shortcut::go_forward;
        default:
            return std::nullopt;
    }
}

Shortcut ScrollZoom::notch(bool up) noexcept {
    m_sum = 0.0;
    return up ? Shortcut::zoom_in : Shortcut::zoom_out;
}

std::optional<Shortcut> ScrollZoom::smooth(double delta_y) noexcept {
    if (!std::isfinite(delta_y)) {
        return std::nullopt;
    }
    // A turn back in the other direction starts over rather than cancelling what was scrolled.
    if ((delta_y < 0) != (m_sum < 0) && m_sum != 0.0) {
        m_sum = 0.0;
    }
    m_sum += delta_y;
    if (m_sum <= -1.0 + k_zoom_epsilon) {
        m_sum = 0.0;
        return Shortcut::zoom_in;
    }
    if (m_sum >= 1.0 - k_zoom_epsilon) {
        m_sum = 0.0;
        return Shortcut::zoom_out;
    }
    return std::nullopt;
}

std::optional<double> parse_zoom_level(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    double level = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(level) ||
        level < k_zoom_steps.front() - k_zoom_epsilon || level > k_zoom_steps.back() + k_zoom_epsilon) {
        return std::nullopt;
    }
    return level;
}

std::string format_zoom_level(double level) {
    return fmt::format("{}", level);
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
    // The level the user chose, shared by the session's views; reapplied when a load commits
    // so that it holds across documents, whatever the engine does with the level meanwhile.
    std::shared_ptr<SessionZoom> zoom;
    ScrollZoom scroll;
    WebKitWebView* view = nullptr;  // not owned: the handler goes with the view
    // Held: the view lets go of its content manager before it drops this handler, and the
    // handler still has a signal of its own to take back from it.
    GObjectPtr<WebKitUserContentManager> content;
    unsigned long page_key_signal = 0;

    ShortcutHandler(std::shared_ptr<SessionZoom> level, WebKitWebView* engine_view,
                    WebKitUserContentManager* manager)
        : zoom(std::move(level)),
          view(engine_view),
          content(GObjectPtr<WebKitUserContentManager>::ref(manager)) {}
    ShortcutHandler(const ShortcutHandler&) = delete;
    ShortcutHandler& operator=(const ShortcutHandler&) = delete;
    ~ShortcutHandler() {
        if (page_key_signal != 0 && g_signal_handler_is_connected(content.get(), page_key_signal)) {
            g_signal_handler_disconnect(content.get(), page_key_signal);
        }
    }

    void apply_zoom(Shortcut step) {
        const double level = next_zoom(webkit_web_view_get_zoom_level(view), step);
        zoom->changed = zoom->changed || std::abs(level - zoom->level) > k_zoom_epsilon;
        zoom->level = level;
        webkit_web_view_set_zoom_level(view, level);
    }
};

// The print dialog runs a loop of its own until it closes: it starts once the key's event
// has been handled, not inside its handler. The view is held until then.
void print_when_idle(WebKitWebView* view) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* target = static_cast<WebKitWebView*>(data);
            if (auto printed = platform::print_page_with_dialog(target); !printed) {
                std::fprintf(stderr, "%s\n", printed.error().message.c_str());
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

// Acts on `shortcut`; false when it does nothing here, so the key goes on as if unbound.
bool perform(ShortcutHandler& self, WebKitWebView* view, WebView& owner, Shortcut shortcut) {
    switch (shortcut) {
        case Shortcut::reload:
            webkit_web_view_reload(view);
            return true;
        case Shortcut::reload_bypass_cache:
            webkit_web_view_reload_bypass_cache(view);
            return true;
        case Shortcut::zoom_in:
        case Shortcut::zoom_out:
        case Shortcut::zoom_reset:
            self.apply_zoom(shortcut);
            return true;
        case Shortcut::quit:
        case Shortcut::close_window:
            // The close button's path: the close request is seen by every service (the window
            // state is captured), the window is destroyed and the loop ends with status 0.
            owner.window().close();
            return true;
        case Shortcut::print:
            print_when_idle(view);
            return true;
        case Shortcut::toggle_fullscreen:
            owner.window().set_fullscreen(owner.window().is_fullscreen() ? Fullscreen::off : Fullscreen::on);
            return true;
        case Shortcut::leave_fullscreen:
            // Only the user's own full screen; otherwise Escape is an ordinary key.
            if (owner.window().fullscreen_kind() != FullscreenKind::user) {
                return false;
            }
            owner.window().set_fullscreen(Fullscreen::off);
            return true;
        case Shortcut::go_back:
            if (webkit_web_view_can_go_back(view)) {
                webkit_web_view_go_back(view);
            }
            return true;
        case Shortcut::go_forward:
            if (webkit_web_view_can_go_forward(view)) {
                webkit_web_view_go_forward(view);
            }
            return true;
    }
    return false;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<ShortcutHandler*>(data);
    const auto shortcut = shortcut_for(event->keyval, key_modifiers_of_state(event->state));
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    WebView* owner = WebView::from_engine(view);
    if (!shortcut || owner == nullptr) {
        return FALSE;
    }
    return perform(*self, view, *owner, *shortcut) ? TRUE : FALSE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<ShortcutHandler*>(data);
    const auto shortcut = shortcut_for_button(event->button);
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    WebView* owner = WebView::from_engine(view);
    if (!shortcut || owner == nullptr || event->type != GDK_BUTTON_PRESS) {
        return shortcut ? TRUE : FALSE;  // the second and third clicks of a button taken here
    }
    return perform(*self, view, *owner, *shortcut) ? TRUE : FALSE;
}

gboolean on_scroll(GtkWidget* /*widget*/, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<ShortcutHandler*>(data);
    const KeyModifiers modifiers = key_modifiers_of_state(event->state);
    if (!modifiers.ctrl || modifiers.alt || modifiers.super) {
        return FALSE;
    }
    std::optional<Shortcut> step;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            step = self->scroll.notch(true);
            break;
        case GDK_SCROLL_DOWN:
            step = self->scroll.notch(false);
            break;
        case GDK_SCROLL_SMOOTH:
            step = self->scroll.smooth(event->delta_y);
            break;
        default:
            return FALSE;  // sideways: the page's
    }
    if (step) {
        self->apply_zoom(*step);
    }
    return TRUE;
}

// A key the page left uncancelled, as the key reporter describes it.
void on_page_key(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<ShortcutHandler*>(data);
    GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    const auto shortcut = shortcut_for_page_key(text ? std::string_view(text.get()) : std::string_view());
    WebView* owner = WebView::from_engine(self->view);
    if (shortcut && owner != nullptr) {
        static_cast<void>(perform(*self, self->view, *owner, *shortcut));
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto* self = static_cast<ShortcutHandler*>(data);
    if (event == WEBKIT_LOAD_COMMITTED &&
        std::abs(webkit_web_view_get_zoom_level(view) - self->zoom->level) > k_zoom_epsilon) {
        webkit_web_view_set_zoom_level(view, self->zoom->level);
    }
}

}  // namespace

void attach_shortcuts(WebView& view, std::shared_ptr<SessionZoom> zoom) {
    // One handler object shared by every connection; it goes with the engine view.
    auto* handler = new ShortcutHandler(zoom ? std::move(zoom) : std::make_shared<SessionZoom>(), view.get(),
                                        view.content_manager());
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-shortcuts", handler,
                           [](gpointer data) { delete static_cast<ShortcutHandler*>(data); });
    webkit_web_view_set_zoom_level(view.get(), handler->zoom->level);
    // After the class handler: the engine returns keys the page did not cancel to the
    // widget, and only those reach a handler connected after it.
    g_signal_connect_after(view.get(), "key-press-event", reinterpret_cast<GCallback>(&on_key_press),
                           handler);
    // Before the class handler: the engine hands no pointer event back, and a page that
    // scrolls would take Ctrl+wheel for scrolling.
    g_signal_connect(view.get(), "button-press-event", reinterpret_cast<GCallback>(&on_button_press),
                     handler);
    g_signal_connect(view.get(), "scroll-event", reinterpret_cast<GCallback>(&on_scroll), handler);
    g_signal_connect(view.get(), "load-changed", reinterpret_cast<GCallback>(&on_load_changed), handler);
    // Alt+Left and Alt+Right: the engine takes them for scrolling and never hands them back,
    // so a script of our own world reports them once the page's handlers have left them alone.
    const std::string detailed = std::string("script-message-received::") + k_keys_handler;
    handler->page_key_signal = g_signal_connect(view.content_manager(), detailed.c_str(),
                                                reinterpret_cast<GCallback>(&on_page_key), handler);
    webkit_user_content_manager_register_script_message_handler_in_world(view.content_manager(),
                                                                         k_keys_handler, k_keys_world);
    const std::string source(embedded::page_keys_js::text());
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        k_keys_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(view.content_manager(), script);
    webkit_user_script_unref(script);
}

}  // namespace zarn::desktop
