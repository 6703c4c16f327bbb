#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// The label of the entry that hands the link under the pointer to the desktop.
inline constexpr std::string_view k_open_link_in_browser = "Open Link in Browser";

/// What the pointer was over when the menu was asked for, as far as the menu cares.
struct MenuHit {
    /// The link's URI when the pointer is over a link.
    std::optional<std::string> link_uri;
    /// True when the link may be handed to the desktop (the link policy's scheme rule).
    bool link_may_open = false;
    /// True when the web view's developer extras are on.
    bool developer_extras = false;
};

/// One entry of the adjusted menu.
struct MenuStep {
    enum class Kind {
        keep,             ///< the engine's item at `source` stays
        open_in_browser,  ///< a new "Open Link in Browser" entry for `MenuHit::link_uri`
    };
    Kind kind = Kind::keep;
    std::size_t source = 0;  ///< index into the engine's items, for `keep`
    friend bool operator==(const MenuStep&, const MenuStep&) = default;
};

/// Decides the adjusted menu from the engine's item actions (in menu order) and the hit.
///
/// Kept: the editing items (cut, copy, paste, paste as plain text, delete, select all,
/// input methods, Unicode, emoji, font and style items), the spelling items, "Copy Link
/// Address", the in-window navigation items (back, forward, stop, reload), copying an
/// image or its address, media playback items and copying a media address. "Inspect
/// Element" is kept only with developer extras on. Every entry that opens something in a
/// new window or downloads to disk, and "Open Link" itself, is dropped; when the hit has a
/// link that may be opened, one "Open Link in Browser" takes the place of the first link
/// entry (or leads the menu when the engine offered none). Unknown and custom actions are
/// dropped. Separators survive only between kept entries, never two in a row, never first
/// or last.
[[nodiscard]] std::vector<MenuStep> adjust_context_menu(const std::vector<WebKitContextMenuAction>& actions,
                                                        const MenuHit& hit);

/// Main thread: adjusts every context menu of `view` with `adjust_context_menu`.
/// "Open Link in Browser" calls `open` with the link's URI; `may_open` decides
/// `MenuHit::link_may_open`. Lives as long as the engine view.
void attach_context_menu(platform::WebView& view, std::function<bool(std::string_view uri)> may_open,
                         std::function<void(std::string_view uri)> open);

}  // namespace zarn::desktop
