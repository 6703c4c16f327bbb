// A stand-in for the desktop's settings portal, for tests on a private session bus.
//
//   fake_settings_portal [--read-only] <scheme>
//
// Owns org.freedesktop.portal.Desktop and serves org.freedesktop.portal.Settings at
// /org/freedesktop/portal/desktop with one setting, org.freedesktop.appearance color-scheme,
// starting at <scheme> (0, 1 or 2). --read-only serves the older interface without ReadOne.
// Prints "ready" once the name is owned. Each line on standard input is a new scheme: the
// portal stores it, emits SettingChanged and prints "changed <scheme>". Ends at end of input.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GDBus checks calls against this description before on_call runs, so a method not listed here, or
// arguments of another type, never get that far. ReadOne is declared in both modes, which is why
// on_call has to refuse it itself under --read-only.
constexpr const char* interface_xml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The state shared by main and the callbacks, which get it as user_data. It lives on main's stack,
// and the callbacks run from the main loop on the same thread, so it needs no lock.
struct Portal {
    guint32 scheme = 0;
    bool read_only = false;
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
};

bool is_color_scheme(const char* name_space, const char* key) {
    return std::strcmp(name_space, "org.freedesktop.appearance") == 0 &&
           std::strcmp(key, "color-scheme") == 0;
}

// Answers each call exactly once on each path, because returning a value or an error also gives up
// the invocation. The scheme is read at the time of the call, so an answer shows the last line
// taken from standard input.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* portal = static_cast<Portal*>(user_data);
    if (std::strcmp(method, "ReadAll") == 0) {
        GVariantBuilder inner;
        g_variant_builder_init(&inner, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&inner, "{sv}", "color-scheme", g_variant_new_uint32(portal->scheme));
        GVariantBuilder outer;
        g_variant_builder_init(&outer, G_VARIANT_TYPE("a{sa{sv}}"));
        // Adding &inner under an "a{sv}" format ends that builder and takes its contents, as
        // g_variant_new does with &outer below. Neither builder is ended or cleared by hand.
        g_variant_builder_add(&outer, "{sa{sv}}", "org.freedesktop.appearance", &inner);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &outer));
        return;
    }
    const bool read_one = std::strcmp(method, "ReadOne") == 0;
    // Gives the error a service without ReadOne would give, so a client can find out that it must
    // fall back to Read.
    if (read_one && portal->read_only) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "No such method ReadOne");
        return;
    }
    const char* name_space = nullptr;
    const char* key = nullptr;
    // "&s" borrows the strings from parameters instead of copying them, so they are not freed and
    // must not be used once the invocation has been answered.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (!is_color_scheme(name_space, key)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    // The new value has a floating reference, which the variant or tuple built around it takes
    // over, so nothing is unreferenced here. With scheme 1, ReadOne answers (<uint32 1>,) and Read
    // answers (<<uint32 1>>,).
    GVariant* value = g_variant_new_uint32(portal->scheme);
    // Read answers with the value wrapped in one more variant, as the first version did.
    if (!read_one) {
        value = g_variant_new_variant(value);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Does not look at the property's name, since version is the only one declared. Version 1 goes
// with the interface without ReadOne, 2 with the one that has it.
GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                          gpointer user_data) {
    return g_variant_new_uint32(static_cast<Portal*>(user_data)->read_only ? 1 : 2);
}

const GDBusInterfaceVTable vtable{on_call, on_get_property, nullptr, {}};

void on_name_acquired(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    // Standard output is fully buffered when it is a pipe, so without the flush a test waiting for
    // "ready" would wait until the process ends.
    std::fflush(stdout);
}

// Runs when the name is already taken or is lost later. It quits the loop, so main must have
// created the loop before it asks for the name.
void on_name_lost(GDBusConnection*, const char*, gpointer user_data) {
    std::fprintf(stderr, "fake portal: could not own the portal's name\n");
    g_main_loop_quit(static_cast<Portal*>(user_data)->loop);
}

// Handles one line per call. Returning G_SOURCE_REMOVE drops the watch once input has ended, and
// G_SOURCE_CONTINUE keeps it for the next line.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer user_data) {
    auto* portal = static_cast<Portal*>(user_data);
    gchar* line = nullptr;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(portal->loop);
        return G_SOURCE_REMOVE;
    }
    if (line != nullptr) {
        // strtoul stops at the line break, so "2\n" gives 2; a line that does not start with a
        // number gives 0.
        portal->scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
        g_free(line);
        g_dbus_connection_emit_signal(portal->bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(portal->scheme)),
                                      nullptr);
        // Waits until the signal has been written out to the bus before "changed" is printed, so a
        // test that reads that line knows the signal is already on its way.
        g_dbus_connection_flush_sync(portal->bus, nullptr, nullptr);
        std::printf("changed %u\n", portal->scheme);
        std::fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Portal portal;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--read-only") == 0) {
        portal.read_only = true;
        ++arg;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: fake_settings_portal [--read-only] <scheme>\n");
        return 2;
    }
    portal.scheme = static_cast<guint32>(std::strtoul(argv[arg], nullptr, 10));

    GError* error = nullptr;
    portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (portal.bus == nullptr) {
        std::fprintf(stderr, "fake portal: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the interface already served.
    g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                      &vtable, &portal, nullptr, nullptr);
    portal.loop = g_main_loop_new(nullptr, FALSE);
    const guint owner = g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop",
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                                     on_name_lost, &portal, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    // G_IO_HUP wakes on_input when the writer closes its end without sending more; the read then
    // reports end of input and the loop quits.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &portal);
    g_main_loop_run(portal.loop);
    g_bus_unown_name(owner);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(portal.loop);
    g_object_unref(portal.bus);
    return 0;
}
