// The offline page and the context menu in the real engine: a WebKit web view in a GTK window
// (CTest gives it Xvfb), pages from a loopback HTTP server, a network monitor of the test's own
// so that the network can come back on cue, and a real right-click sent with xdotool.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/context_menu.hpp"
#include "desktop/offline_page.hpp"
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "tests/support/engine_loop.hpp"

namespace {

using namespace std::chrono_literals;

// --- a network monitor whose availability the test sets ------------------------------------------

struct FakeMonitor {
    GObject parent;
    gboolean available;
};
struct FakeMonitorClass {
    GObjectClass parent_class;
};

enum { PROP_0, PROP_AVAILABLE, PROP_METERED, PROP_CONNECTIVITY };

void fake_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* self = reinterpret_cast<FakeMonitor*>(object);
    switch (id) {
        case PROP_AVAILABLE:
            g_value_set_boolean(value, self->available);
            break;
        case PROP_METERED:
            g_value_set_boolean(value, FALSE);
            break;
        case PROP_CONNECTIVITY:
            g_value_set_enum(value,
                             self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void fake_monitor_class_init(gpointer klass, gpointer /*data*/) {
    auto* object_class = static_cast<GObjectClass*>(klass);
    object_class->get_property = fake_monitor_get_property;
    g_object_class_override_property(object_class, PROP_AVAILABLE, "network-available");
    g_object_class_override_property(object_class, PROP_METERED, "network-metered");
    g_object_class_override_property(object_class, PROP_CONNECTIVITY, "connectivity");
}

void fake_monitor_init(GTypeInstance* instance, gpointer /*klass*/) {
    reinterpret_cast<FakeMonitor*>(instance)->available = TRUE;
}

void fake_monitor_iface_init(gpointer /*iface*/, gpointer /*data*/) {}

gboolean fake_monitor_initable_init(GInitable* /*initable*/, GCancellable* /*cancellable*/,
                                    GError** /*error*/) {
    return TRUE;
}

void fake_monitor_initable_iface_init(gpointer iface, gpointer /*data*/) {
    static_cast<GInitableIface*>(iface)->init = fake_monitor_initable_init;
}

// Registered by hand: GLib's type macros cast in the C way.
GType fake_monitor_get_type() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(FakeMonitorClass);
        info.class_init = fake_monitor_class_init;
        info.instance_size = sizeof(FakeMonitor);
        info.instance_init = fake_monitor_init;
        const GType registered =
            g_type_register_static(G_TYPE_OBJECT, "ZarnTestFakeMonitor", &info, GTypeFlags{});
        // A network monitor is initable first.
        GInterfaceInfo initable{};
        initable.interface_init = fake_monitor_initable_iface_init;
        g_type_add_interface_static(registered, G_TYPE_INITABLE, &initable);
        GInterfaceInfo monitor{};
        monitor.interface_init = fake_monitor_iface_init;
        g_type_add_interface_static(registered, G_TYPE_NETWORK_MONITOR, &monitor);
        return registered;
    }();
    return type;
}

void set_network(FakeMonitor* monitor, bool available) {
    monitor->available = available ? TRUE : FALSE;
    g_signal_emit_by_name(monitor, "network-changed", monitor->available);
}

// --- the engine ------------------------------------------------------------------------------------

using zarn::test::pump_until;

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

struct Engine {
    std::unique_ptr<zarn::platform::Application> app;
    FakeMonitor* monitor = nullptr;
    zarn::platform::WebView* view = nullptr;
    SoupServer* server = nullptr;
    int port = 0;
    int requests = 0;  // page loads (GET)
    int probes = 0;    // the offline page's background checks (HEAD)
    int loads_started = 0;
    std::vector<std::string> opened;  // what "Open Link in Browser" handed over
};

Engine* g_engine = nullptr;

const char* const k_dashboard = "<!DOCTYPE html><title>Dashboard</title><h1>Dashboard</h1>";

void serve(SoupServer* /*server*/, SoupServerMessage* message, const char* path, GHashTable* /*query*/,
           gpointer /*data*/) {
    if (std::string(soup_server_message_get_method(message)) == "HEAD") {
        ++g_engine->probes;
    } else {
        ++g_engine->requests;
    }
    const std::string body =
        std::string(path) == "/links"
            ? "<!DOCTYPE html><title>Links</title><body style='margin:0'>"
              "<a id='web' href='https://example.org/x?y=1' style='display:block;"
              "height:100px'>web</a>"
              "<a id='js' href='javascript:void(0)' style='display:block;height:100px'>js</a>"
              "</body>"
            : k_dashboard;
    // No connection outlives a request, so a stopped server refuses the very next load, and
    // nothing is cached, so every load reaches the server.
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_append(headers, "Connection", "close");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
}

// Listens on the test's port (a free one the first time); false when the port is taken.
bool listen(Engine& engine) {
    GError* error = nullptr;
    if (!soup_server_listen_local(engine.server, static_cast<guint>(engine.port),
                                  SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        g_error_free(error);
        return false;
    }
    GSList* uris = soup_server_get_uris(engine.server);
    engine.port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return true;
}

std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(g_engine->port) + path;
}

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char dir[] = "/tmp/zarn-polish-engine-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        auto* engine = new Engine;
        g_engine = engine;
        auto app =
            zarn::platform::Application::create({"polish-engine-test", "0.2.6", "example.zarn.polishtest"});
        ASSERT_TRUE(app.has_value()) << app.error().message;
        engine->app = std::move(*app);
        engine->monitor = static_cast<FakeMonitor*>(g_object_new(fake_monitor_get_type(), nullptr));
        engine->server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(engine->server, nullptr, serve, nullptr, nullptr);
        ASSERT_TRUE(listen(*engine));

        engine->app->on_web_view_created([engine](zarn::platform::WebView& view) {
            // A 2 x 2 icon, opaque red.
            static const std::uint8_t icon[16] = {255, 0, 0, 255, 255, 0, 0, 255,
                                                  255, 0, 0, 255, 255, 0, 0, 255};
            zarn::desktop::attach_offline_page(view, "Zarn", G_NETWORK_MONITOR(engine->monitor),
                                               zarn::desktop::SquareIcon{icon, 2});
            zarn::desktop::attach_context_menu(
                view,
                [](std::string_view uri) { return uri.starts_with("https:") || uri.starts_with("http:"); },
                [engine](std::string_view uri) { engine->opened.emplace_back(uri); });
        });
        zarn::platform::WindowOptions options;
        options.label = "main";
        options.title = "polish test";
        options.inner_size = {600, 500};
        options.url = url("/dashboard");
        auto window = engine->app->create_window(std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error().message;
        engine->view = &(*window)->web_view();
        g_signal_connect(engine->view->get(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_STARTED) {
                                 ++static_cast<Engine*>(data)->loads_started;
                             }
                         }),
                         engine);
        // Against the right edge of the screen, away from the top-left corner where other
        // engine tests' windows sit on a shared display without a window manager, so the
        // right-clicks below land on this window.
        GdkRectangle screen{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
        gtk_window_move((*window)->gtk_window(), screen.x + screen.width - 610, screen.y + 10);
        ASSERT_TRUE(pump_until([] { return title() == "Dashboard"; }));
    }

    static std::string title() {
        const char* text = webkit_web_view_get_title(g_engine->view->get());
        return text != nullptr ? text : "";
    }
};

const auto* const k_env = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string title() {
    return EngineEnvironment::title();
}

// Runs `body` as an async function in the page; its result as JSON text.
std::string run_js(const std::string& body) {
    std::string text = zarn::test::run_page_function(g_engine->view->get(), body);
    EXPECT_NE(text, "timeout") << body;
    return text;
}

std::string reason() {
    return run_js("return document.querySelector('#reason')?.textContent ?? null");
}

// Takes the server off the network: connections are refused from now on.
void stop_server() {
    soup_server_disconnect(g_engine->server);
}

TEST(OfflinePageEngine, RetriesWhenTheNetworkComesBack) {
    stop_server();
    g_engine->view->load_uri(url("/dashboard"));
    ASSERT_TRUE(pump_until([] { return title() == "Zarn"; })) << title();
    EXPECT_EQ(reason(), "\"The server at 127.0.0.1 refused the connection.\"");
    EXPECT_EQ(g_engine->view->uri(), url("/dashboard"));

    // The network going away, or coming back while the server is still down, changes
    // nothing for the user: the page stays, or comes back after the failed retry.
    set_network(g_engine->monitor, false);
    pump_for(300ms);
    EXPECT_EQ(title(), "Zarn");
    set_network(g_engine->monitor, true);
    pump_for(500ms);
    ASSERT_TRUE(
        pump_until([] { return title() == "Zarn" && !webkit_web_view_is_loading(g_engine->view->get()); }));
    EXPECT_EQ(g_engine->view->uri(), url("/dashboard"));
    set_network(g_engine->monitor, false);

    ASSERT_TRUE(listen(*g_engine));
    const int before = g_engine->requests;
    const int probes_before = g_engine->probes;
    set_network(g_engine->monitor, true);
    ASSERT_TRUE(pump_until([] { return title() == "Dashboard"; })) << title();
    // One probe answered, then one load of the page.
    EXPECT_EQ(g_engine->probes, probes_before + 1);
    EXPECT_EQ(g_engine->requests, before + 1);
    EXPECT_EQ(g_engine->view->uri(), url("/dashboard"));

    // Once the dashboard is back, a network change does not load it again.
    set_network(g_engine->monitor, false);
    set_network(g_engine->monitor, true);
    pump_for(500ms);
    EXPECT_EQ(g_engine->requests, before + 1);
}

TEST(OfflinePageEngine, RetriesInTheBackgroundWithoutReloadingThePage) {
    stop_server();
    g_engine->view->load_uri(url("/dashboard"));
    ASSERT_TRUE(pump_until([] { return title() == "Zarn"; })) << title();
    ASSERT_TRUE(pump_until([] { return !webkit_web_view_is_loading(g_engine->view->get()); }));
    // The first retry comes after 2 s and fails: the page is not loaded again meanwhile.
    const int loads = g_engine->loads_started;
    pump_for(2500ms);
    EXPECT_EQ(g_engine->loads_started, loads);
    EXPECT_EQ(title(), "Zarn");
    // The server is back; the next retry (4 s after the failed one) finds it, with no
    // signal from the network monitor and no click.
    ASSERT_TRUE(listen(*g_engine));
    const int before = g_engine->requests;
    ASSERT_TRUE(pump_until([] { return title() == "Dashboard"; }, 6s)) << title();
    EXPECT_EQ(g_engine->requests, before + 1);
    EXPECT_EQ(g_engine->loads_started, loads + 1);
}

// The "Try again" button's colours in the page as the engine draws it, for the light and the
// dark theme: each pair at least 4.5:1.
double contrast_of_retry_button() {
    const std::string text = run_js(R"(
        const lum = (c) => {
          const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map(Number).map(v => v / 255)
            .map(v => v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const style = getComputedStyle(document.querySelector('#retry'));
        const [a, b] = [lum(style.color), lum(style.backgroundColor)].sort((x, y) => x - y);
        return (b + 0.05) / (a + 0.05);)");
    return std::strtod(text.c_str(), nullptr);
}

TEST(OfflinePageEngine, RetriesAtOnceWhenTheWindowGainsTheFocus) {
    stop_server();
    g_engine->view->load_uri(url("/dashboard"));
    ASSERT_TRUE(pump_until([] { return title() == "Zarn"; })) << title();
    // Past the first retry (2 s), so the next one is 4 s away.
    pump_for(2500ms);
    ASSERT_EQ(title(), "Zarn");
    ASSERT_TRUE(listen(*g_engine));
    GtkWidget* window = GTK_WIDGET(g_engine->view->window().gtk_window());
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.in = TRUE;
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    gtk_widget_send_focus_change(window, focus);
    gdk_event_free(focus);
    EXPECT_TRUE(pump_until([] { return title() == "Dashboard"; }, 1500ms)) << title();
}

TEST(OfflinePageEngine, ButtonReadableInBothThemesWithTheIcon) {
    stop_server();
    GtkSettings* settings = gtk_settings_get_default();
    for (const bool dark : {false, true}) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        g_engine->view->load_uri(url("/dashboard"));
        ASSERT_TRUE(pump_until([] { return title() == "Zarn"; })) << title();
        ASSERT_TRUE(pump_until([&] {
            return run_js("return matchMedia('(prefers-color-scheme: dark)').matches") ==
                   (dark ? "true" : "false");
        }));
        const double contrast = contrast_of_retry_button();
        EXPECT_GE(contrast, 4.5) << (dark ? "dark" : "light");
        // The product's icon, decoded, above the sentence.
        EXPECT_EQ(run_js("const icon = document.querySelector('#icon');"
                         "return [icon.naturalWidth, !!(icon.compareDocumentPosition("
                         "document.querySelector('#reason')) & Node.DOCUMENT_POSITION_FOLLOWING)]"),
                  "[2,true]");
        g_engine->view->load_uri("about:blank");
        ASSERT_TRUE(pump_until([] { return title().empty(); }));
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST(OfflinePageEngine, SaysSoWhenThereIsNoNetwork) {
    stop_server();
    g_engine->monitor->available = FALSE;  // no signal: the state is read at the failure
    g_engine->view->load_uri(url("/dashboard"));
    ASSERT_TRUE(pump_until([] { return title() == "Zarn"; })) << title();
    EXPECT_EQ(reason(), "\"This computer is not connected to a network, so 127.0.0.1 cannot be reached.\"");
    ASSERT_TRUE(listen(*g_engine));
    set_network(g_engine->monitor, true);
    ASSERT_TRUE(pump_until([] { return title() == "Dashboard"; })) << title();
}

// --- the context menu, opened with a real right-click ---------------------------------------------

struct SeenMenu {
    bool shown = false;
    std::vector<std::string> labels;
    std::vector<WebKitContextMenuAction> actions;
    std::vector<zarn::platform::GObjectPtr<WebKitContextMenuItem>> items;
};

gboolean record_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                     WebKitHitTestResult* /*hit*/, gpointer data) {
    auto* seen = static_cast<SeenMenu*>(data);
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        seen->items.push_back(zarn::platform::GObjectPtr<WebKitContextMenuItem>::ref(item));
        seen->actions.push_back(webkit_context_menu_item_get_stock_action(item));
        GtkAction* action = nullptr;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        action = webkit_context_menu_item_get_action(item);
        seen->labels.emplace_back(
            action != nullptr && gtk_action_get_label(action) != nullptr ? gtk_action_get_label(action) : "");
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    seen->shown = true;
    return TRUE;  // recorded; nothing is popped up
}

// Right-clicks at (x, y) inside the web view with a real pointer event.
SeenMenu right_click(int x, int y) {
    SeenMenu seen;
    WebKitWebView* view = g_engine->view->get();
    const auto signal = g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), &seen);
    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(g_engine->view->window().gtk_window()));
    const auto click = [&] {
        // Other engine tests share the display and have no window manager to stack windows:
        // raise this one and let the X server see it before the pointer goes there.
        gdk_window_raise(toplevel);
        gdk_display_sync(gdk_display_get_default());
        EXPECT_TRUE(
            pump_until([&] { return gdk_window_is_viewable(gtk_widget_get_window(GTK_WIDGET(view))); }));
        int origin_x = 0;
        int origin_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
        // No --sync: it would wait for ever when the pointer is already there.
        const std::string command = "xdotool mousemove " + std::to_string(origin_x + x) + " " +
                                    std::to_string(origin_y + y) + " sleep 0.1 click 3";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    // A click that another test's window took (mapped over this one after the raise) never
    // reaches the view: click again now and then until the menu comes or the wait ends.
    const auto deadline = std::chrono::steady_clock::now() + zarn::test::k_engine_wait;
    while (!seen.shown && std::chrono::steady_clock::now() < deadline) {
        click();
        pump_until([&] { return seen.shown; }, 15s);
    }
    EXPECT_TRUE(seen.shown);
    g_signal_handler_disconnect(view, signal);
    return seen;
}

void show_links() {
    if (title() != "Links") {
        if (soup_server_get_listeners(g_engine->server) == nullptr) {
            ASSERT_TRUE(listen(*g_engine));
        }
        g_engine->view->load_uri(url("/links"));
        ASSERT_TRUE(pump_until([] { return title() == "Links"; }));
    }
    // The right-clicks aim at the laid-out links: wait until the page has them in place.
    ASSERT_TRUE(pump_until([] {
        return run_js(
                   "await new Promise(requestAnimationFrame);"
                   "return document.elementFromPoint(50, 150)?.id ?? null") == "\"js\"";
    }));
}

TEST(ContextMenuEngine, WebLinkOffersOpenInBrowserAndCopy) {
    show_links();
    auto seen = right_click(50, 50);
    ASSERT_EQ(seen.labels.size(), 2U) << ::testing::PrintToString(seen.labels);
    EXPECT_EQ(seen.labels[0], "Open Link in Browser");
    EXPECT_EQ(seen.actions[0], WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);
    EXPECT_EQ(seen.actions[1], WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD);

    // Choosing it hands the link to the opener and leaves the page where it is.
    g_engine->opened.clear();
    GAction* action = webkit_context_menu_item_get_gaction(seen.items[0].get());
    ASSERT_NE(action, nullptr);
    g_action_activate(action, nullptr);
    ASSERT_EQ(g_engine->opened.size(), 1U);
    EXPECT_EQ(g_engine->opened[0], "https://example.org/x?y=1");
    EXPECT_EQ(title(), "Links");
}

TEST(ContextMenuEngine, LinkWithAnotherSchemeKeepsOnlyCopy) {
    show_links();
    auto seen = right_click(50, 150);
    ASSERT_EQ(seen.actions.size(), 1U) << ::testing::PrintToString(seen.labels);
    EXPECT_EQ(seen.actions[0], WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD);
}

TEST(ContextMenuEngine, BackgroundKeepsNavigationWithoutInspect) {
    show_links();
    auto seen = right_click(50, 400);
    for (auto action : seen.actions) {
        EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
        EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);
    }
    EXPECT_NE(std::find(seen.actions.begin(), seen.actions.end(), WEBKIT_CONTEXT_MENU_ACTION_RELOAD),
              seen.actions.end())
        << ::testing::PrintToString(seen.labels);

    // With developer extras on, the same spot offers Inspect Element.
    WebKitSettings* settings = webkit_web_view_get_settings(g_engine->view->get());
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    auto with_extras = right_click(50, 400);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    EXPECT_NE(std::find(with_extras.actions.begin(), with_extras.actions.end(),
                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT),
              with_extras.actions.end())
        << ::testing::PrintToString(with_extras.labels);
}

}  // namespace
