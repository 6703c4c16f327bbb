/*
 * Decides what happens when a page asks for a new window, and runs the child windows that result.
 * A request reaches on_create, which weighs the opener's address and the target with decide_popup,
 * charges the page's budget, and then returns a related web view, passes the address to the
 * desktop, or returns nothing. The new view gets its window only when the engine says it is ready
 * to show, and on_popup_policy checks its navigations from then on. Handler state hangs on the
 * engine views as object data, so it is freed with them.
 */
#include "desktop/popups.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "desktop/page_budget.hpp"
#include "desktop/page_standing.hpp"
#include "desktop/sign_in_hosts.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/related_views.hpp"
#include "platform/web_view.hpp"

namespace zarn::desktop {

using platform::GObjectPtr;

namespace {

constexpr int k_default_width = 500;
constexpr int k_default_height = 640;

bool web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// Wider than web_scheme: mail and telephone links name no web page, so a popup may pass them on
// but never show them.
bool desktop_scheme(std::string_view uri) {
    return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
}

}  // namespace

PopupDecision decide_popup(std::string_view opener_uri, std::string_view target,
                           const PopupSettings& settings) {
    // The opener is judged before the target, so a page outside the service cannot even send an
    // address to the desktop.
    if (page_standing(opener_uri, settings.service_origin) != PageStanding::service) {
        return PopupDecision::refuse;
    }
    const auto opener = web_origin_of(opener_uri);
    const auto wanted = web_origin_of(target);
    if (!wanted || !web_scheme(wanted->scheme)) {
        return PopupDecision::refuse;
    }
    // The opener's own origin must match as a whole, while a sign-in host is matched by host
    // alone. An opener without a readable origin can still reach a sign-in host.
    if ((opener && *opener == *wanted) || is_sign_in_host(wanted->host, settings.sign_in_hosts)) {
        return PopupDecision::open;
    }
    return PopupDecision::hand_to_desktop;
}

// Looser than decide_popup, which wants the opener's exact origin: here a host on or under the
// service host is enough, so a sign-in flow may return through a subdomain.
bool popup_may_show(std::string_view target, const PopupSettings& settings) {
    if (target == "about:blank") {
        return true;
    }
    const auto wanted = web_origin_of(target);
    return wanted && web_scheme(wanted->scheme) &&
           (host_on_or_under(wanted->host, settings.service_host) ||
            is_sign_in_host(wanted->host, settings.sign_in_hosts));
}

namespace {

// Failure is only reported on standard error; callers carry on as if the address had been taken.
void hand_to_desktop(std::string_view uri) {
    if (auto opened = platform::open_with_desktop(uri); !opened) {
        std::fprintf(stderr, "failed to open external URL in system browser: %s\n",
                     opened.error().message.c_str());
        std::fflush(stderr);
    }
}

struct Popups {
    PopupSettings settings;
    PageBudget budget{k_popups_per_load, "popups"};
};

// The popup's own handlers; its settings are the opener's, held so they outlive the opener.
struct Popup {
    std::shared_ptr<const PopupSettings> settings;
    GObjectPtr<GtkWidget> parent;  // the opener's window, to be transient for
};

gboolean on_popup_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) {
    // Responses keep the engine's default handling. This must come before the cast below, which
    // holds only for navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    const auto* popup = static_cast<Popup*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    // Only a plain navigation may stay in the popup. A new-window request falls through even for
    // an allowed host, and goes to the desktop or nowhere.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && popup_may_show(target, *popup->settings)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (desktop_scheme(target)) {
        hand_to_desktop(target);
    }
    // Reached after a handoff too, so that the popup does not also load the address it gave away.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (popup->parent && GTK_IS_WINDOW(popup->parent.get())) {
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(popup->parent.get()));
        // Destroying the opener's window takes the popup with it.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    }
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    // Width and height fall back separately: a popup that asks for 300 by 0 opens at 300 by 640,
    // and one that asks for nothing at 500 by 640.
    gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : k_default_width,
                                geometry.height > 0 ? geometry.height : k_default_height);
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title != nullptr && *title != '\0' ? title : "");
    // The window becomes the view's parent, so destroying the window on "close" also takes down
    // the view.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* titled, GParamSpec*, gpointer target) {
                         const char* text = webkit_web_view_get_title(titled);
                         gtk_window_set_title(GTK_WINDOW(target), text != nullptr ? text : "");
                     }),
                     window);
    // window.close() from the popup's page.
    g_signal_connect(
        view, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer target) { gtk_widget_destroy(GTK_WIDGET(target)); }), window);
    gtk_widget_show_all(window);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<Popups*>(data);
    const char* opener_uri = webkit_web_view_get_uri(view);
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view wanted = target != nullptr ? target : "";
    const PopupDecision decision =
        decide_popup(opener_uri != nullptr ? opener_uri : "", wanted, self->settings);
    // Refusal is tested first, so refused requests cost nothing. Handoffs to the desktop do count:
    // after three popups and two handoffs the load's five are used up.
    if (decision == PopupDecision::refuse || !self->budget.take()) {
        return nullptr;
    }
    if (decision == PopupDecision::hand_to_desktop) {
        hand_to_desktop(wanted);
        return nullptr;
    }
    // Related, for window.opener and postMessage. The engine gives a related view the opener's
    // page configuration, user scripts and message handlers included, whatever content manager
    // it is built with: the bridge refuses it by identity (the custom scheme names the view)
    // and takes no posted message while it exists (note_related_view).
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* popup_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager", content.get(),
                     "settings", webkit_web_view_get_settings(view), "is-controlled-by-automation",
                     webkit_web_view_is_controlled_by_automation(view), nullptr));
    platform::note_related_view(view, popup_view);
    // The settings are copied because the opener's Popups is freed with the opener's view, while
    // the popup's handlers may still run.
    auto* popup = new Popup{std::make_shared<const PopupSettings>(self->settings), GObjectPtr<GtkWidget>{}};
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel)) {
        popup->parent = GObjectPtr<GtkWidget>::ref(toplevel);
    }
    // The handlers below get this bare pointer; tying it to the popup's view keeps it valid while
    // they can be called.
    g_object_set_data_full(G_OBJECT(popup_view), "zarn-popup", popup,
                           [](gpointer held) { delete static_cast<Popup*>(held); });
    g_signal_connect(popup_view, "decide-policy", G_CALLBACK(&on_popup_policy), popup);
    g_signal_connect(popup_view, "ready-to-show", G_CALLBACK(&on_ready_to_show), popup);
    // No popups of popups, no notifications, no permissions.
    g_signal_connect(popup_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    g_signal_connect(popup_view, "show-notification",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNotification*, gpointer) { return TRUE; }),
                     nullptr);
    g_signal_connect(popup_view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                         // Denying settles the request, and returning TRUE stops any further
                         // handling of it.
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    // Returned without a window; on_ready_to_show adds one later, once the requested size is
    // known.
    return GTK_WIDGET(popup_view);
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    // The budget refills at commit, not at the start, so a navigation that never replaces the page
    // earns no new popups.
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<Popups*>(data)->budget.reset();
    }
}

}  // namespace

void attach_popups(platform::WebView& view, PopupSettings settings) {
    auto* self = new Popups{std::move(settings)};
    // Attach once per view: storing a second object under this key would free the first while its
    // signal handlers still point to it.
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-popups", self,
                           [](gpointer data) { delete static_cast<Popups*>(data); });
    g_signal_connect(view.get(), "create", G_CALLBACK(&on_create), self);
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(&on_load_changed), self);
}

}  // namespace zarn::desktop
