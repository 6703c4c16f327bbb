/*
 * Answers requests for the shell's content scheme out of the configured assets.
 * `install_content_scheme` registers a handler that passes the request's URI to `serve_content`,
 * which looks up the path only after the host has matched. An unparsable URI, a foreign host and
 * an unknown asset all end in a plain-text 404.
 */
#include "src/shell_scheme.hpp"

#include "base/url.hpp"
#include "platform/application.hpp"

namespace zarn::shell {
namespace {

platform::UriSchemeResponse not_found(std::string_view what) {
    platform::UriSchemeResponse response;
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found: " + std::string(what);
    return response;
}

}  // namespace

platform::UriSchemeResponse serve_content(const config::BuildConfig& config, std::string_view uri) {
    auto parsed = parse_absolute_url(uri);
    if (!parsed || parsed->host != k_content_host) {
        return not_found(uri);
    }
    std::string path = std::move(parsed->path);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    auto asset = config::serve_asset(config, path);
    if (!asset) {
        return not_found(path);
    }
    platform::UriSchemeResponse response;
    response.content_type = std::move(asset->content_type);
    response.body = std::move(asset->body);
    return response;
}

Result<void> install_content_scheme(bridge::AppHandle& app) {
    // The handler captures `app` by value, since it runs for requests that arrive after this
    // function has returned.
    app.platform().register_uri_scheme(
        std::string(k_content_scheme),
        [app](const platform::UriSchemeRequest& request) {
            request.finish(serve_content(app.config(), request.uri()));
        },
        platform::SchemeSecurity::secure, platform::SchemeCors::disabled);
    return {};
}

}  // namespace zarn::shell
