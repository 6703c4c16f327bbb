#pragma once

// A loopback HTTP server for engine tests that listens on two ports: two origins of one host,
// for pages that embed a frame of another origin.

#include <libsoup/soup.h>

#include <optional>
#include <string>

namespace zarn::test {

struct TwoOrigins {
    SoupServer* server = nullptr;
    std::string origin;        ///< "http://127.0.0.1:<first port>"
    std::string other_origin;  ///< the same server on its second port
};

/// Starts a server on two loopback ports with `handler` for every path; nothing when it
/// cannot listen.
inline std::optional<TwoOrigins> serve_two_origins(SoupServerCallback handler) {
    TwoOrigins out;
    out.server = soup_server_new(nullptr, nullptr);
    for (int i = 0; i < 2; ++i) {
        GError* error = nullptr;
        if (!soup_server_listen_local(out.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            g_clear_error(&error);
            return std::nullopt;
        }
    }
    soup_server_add_handler(out.server, nullptr, handler, nullptr, nullptr);
    GSList* uris = soup_server_get_uris(out.server);
    if (uris == nullptr || uris->next == nullptr) {
        return std::nullopt;
    }
    const auto origin_of = [](gpointer uri) {
        return "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uri)));
    };
    out.origin = origin_of(uris->data);
    out.other_origin = origin_of(uris->next->data);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return out;
}

}  // namespace zarn::test
