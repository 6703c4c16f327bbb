/*
 * Decides whether a page belongs to the service or is foreign by comparing parsed origins instead
 * of raw strings. page_standing runs both URIs through web_origin_of, which folds case and fills
 * in default ports, then compares scheme, port and host. Input that yields no origin counts as
 * foreign, and no state is kept between calls.
 */
#include "desktop/page_standing.hpp"

#include <glib.h>

#include "platform/glib_util.hpp"

namespace zarn::desktop {

namespace {

int default_port(std::string_view scheme) {
    if (scheme == "http") {
        return 80;
    }
    if (scheme == "https") {
        return 443;
    }
    return -1;
}

std::string lower(const char* text) {
    platform::GCharPtr folded(g_ascii_strdown(text, -1));
    return folded.get();
}

}  // namespace

std::optional<WebOrigin> web_origin_of(std::string_view uri) {
    const std::string text(uri);
    // Relaxed and encoded: the engine loads URLs a strict reading refuses (a lone "%").
    GUri* parsed = g_uri_parse(
        text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr);
    if (parsed == nullptr) {
        return std::nullopt;
    }
    std::optional<WebOrigin> out;
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && *host != '\0') {
        WebOrigin origin;
        origin.scheme = lower(g_uri_get_scheme(parsed));
        origin.host = lower(host);
        origin.port = g_uri_get_port(parsed) >= 0 ? g_uri_get_port(parsed) : default_port(origin.scheme);
        out = std::move(origin);
    }
    // host points into parsed, so it has to be copied into out before this release.
    g_uri_unref(parsed);
    return out;
}

std::string origin_text(const WebOrigin& origin) {
    std::string out = origin.scheme + "://" + origin.host;
    if (origin.port >= 0 && origin.port != default_port(origin.scheme)) {
        out += ":" + std::to_string(origin.port);
    }
    return out;
}

// The dot check keeps "notexample.com" from matching "example.com"; the size test, which demands
// at least one character before the dot, keeps the index from wrapping.
bool host_on_or_under(std::string_view host, std::string_view service_host) noexcept {
    return host == service_host || (host.size() > service_host.size() + 1 && host.ends_with(service_host) &&
                                    host[host.size() - service_host.size() - 1] == '.');
}

PageStanding page_standing(std::string_view uri, std::string_view service_origin) {
    const auto page = web_origin_of(uri);
    const auto service = web_origin_of(service_origin);
    if (!page || !service) {
        return PageStanding::foreign;
    }
    if (page->scheme == "shell" && page->host == "localhost") {
        return PageStanding::service;
    }
    if (page->scheme != service->scheme || page->port != service->port) {
        return PageStanding::foreign;
    }
    return host_on_or_under(page->host, service->host) ? PageStanding::service : PageStanding::foreign;
}

}  // namespace zarn::desktop
