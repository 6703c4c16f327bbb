#pragma once

#include <string>
#include <string_view>

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// Where a popup may go.
struct PopupSettings {
    std::string service_origin;  ///< "scheme://host[:port]"
    std::string service_host;    ///< the link policy's host
    std::string sign_in_hosts;   ///< comma-separated host patterns (`is_sign_in_host`)
};

/// What becomes of a page's request for a new window.
enum class PopupDecision {
    open,             ///< a child window of the shell
    hand_to_desktop,  ///< no window; the URL goes to the desktop's browser
    refuse,           ///< nothing at all
};

/// The rule for `window.open(target)` from the page at `opener_uri`: a page of the service
/// (`page_standing`) may open a child window on its own origin or on a sign-in host; any other
/// http(s) target is handed to the desktop, and anything else, or any request from another
/// page, is refused.
[[nodiscard]] PopupDecision decide_popup(std::string_view opener_uri, std::string_view target,
                                         const PopupSettings& settings);

/// Whether a navigation inside a popup stays there: the service host and its subdomains, a
/// sign-in host, or the empty page a popup starts on. The rest goes to the desktop
/// (`may_leave_to_desktop`) or nowhere.
[[nodiscard]] bool popup_may_show(std::string_view target, const PopupSettings& settings);

/// How many popups one page load may open.
inline constexpr unsigned k_popups_per_load = 5;

/// Main thread: lets `view`'s service pages open sign-in popups (`decide_popup`). A popup is
/// a window transient for the view's, sized by the popup's features and titled with its
/// page's title, with a web view related to `view` (so `window.opener` and `postMessage` work
/// both ways). The engine hands a related view the opener's scripts and message handlers; the
/// bridge refuses it by identity (`platform::note_related_view`). No window memory, no further
/// popups, every permission refused. `window.close()` closes it.
/// At most `k_popups_per_load` per page load of `view`; the rest are refused with one line on
/// standard error. Lives as long as the engine view.
void attach_popups(platform::WebView& view, PopupSettings settings);

}  // namespace zarn::desktop
