/*
 * Carries web notifications from the engine to the desktop's notification service over D-Bus, and
 * the user's answers back to the page. Each view has its own settings and budget, and its signal
 * handlers pass what may be shown to one center that the views share. The center holds a
 * notification as pending until the service answers with an id, then as shown under that id, where
 * later signals from either side find it. Permission is handled apart from this: known origins are
 * granted per web context before a page's scripts run, and remaining requests are judged by the
 * address in the view.
 */
#include "desktop/notifications.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "desktop/page_budget.hpp"
#include "desktop/page_standing.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace zarn::desktop {

using platform::GObjectPtr;

namespace {

constexpr const char* k_bus_name = "org.freedesktop.Notifications";
constexpr const char* k_bus_path = "/org/freedesktop/Notifications";
constexpr const char* k_bus_interface = "org.freedesktop.Notifications";

// The origins a context grants notifications to. The engine asks for the whole list whenever
// it starts a web process, and is given it anew whenever it grows.
class GrantedOrigins {
public:
    // Finds the context's list, or makes it on first use and hangs it on the context. Views of the
    // same context thus add to one list, which is deleted with the context.
    static GrantedOrigins& of(WebKitWebContext* context) {
        constexpr const char* key = "zarn-notification-origins";
        auto* found = static_cast<GrantedOrigins*>(g_object_get_data(G_OBJECT(context), key));
        if (found == nullptr) {
            found = new GrantedOrigins(context);
            g_object_set_data_full(G_OBJECT(context), key, found,
                                   [](gpointer data) { delete static_cast<GrantedOrigins*>(data); });
        }
        return *found;
    }

    void grant(const std::string& origin) {
        // The second member tells whether the origin is new. Service pages are granted again on
        // each load, and a known origin then sends nothing to the engine.
        if (m_origins.insert(origin).second) {
            publish();
        }
    }

private:
    explicit GrantedOrigins(WebKitWebContext* context) : m_context(context) {
        // Needs no disconnect: the object is freed as the context's data, and a GObject drops its
        // handlers before its data.
        g_signal_connect(context, "initialize-notification-permissions",
                         G_CALLBACK(+[](WebKitWebContext* /*context*/, gpointer data) {
                             static_cast<GrantedOrigins*>(data)->publish();
                         }),
                         this);
    }

    void publish() const {
        GList* allowed = nullptr;
        for (const auto& origin : m_origins) {
            allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
        }
        // The null list would name refused origins. None are named, so an origin outside the list
        // has to ask, and on_permission decides.
        webkit_web_context_initialize_notification_permissions(m_context, allowed, nullptr);
        // The list's cells and the origin objects are still ours after the call, so both are freed
        // here.
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    }

    WebKitWebContext* m_context;  // not owned: this goes with it
    std::set<std::string> m_origins;
};

// The desktop's notification service, shared by every view: the shown notifications by the
// service's id, and the answers it sends back.
class NotificationCenter {
public:
    // Only a weak reference stays here, so the center lives as long as some view's state holds it.
    // After the last one lets go, the next caller gets a new center, which also tries the session
    // bus afresh.
    static std::shared_ptr<NotificationCenter> shared() {
        static std::weak_ptr<NotificationCenter> current;
        auto center = current.lock();
        if (!center) {
            center = std::shared_ptr<NotificationCenter>(new NotificationCenter());
            current = center;
        }
        return center;
    }
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter() {
        if (m_bus) {
            // The subscriptions carry a bare pointer to this object, so they have to end before it
            // does.
            for (const unsigned id : m_subscriptions) {
                g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
            }
        }
    }

    void show(WebKitWebView* view, WebKitNotification* notification, const NotificationSettings& settings) {
        // Without a bus the notification is dropped; connect() has already reported why.
        if (!connect()) {
            return;
        }
        auto entry = std::make_shared<Entry>();
        // The callbacks below come later, so the entry holds its own references to the view and
        // the notification they use.
        entry->view = GObjectPtr<WebKitWebView>::ref(view);
        entry->notification = GObjectPtr<WebKitNotification>::ref(notification);
        entry->center = this;
        // The handler gets the entry as a bare pointer. That holds because the entry's destructor
        // disconnects it before the notification is let go.
        entry->closed_signal = g_signal_connect(notification, "closed",
                                                G_CALLBACK(&NotificationCenter::on_page_closed), entry.get());
        m_pending.push_back(entry);

        GVariantBuilder actions;
        // Actions go as pairs of key and label. The key "default" stands for a click on the
        // notification itself, and on_action waits for exactly that key.
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(settings.desktop_entry.c_str()));
        const char* title = webkit_notification_get_title(notification);
        const char* body = webkit_notification_get_body(notification);
        // The 0 asks for a new notification instead of replacing one, and -1 leaves the display
        // time to the service. A null title or body becomes an empty string, since a GVariant
        // string can't be null. Building the arguments consumes both builders, so they need no
        // clearing.
        g_dbus_connection_call(
            m_bus.get(), k_bus_name, k_bus_path, k_bus_interface, "Notify",
            g_variant_new("(susssasa{sv}i)", settings.app_name.c_str(), 0U, settings.desktop_entry.c_str(),
                          title != nullptr ? title : "", body != nullptr ? body : "", &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &NotificationCenter::on_notified,
            new std::shared_ptr<Entry>(entry));
    }

    // The view is going: its notifications are withdrawn.
    void forget_view(WebKitWebView* view) {
        // The ids are gathered first because drop() erases from m_shown, which would invalidate
        // the iterator of a loop still running over it.
        std::vector<std::uint32_t> ids;
        for (const auto& [id, entry] : m_shown) {
            if (entry->view.get() == view) {
                ids.push_back(id);
            }
        }
        for (const auto id : ids) {
            withdraw(id);
            drop(id);
        }
        for (auto& entry : m_pending) {
            if (entry->view.get() == view) {
                entry->withdrawn = true;
            }
        }
    }

private:
    struct Entry {
        GObjectPtr<WebKitWebView> view;
        GObjectPtr<WebKitNotification> notification;
        NotificationCenter* center = nullptr;
        unsigned long closed_signal = 0;
        std::uint32_t id = 0;    // the service's, once it answered
        bool withdrawn = false;  // the page closed it before the service answered
        ~Entry() {
            if (closed_signal != 0 && notification) {
                g_signal_handler_disconnect(notification.get(), closed_signal);
            }
        }
    };

    NotificationCenter() = default;

    // Connects on first use and remembers the outcome. After a failure m_failed makes later calls
    // return false at once, so a desktop without a session bus costs one attempt and one message
    // per center, not one per notification.
    bool connect() {
        if (m_bus) {
            return true;
        }
        if (m_failed) {
            return false;
        }
        GError* error = nullptr;
        m_bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!m_bus) {
            m_failed = true;
            std::fprintf(stderr, "notifications not shown: no session bus: %s\n",
                         error != nullptr ? error->message : "unknown error");
            std::fflush(stderr);
            g_clear_error(&error);
            return false;
        }
        // Both subscriptions are in place before show() sends its first Notify, so no click or
        // close can come too early to be heard.
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
            m_bus.get(), k_bus_name, k_bus_interface, "ActionInvoked", k_bus_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &NotificationCenter::on_action, this, nullptr));
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
            m_bus.get(), k_bus_name, k_bus_interface, "NotificationClosed", k_bus_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &NotificationCenter::on_service_closed, this, nullptr));
        return true;
    }

    // Sent without a callback: the reply is ignored, including an error for an id that the service
    // no longer knows.
    void withdraw(std::uint32_t id) {
        g_dbus_connection_call(m_bus.get(), k_bus_name, k_bus_path, k_bus_interface, "CloseNotification",
                               g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                               nullptr, nullptr);
    }

    void drop(std::uint32_t id) { m_shown.erase(id); }

    static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the shared_ptr that show() put on the heap for the C callback, so it is freed
        // on every way out.
        std::unique_ptr<std::shared_ptr<Entry>> held(static_cast<std::shared_ptr<Entry>*>(data));
        std::shared_ptr<Entry> entry = *held;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        NotificationCenter* self = entry->center;
        // Leaves the pending list whether the call succeeded or not. The comparison is by pointer,
        // so only this entry goes; the local copy keeps it alive from here on.
        std::erase(self->m_pending, entry);
        if (reply == nullptr) {
            std::fprintf(stderr, "notification not shown: %s\n",
                         error != nullptr ? error->message : "no reply");
            std::fflush(stderr);
            g_clear_error(&error);
            return;
        }
        g_variant_get(reply, "(u)", &entry->id);
        g_variant_unref(reply);
        // The page closed it while the call was under way. Only now is there an id to withdraw it
        // by, and it is never entered in m_shown.
        if (entry->withdrawn) {
            self->withdraw(entry->id);
            return;
        }
        self->m_shown[entry->id] = entry;
    }

    // The page called close(), or the engine closed it.
    static void on_page_closed(WebKitNotification* /*notification*/, gpointer data) {
        auto* entry = static_cast<Entry*>(data);
        NotificationCenter* self = entry->center;
        // Zero means that the service has not answered yet. The mark tells on_notified to withdraw
        // the notification once its id is known.
        if (entry->id == 0) {
            entry->withdrawn = true;
            return;
        }
        // Copied out, because the entry that holds the id may not outlive drop().
        const std::uint32_t id = entry->id;
        // When the service reported the close itself, on_service_closed has already erased the id,
        // and nothing is sent back.
        if (self->m_shown.contains(id)) {
            self->withdraw(id);
            self->drop(id);  // may free the entry
        }
    }

    static void on_action(GDBusConnection* /*bus*/, const char* /*sender*/, const char* /*path*/,
                          const char* /*interface*/, const char* /*signal*/, GVariant* parameters,
                          gpointer data) {
        auto* self = static_cast<NotificationCenter*>(data);
        std::uint32_t id = 0;
        const char* action = nullptr;
        // Unpacking a GVariant with a format that doesn't fit its type is a programming error in
        // GLib, so the sender's type is checked first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            return;
        }
        // The & borrows the string from the parameters: it is not freed here and is good only
        // during this call.
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = self->m_shown.find(id);
        // The service may announce clicks on other applications' notifications as well; their ids
        // are not in the map.
        if (found == self->m_shown.end() || std::string_view(action) != "default") {
            return;
        }
        // A copy, so the entry stays alive even if presenting the window or the click leads to a
        // close that erases it from the map.
        const std::shared_ptr<Entry> entry = found->second;
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(entry->view.get()));
        // For a widget outside any window, GTK returns the topmost ancestor, which need not be a
        // window.
        if (GTK_IS_WINDOW(toplevel)) {
            gtk_window_present(GTK_WINDOW(toplevel));
        }
        webkit_notification_clicked(entry->notification.get());
    }

    static void on_service_closed(GDBusConnection* /*bus*/, const char* /*sender*/, const char* /*path*/,
                                  const char* /*interface*/, const char* /*signal*/, GVariant* parameters,
                                  gpointer data) {
        auto* self = static_cast<NotificationCenter*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            return;
        }
        std::uint32_t id = 0;
        // Unpacked only because the format demands it: expiry, dismissal and other reasons are
        // treated alike.
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        auto found = self->m_shown.find(id);
        if (found == self->m_shown.end()) {
            return;
        }
        // Forgotten first: the page hears of it through "closed", which must not withdraw it again.
        const std::shared_ptr<Entry> entry = found->second;
        self->drop(id);
        webkit_notification_close(entry->notification.get());
    }

    GObjectPtr<GDBusConnection> m_bus;
    bool m_failed = false;
    std::vector<unsigned> m_subscriptions;
    std::map<std::uint32_t, std::shared_ptr<Entry>> m_shown;
    // Sent to the service but not answered yet; on_notified takes each entry out.
    std::vector<std::shared_ptr<Entry>> m_pending;
};

// One view's state, stored as data on the view and passed to its signal handlers. Holding the
// shared center here is what keeps the center alive.
struct ViewNotifications {
    NotificationSettings settings;
    std::shared_ptr<NotificationCenter> center = NotificationCenter::shared();
    PageBudget budget{k_notifications_per_load, "notifications"};
    WebKitWebView* view = nullptr;  // not owned: this goes with the view

    ~ViewNotifications() { center->forget_view(view); }
};

// A page of the service that the view is about to show gets its grant before its scripts run.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ViewNotifications*>(data);
    // The budget starts over at the commit, not at the start of a load. A load that begins but
    // never replaces the page thus gives that page no fresh allowance.
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->budget.reset();
    }
    // Both events come before the new page runs. Redirects count too, since they can lead to
    // another origin than the one the load began with.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || page_standing(uri, self->settings.service_origin) != PageStanding::service) {
        return;
    }
    // The grant names the page's own origin, which may be a subdomain and so differ from the
    // configured service origin.
    if (auto origin = web_origin_of(uri)) {
        GrantedOrigins::of(webkit_web_view_get_context(view)).grant(origin_text(*origin));
    }
}

gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
    auto* self = static_cast<ViewNotifications*>(data);
    // Past the budget the notification is dropped, yet still reported as handled, so the engine
    // doesn't show it either.
    if (self->budget.take()) {
        self->center->show(view, notification, self->settings);
    }
    return TRUE;  // ours: the engine's own way of showing it is not used
}

// The engine names no origin in the request: it is judged by the page the view shows. The
// engine itself refuses, before it gets here, a request made without a user action and one
// from a frame of another origin than the top document's; a frame of the same origin shares
// the page's standing. Granted origins also ask when the user clicks: they get their grant.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    // FALSE leaves other kinds of request, such as one for the camera, to the remaining handlers.
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        return FALSE;
    }
    const auto* self = static_cast<ViewNotifications*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && page_standing(uri, self->settings.service_origin) == PageStanding::service) {
        webkit_permission_request_allow(request);
    } else {
        // Refused without asking the user. A view with no address yet ends here too.
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

}  // namespace

void attach_notifications(platform::WebView& view, NotificationSettings settings) {
    auto* self = new ViewNotifications{.settings = std::move(settings), .view = view.get()};
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-notifications", self,
                           [](gpointer data) { delete static_cast<ViewNotifications*>(data); });
    GrantedOrigins& granted = GrantedOrigins::of(webkit_web_view_get_context(view.get()));
    // The argument has been moved from by now, so the origin is read through the stored settings.
    if (auto service = web_origin_of(self->settings.service_origin)) {
        granted.grant(origin_text(*service));
    }
    // on_load_changed grants only pages of the service, so the shell's own origin is named here
    // outright.
    granted.grant("shell://localhost");
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(&on_load_changed), self);
    g_signal_connect(view.get(), "show-notification", G_CALLBACK(&on_show), self);
    g_signal_connect(view.get(), "permission-request", G_CALLBACK(&on_permission), self);
}

}  // namespace zarn::desktop
