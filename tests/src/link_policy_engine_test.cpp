// The link policy on the real web view: the window's navigation hook runs `apply_link_policy`
// for the service host "localhost" with an opener that records what it is handed. Every host
// is served by one loopback server, which the engine reaches as its HTTP proxy, so subdomains
// of localhost and foreign hosts load without any name resolution.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "src/link_policy.hpp"
#include "tests/support/engine_loop.hpp"

namespace {

using zarn::test::pump_until;

// Every page is titled with the host and path it was served for.
void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    GUri* uri = soup_server_message_get_uri(message);
    const std::string where = std::string(g_uri_get_host(uri)) + path;
    std::string body = "<!doctype html><meta charset=utf-8><title>" + where + "</title>";
    if (std::string(path) == "/blank-frame") {
        body += "<iframe id=f src='about:blank?frame'></iframe>";
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
}

struct Shell {
    std::unique_ptr<zarn::platform::Application> app;
    zarn::platform::Window* window = nullptr;
    SoupServer* server = nullptr;
    int port = 0;
    std::vector<std::string> opened;
    std::vector<std::string> refused;  ///< navigations the policy cancelled
    bool loaded = false;
};

Shell* g_shell = nullptr;

class LinkPolicyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char dir[] = "/tmp/zarn-link-policy-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        auto* shell = new Shell;
        auto app =
            zarn::platform::Application::create({"link-policy-test", "0.2.6", "example.zarn.linktest"});
        ASSERT_TRUE(app.has_value()) << app.error().message;
        shell->app = std::move(*app);

        shell->server = soup_server_new(nullptr, nullptr);
        GError* error = nullptr;
        ASSERT_TRUE(soup_server_listen_local(shell->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
        soup_server_add_handler(shell->server, nullptr, serve, nullptr, nullptr);
        GSList* uris = soup_server_get_uris(shell->server);
        ASSERT_NE(uris, nullptr);
        shell->port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

        auto context = shell->app->web_context();
        ASSERT_TRUE(context.has_value()) << context.error().message;
        const std::string proxy = "http://127.0.0.1:" + std::to_string(shell->port);
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(*context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
            settings);
        webkit_network_proxy_settings_free(settings);

        zarn::platform::WindowOptions options;
        options.label = "main";
        options.title = "link policy";
        options.url = "about:blank";
        options.navigation_policy = [shell](std::string_view url) {
            const auto decision =
                zarn::shell::apply_link_policy(url, "localhost", [shell](std::string_view target) {
                    shell->opened.emplace_back(target);
                    return zarn::Result<void>{};
                });
            if (decision == zarn::platform::NavigationDecision::deny) {
                shell->refused.emplace_back(url);
            }
            return decision;
        };
        auto window = shell->app->create_window(std::move(options));
        ASSERT_TRUE(window.has_value()) << window.error().message;
        shell->window = *window;
        zarn::test::mark_load_finished(shell->window->web_view().get(), &shell->loaded);
        g_shell = shell;
        pump_until([shell] { return shell->loaded; });
    }
};

const auto* const k_env = ::testing::AddGlobalTestEnvironment(new LinkPolicyEnvironment);

std::string url_of(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(g_shell->port) + path;
}

std::string run_js(const std::string& body) {
    std::string text = zarn::test::run_page_function(g_shell->window->web_view().get(), body);
    EXPECT_NE(text, "timeout") << body;
    return text;
}

// Starts at a page of the service host, then lets the page itself navigate to `target`.
void navigate_from_the_page(const std::string& target) {
    g_shell->loaded = false;
    g_shell->window->web_view().load_uri(url_of("localhost", "/start"));
    ASSERT_TRUE(pump_until([] { return g_shell->loaded; }));
    g_shell->opened.clear();
    g_shell->refused.clear();
    g_shell->loaded = false;
    run_js("location.href = " + std::string("'") + target + "'; return 1;");
}

struct StayRow {
    const char* name;
    const char* host;
};

// A page of the service host moving to the host itself or to a subdomain at any depth loads
// there, in the window; nothing goes to the desktop.
TEST(LinkPolicyEngine, ServiceHostAndSubdomainsStayInTheWindow) {
    const StayRow rows[] = {{"the host", "localhost"},
                            {"a subdomain", "app.localhost"},
                            {"a two-level subdomain", "a.b.localhost"}};
    for (const auto& row : rows) {
        navigate_from_the_page(url_of(row.host, "/next"));
        ASSERT_TRUE(pump_until([] { return g_shell->loaded; })) << row.name;
        EXPECT_EQ(run_js("return document.title;"), "\"" + std::string(row.host) + "/next\"") << row.name;
        EXPECT_EQ(g_shell->opened, std::vector<std::string>{}) << row.name;
        EXPECT_EQ(g_shell->refused, std::vector<std::string>{}) << row.name;
    }
}

struct HandOverRow {
    const char* name;
    std::string target;
    std::vector<std::string> opened;
};

// Targets off the service host stay out of the window: a mailto link and a foreign host go to
// the desktop; the blank page of the about scheme, a URL without a host, is refused and handed
// to nobody (the desktop has nothing to show for it).
TEST(LinkPolicyEngine, OtherTargetsStayOutOfTheWindow) {
    const HandOverRow rows[] = {
        {"mailto", "mailto:someone@example.com?subject=Hi", {"mailto:someone@example.com?subject=Hi"}},
        {"a foreign host", url_of("foreign.example", "/page"), {url_of("foreign.example", "/page")}},
        {"a host ending in the service host's letters",
         url_of("notlocalhost", "/x"),
         {url_of("notlocalhost", "/x")}},
        {"about:blank", "about:blank", {}},
    };
    for (const auto& row : rows) {
        navigate_from_the_page(row.target);
        // The hand-over, or for a refused target a moment in which nothing happens.
        pump_until([&] { return !row.opened.empty() && g_shell->opened.size() == row.opened.size(); },
                   row.opened.empty() ? std::chrono::milliseconds(1000) : zarn::test::k_engine_wait);
        EXPECT_EQ(g_shell->opened, row.opened) << row.name;
        EXPECT_EQ(g_shell->refused, std::vector<std::string>{row.target}) << row.name;
        EXPECT_EQ(run_js("return [location.href, document.title];"),
                  "[\"" + url_of("localhost", "/start") + "\",\"localhost/start\"]")
            << row.name;
    }
}

// A frame whose source is the blank page of the about scheme is put to the policy too, which
// cancels it and hands it to nobody. The engine shows the frame's blank document all the same
// (it commits about: documents in frames without waiting for the answer); such a document has
// its parent's origin and loads nothing, and the page around it stays.
TEST(LinkPolicyEngine, BlankFrameIsRefusedAndHandedToNobody) {
    g_shell->opened.clear();
    g_shell->refused.clear();
    g_shell->loaded = false;
    g_shell->window->web_view().load_uri(url_of("localhost", "/blank-frame"));
    ASSERT_TRUE(pump_until([] { return g_shell->loaded; }));
    EXPECT_EQ(g_shell->refused, std::vector<std::string>{"about:blank?frame"});
    EXPECT_EQ(g_shell->opened, std::vector<std::string>{});
    EXPECT_EQ(run_js("return [location.href, document.title];"),
              "[\"" + url_of("localhost", "/blank-frame") + "\",\"localhost/blank-frame\"]");
}

}  // namespace
