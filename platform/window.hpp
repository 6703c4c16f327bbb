#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkOverlay GtkOverlay;

namespace zarn::platform {

class Application;

/// A size in logical pixels (what GTK calls application pixels).
struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// How a window is built.
struct WindowOptions {
    std::string label;                 ///< unique among the application's windows
    std::string title;                 ///< window title
    std::string url;                   ///< start page, loaded as soon as the window is built
    LogicalSize inner_size{800, 600};  ///< inner size at creation
    std::optional<LogicalSize> min_inner_size;
    std::span<const std::uint8_t> icon_rgba;  ///< 8-bit RGBA pixels, empty for none
    std::uint32_t icon_width = 0;             ///< width of `icon_rgba` in pixels (height follows)
    NavigationPolicy navigation_policy;       ///< empty: allow every navigation
};

enum class Fullscreen { off, on };
/// What a close guard says about a close request.
enum class CloseVerdict { close, keep_open };
/// Asked on every close request of the user (close button, window manager, `close()`) before
/// anything else sees it.
using CloseGuard = std::function<CloseVerdict()>;

/// Who put a window in full screen.
enum class FullscreenKind {
    none,  ///< not full screen, and not asked to be
    user,  ///< `set_fullscreen(on)` (F11, a restored state) or the window manager
    page,  ///< the page, through the Fullscreen API (`requestFullscreen()`)
};
enum class Decorations { off, on };

/// One top-level window with its web view. Built hidden by `Application::create_window`;
/// the application shows it after every service saw it, unless a service called
/// `take_over_show()`, and makes its web view after that. Main thread only. All sizes and positions are
/// physical pixels.
class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    [[nodiscard]] const std::string& label() const noexcept { return m_label; }
    [[nodiscard]] GtkWindow* gtk_window() const noexcept { return m_window.get(); }
    /// The window's web view; made right after the window is shown, so not yet there while
    /// the window-ready hooks run.
    [[nodiscard]] WebView& web_view() const noexcept { return *m_web_view; }
    [[nodiscard]] bool has_web_view() const noexcept { return m_web_view != nullptr; }
    [[nodiscard]] Application& application() const noexcept { return m_app; }

    /// Called by a service from `on_window_ready` to say "I decide whether and when this
    /// window is shown": the application then does not show it by itself.
    void take_over_show() noexcept { m_show_taken_over = true; }
    [[nodiscard]] bool show_taken_over() const noexcept { return m_show_taken_over; }

    /// Size of the content area (without decorations).
    [[nodiscard]] PhysicalSize inner_size() const;
    void set_inner_size(PhysicalSize size) const;

    /// Position of the window's frame as the window manager reports it.
    [[nodiscard]] PhysicalPosition outer_position() const;
    void set_outer_position(PhysicalPosition position) const;

    void maximize() const;
    [[nodiscard]] bool is_maximized() const;
    /// True while the window is iconified.
    [[nodiscard]] bool is_minimized() const;
    /// Enters or leaves a full screen of the user's kind. Leaving also ends a full screen the
    /// page asked for: the page is told through the engine and leaves its full-screen element.
    void set_fullscreen(Fullscreen state);
    /// True while full screen, and from the moment full screen is asked for until the window
    /// system has answered, so geometry reported meanwhile is not taken for the normal one.
    [[nodiscard]] bool is_fullscreen() const;
    [[nodiscard]] FullscreenKind fullscreen_kind() const noexcept { return m_fullscreen_kind; }
    void set_decorations(Decorations state) const;
    [[nodiscard]] bool is_decorated() const;
    [[nodiscard]] bool is_visible() const;
    /// Shows the window and gives it the input focus.
    void show_and_focus() const;
    /// Asks the window to close, as the user's close button does.
    void close() const;

    /// Adds a guard that may keep the window open on a close request, for example to ask the
    /// user first; a guard that keeps it open closes it again itself once it may close.
    void add_close_guard(CloseGuard guard) { m_close_guards.push_back(std::move(guard)); }

    /// Lays `widget` over the web view (a GtkOverlay child): its alignment places it, and the
    /// web view keeps the whole content area beneath it.
    void add_overlay(GtkWidget* widget) const;

    /// Physical pixels per logical pixel of the window's current monitor.
    [[nodiscard]] int scale_factor() const;
    /// The rectangles of every monitor of the window's display, in physical pixels.
    [[nodiscard]] std::vector<PhysicalRect> monitors() const;

private:
    friend class Application;
    Window(Application& app, std::string label);
    void track_geometry();
    void track_fullscreen();

    Application& m_app;
    std::string m_label;
    GObjectPtr<GtkWindow> m_window;
    std::unique_ptr<WebView> m_web_view;
    GtkOverlay* m_overlay = nullptr;      // owned by the window's widget tree
    std::optional<GdkRGBA> m_background;  // the theme's window background, when it has one
    std::vector<CloseGuard> m_close_guards;
    bool m_show_taken_over = false;
    bool m_destroyed = false;
    FullscreenKind m_fullscreen_kind = FullscreenKind::none;
    PhysicalPosition m_last_position;
    PhysicalSize m_last_size;
    std::vector<unsigned long> m_signals;
    std::vector<unsigned long> m_view_signals;
};

}  // namespace zarn::platform
