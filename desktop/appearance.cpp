#include "desktop/appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"

namespace zarn::desktop {

using platform::GErrorPtr;
using platform::GObjectPtr;

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
// The portal answers from memory; a bus that does not answer within this is treated as
// having no portal.
constexpr int call_timeout_ms = 5000;

struct VariantDeleter {
    void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

class PortalFollower final : public AppearanceFollower {
public:
    PortalFollower() : m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings != nullptr) {
            gboolean dark = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
            m_initial_dark = dark != FALSE;
        }
        // Without a session bus address GLib would try to launch a bus of its own; a desktop
        // with a portal always has the address set, so there is nothing to follow without it.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr || *address == '\0') {
            return;
        }
        g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), &PortalFollower::on_bus, this);
    }

    ~PortalFollower() override {
        // Cancelling makes every pending callback see G_IO_ERROR_CANCELLED before it
        // touches `this`.
        g_cancellable_cancel(m_cancellable.get());
        if (m_subscription != 0 && m_bus) {
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
        }
    }

    PortalFollower(const PortalFollower&) = delete;
    PortalFollower& operator=(const PortalFollower&) = delete;

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer user_data) {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &raw);
        GErrorPtr error(raw);
        if (bus == nullptr) {
            return;  // cancelled, or no bus: keep the default
        }
        auto* self = static_cast<PortalFollower*>(user_data);
        self->m_bus = GObjectPtr<GDBusConnection>::adopt(bus);
        self->subscribe();
        self->read(Method::read_one);
    }

    enum class Method { read_one, read };

    void subscribe() {
        // Subscribed before the first read, so a change between the read's answer and the
        // subscription cannot be missed. The connection holds `this` only as long as the
        // subscription, which the destructor removes.
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalFollower::on_setting_changed, this, nullptr);
    }

    void read(Method method) {
        g_dbus_connection_call(
            m_bus.get(), portal_name, portal_path, settings_interface,
            method == Method::read_one ? "ReadOne" : "Read",
            g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, m_cancellable.get(),
            method == Method::read_one ? &PortalFollower::on_read_one : &PortalFollower::on_read, this);
    }

    static void on_read_one(GObject* source, GAsyncResult* result, gpointer user_data) {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (!reply) {
            // Portals older than version 2 of the interface only have Read.
            if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
                static_cast<PortalFollower*>(user_data)->read(Method::read);
            }
            return;
        }
        static_cast<PortalFollower*>(user_data)->apply(reply.get());
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer user_data) {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (reply) {
            static_cast<PortalFollower*>(user_data)->apply(reply.get());
        }
    }

    static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer user_data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
            return;
        }
        const char* name_space = nullptr;
        const char* key = nullptr;
        GVariant* raw_value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
        VariantPtr value(raw_value);
        if (g_strcmp0(name_space, appearance_namespace) == 0 && g_strcmp0(key, color_scheme_key) == 0) {
            static_cast<PortalFollower*>(user_data)->apply(value.get());
        }
    }

    // `value` is a reply tuple "(v)" or a bare value; both go through the same unwrapping.
    void apply(GVariant* value) {
        VariantPtr inner;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(v)"))) {
            inner.reset(g_variant_get_child_value(value, 0));
            value = inner.get();
        }
        const auto scheme = color_scheme_from_variant(value);
        GtkSettings* settings = gtk_settings_get_default();
        if (!scheme || settings == nullptr) {
            return;
        }
        const gboolean dark = prefer_dark_theme(*scheme, m_initial_dark) ? TRUE : FALSE;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    }

    GObjectPtr<GCancellable> m_cancellable;
    GObjectPtr<GDBusConnection> m_bus;
    unsigned m_subscription = 0;
    bool m_initial_dark = false;
};

}  // namespace

std::optional<ColorScheme> color_scheme_from_variant(GVariant* value) {
    VariantPtr holder;
    // Unwrap variant layers; a bounded number, since a well-formed portal uses at most two.
    for (int depth = 0; value != nullptr && depth < 4 && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT);
         ++depth) {
        holder.reset(g_variant_get_variant(value));
        value = holder.get();
    }
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        return std::nullopt;
    }
    switch (g_variant_get_uint32(value)) {
        case 0:
            return ColorScheme::no_preference;
        case 1:
            return ColorScheme::prefer_dark;
        case 2:
            return ColorScheme::prefer_light;
        default:
            return std::nullopt;
    }
}

bool prefer_dark_theme(ColorScheme scheme, bool initial) {
    switch (scheme) {
        case ColorScheme::prefer_dark:
            return true;
        case ColorScheme::prefer_light:
            return false;
        case ColorScheme::no_preference:
            break;
    }
    return initial;
}

std::unique_ptr<AppearanceFollower> follow_desktop_appearance() {
    return std::make_unique<PortalFollower>();
}

}  // namespace zarn::desktop
