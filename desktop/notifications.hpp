#pragma once

#include <string>

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// What the shell's notifications carry.
struct NotificationSettings {
    std::string service_origin;  ///< "scheme://host[:port]": its pages may notify
    std::string app_name;        ///< the product's name, the notification's application name
    std::string desktop_entry;   ///< the application identifier: the desktop entry's name, and the icon's
};

/// How many notifications one page load may show.
inline constexpr unsigned k_notifications_per_load = 20;

/// Main thread: the Web Notification API for `view`'s pages. The service origin, the origins of
/// the subdomains the view goes to and the shell's own content are granted it without a
/// question; every other origin, frames included, is denied without one. Notifications are
/// shown through the desktop's notification service (org.freedesktop.Notifications on the
/// session bus) with the `desktop-entry` hint; clicking one raises the window and fires the
/// page's `click` event, and the page's `close()` withdraws it. At most
/// `k_notifications_per_load` per page load; the rest are dropped with one line on standard
/// error. Lives as long as the engine view.
void attach_notifications(platform::WebView& view, NotificationSettings settings);

}  // namespace zarn::desktop
