#pragma once

#include <optional>
#include <span>

namespace zarn::platform {

class WebView;

/// What a window-level key does.
enum class Shortcut {
    reload,               ///< F5, Ctrl+R
    reload_bypass_cache,  ///< Ctrl+Shift+R
    zoom_in,              ///< Ctrl+plus (also Ctrl+= and the keypad's plus)
    zoom_out,             ///< Ctrl+minus (also the keypad's minus)
    zoom_reset,           ///< Ctrl+0 (also the keypad's 0)
    quit,                 ///< Ctrl+Q
};

/// The modifier keys held, as far as shortcuts care.
struct KeyModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;    ///< Alt (Mod1)
    bool super = false;  ///< Super, Hyper or Meta
};

/// The shortcut for a key press: `keyval` is the GDK key value the toolkit reported (with
/// Shift applied, so Ctrl+Shift+R arrives as "R"). Alt or Super held means no shortcut.
/// Shift is ignored for the zoom keys, since "+" needs Shift on many layouts.
[[nodiscard]] std::optional<Shortcut> shortcut_for(unsigned keyval, KeyModifiers modifiers) noexcept;

/// The zoom steps, smallest to largest; 1.0 is among them.
[[nodiscard]] std::span<const double> zoom_steps() noexcept;

/// The zoom level after `shortcut` (zoom_in, zoom_out or zoom_reset) from `current`: the next
/// step above or below `current` (a level between steps moves to the neighbouring step),
/// clamped to the first and last step; 1.0 for zoom_reset. Other shortcuts return `current`.
[[nodiscard]] double next_zoom(double current, Shortcut shortcut) noexcept;

/// Main thread: handles the shortcuts on `view` for the keys the page left alone (the
/// engine hands a key back to the widget only when the page did not cancel it). Reload and
/// zoom act on the view; the zoom level is kept for the rest of the session, across loads;
/// quit asks the window to close exactly as its close button does. Lives as long as the
/// engine view.
void attach_shortcuts(WebView& view);

}  // namespace zarn::platform
