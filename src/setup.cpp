#include "src/setup.hpp"

#include <future>
#include <utility>

#include "base/panic.hpp"
#include "base/url.hpp"
#include "config/build_settings.hpp"
#include "config/main_window.hpp"
#include "platform/application.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/first_load.hpp"
#include "platform/task_pool.hpp"
#include "src/link_policy.hpp"
#include "update/shell/startup_check.hpp"

namespace zarn::shell {

platform::WindowOptions main_window_options(const bridge::AppHandle& app, std::string app_url) {
    platform::WindowOptions options;
    options.label = std::string(config::k_main_window_label);
    options.title = app.config().product_name;
    options.url = std::move(app_url);
    options.inner_size = k_main_inner_size;
    options.min_inner_size = k_main_min_inner_size;
    options.icon_rgba = app.config().window_icon_rgba;
    options.icon_width = config::BuildConfig::window_icon_width;
    options.navigation_policy = [app](std::string_view url) {
        return apply_link_policy(
            url, config::build_settings().service_host,
            [](std::string_view target) { return platform::open_with_desktop(target); },
            config::build_settings().sign_in_hosts);
    };
    return options;
}

Result<void> setup(bridge::AppHandle& app) {
    // The check starts now and makes its first request once the dashboard has loaded (at the
    // latest after k_update_check_wait_limit): loading the HTTP client with its TLS stack, and
    // the request, then do not compete with the engine's own start for the processor.
    // A window that goes before its first load drops the promise, which releases the wait too.
    std::promise<void> dashboard_loaded;
    platform::TaskPool::shared().post([handle = app, loaded = dashboard_loaded.get_future()] {
        static_cast<void>(loaded.wait_for(k_update_check_wait_limit));
        update::check_for_update(handle);
    });

    const std::string app_url(config::build_settings().app_url);
    if (auto parsed = parse_absolute_url(app_url); !parsed) {
        panic("APP_URL is a valid URL: " + parsed.error().message);
    }
    // The window is owned by the application; only a failure to make it matters here.
    platform::Window* window = ZARN_TRY(app.platform().create_window(main_window_options(app, app_url)));
    platform::on_first_load_finished(
        window->web_view(), [loaded = std::move(dashboard_loaded)]() mutable { loaded.set_value(); });
    return {};
}

}  // namespace zarn::shell
