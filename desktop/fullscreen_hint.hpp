#pragma once

namespace zarn::platform {
class Window;
}

namespace zarn::desktop {

/// The hint's text and how long it stays.
inline constexpr const char* k_fullscreen_hint = "Press F11 to exit full screen";
inline constexpr unsigned k_fullscreen_hint_seconds = 3;

/// Main thread: each time `window` enters full screen (F11, a restored state, or the page's
/// own), a small label over the top of the page says `k_fullscreen_hint` for
/// `k_fullscreen_hint_seconds`, as browsers do; leaving full screen takes it away at once. It
/// takes no input, so the page under it stays usable. Lives as long as the window's widgets.
void attach_fullscreen_hint(platform::Window& window);

}  // namespace zarn::desktop
