#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// What a window-level key does.
enum class Shortcut {
    reload,               ///< F5, Ctrl+R
    reload_bypass_cache,  ///< Ctrl+Shift+R
    zoom_in,              ///< Ctrl+plus (also Ctrl+= and the keypad's plus)
    zoom_out,             ///< Ctrl+minus (also the keypad's minus)
    zoom_reset,           ///< Ctrl+0 (also the keypad's 0)
    quit,                 ///< Ctrl+Q
    close_window,         ///< Ctrl+W
    print,                ///< Ctrl+P
    toggle_fullscreen,    ///< F11
    leave_fullscreen,     ///< Escape, while the user's full screen is on
    go_back,              ///< Alt+Left, XF86Back, the mouse's back button (8)
    go_forward,           ///< Alt+Right, XF86Forward, the mouse's forward button (9)
};

/// The modifier keys held, as far as shortcuts care.
struct KeyModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;    ///< Alt (Mod1)
    bool super = false;  ///< Super, Hyper or Meta
};

/// The modifiers of a GDK event's `state` mask, as shortcuts count them: Meta counts only
/// without Alt (many keymaps report both for Alt alone).
[[nodiscard]] KeyModifiers key_modifiers_of_state(unsigned state) noexcept;

/// The shortcut for a key press the engine handed back: `keyval` is the GDK key value the
/// toolkit reported (with Shift applied, so Ctrl+Shift+R arrives as "R"). Alt or Super held
/// means no shortcut (Alt+Left and Alt+Right come through `shortcut_for_page_key`).
/// Shift is ignored for the zoom keys, since "+" needs Shift on many layouts.
[[nodiscard]] std::optional<Shortcut> shortcut_for(unsigned keyval, KeyModifiers modifiers) noexcept;

/// The shortcut for a key the page saw and did not cancel, as the page's key reporter states
/// it: the DOM key name, a space and the modifiers held in the order c (Ctrl), s (Shift),
/// a (Alt), m (Meta), e.g. "ArrowLeft a". The engine keeps Alt with the arrow keys for
/// scrolling and never hands them back, so they are reported from the page: Alt+Left goes
/// back, Alt+Right forward, with nothing else held.
[[nodiscard]] std::optional<Shortcut> shortcut_for_page_key(std::string_view report) noexcept;

/// The shortcut for a press of mouse button `button` (X11 numbering): 8 goes back, 9 forward,
/// whatever modifiers are held; other buttons are the page's.
[[nodiscard]] std::optional<Shortcut> shortcut_for_button(unsigned button) noexcept;

/// Turns Ctrl+wheel scrolling into zoom steps. A wheel's notch is one step; the small deltas
/// of smooth scrolling (touchpads) add up until they make a whole notch, so a swipe does not
/// race through the levels. Not thread-safe; one per web view.
class ScrollZoom {
public:
    /// A discrete wheel notch: up zooms in, down zooms out. Restarts the smooth sum.
    [[nodiscard]] Shortcut notch(bool up) noexcept;
    /// A smooth-scrolling delta (GDK's delta_y: negative is up). Returns a step once the sum
    /// reaches a whole notch in either direction, and restarts the sum.
    [[nodiscard]] std::optional<Shortcut> smooth(double delta_y) noexcept;

private:
    double m_sum = 0.0;
};

/// The zoom steps, smallest to largest; 1.0 is among them.
inline constexpr std::array<double, 13> k_zoom_steps{0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                     1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

/// The zoom level after `shortcut` (zoom_in, zoom_out or zoom_reset) from `current`: the next
/// step above or below `current` (a level between steps moves to the neighbouring step),
/// clamped to the first and last step; 1.0 for zoom_reset. Other shortcuts return `current`.
[[nodiscard]] double next_zoom(double current, Shortcut shortcut) noexcept;

/// The zoom level as a file holds it: a finite number within the zoom steps' range, written
/// alone, surrounding white space allowed. Anything else is no level.
[[nodiscard]] std::optional<double> parse_zoom_level(std::string_view text) noexcept;

/// The text `parse_zoom_level` reads back as the same level.
[[nodiscard]] std::string format_zoom_level(double level);

/// The page zoom of a session, shared by its web views: the level the user chose last.
struct SessionZoom {
    double level = 1.0;
    bool changed = false;  ///< set once a shortcut or the wheel changed the level
};

/// Main thread: handles the shortcuts on `view` for the keys the page left alone (the
/// engine hands a key back to the widget only when the page did not cancel it). Reload and
/// zoom act on the view, and Ctrl+wheel zooms in the same steps; the level is `zoom`'s, kept
/// across loads and shared with the other views; quit asks the window to close exactly as
/// its close button does, and so does Ctrl+W; Ctrl+P prints as the page's print
/// command does, through the native print dialog. F11 toggles full screen; Escape leaves the user's full
/// screen (the engine itself takes Escape out of a full screen the page asked for). Back and forward go
/// through the view's history. The mouse's back and forward buttons and Ctrl+wheel are taken
/// before the page sees them. Lives as long as the engine view.
void attach_shortcuts(platform::WebView& view, std::shared_ptr<SessionZoom> zoom = nullptr);

}  // namespace zarn::desktop
