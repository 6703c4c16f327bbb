// The updater's HTTP client: one libsoup session per request, used synchronously on the calling
// pool thread, with GIO's TLS backend and proxy resolver, the ones the engine's pages use.
#include "update/http.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "base/url.hpp"
#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"

namespace zarn::update {
namespace {

using platform::error_message;
using platform::GErrorPtr;
using platform::GObjectPtr;

constexpr int k_max_redirects = 10;
// libsoup's flags for HTTP URIs, as its own parser uses them.
constexpr auto k_uri_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
// Large reads keep a loopback or LAN download from being bound by per-call overhead.
constexpr std::size_t k_read_size = std::size_t{512} * 1024;

struct UriDeleter {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

struct Trust {
    std::mutex mutex;
    GObjectPtr<GTlsDatabase> database;  // null: the TLS backend's default database
};

Trust& trust() {
    static Trust instance;
    return instance;
}

GObjectPtr<GTlsDatabase> trusted_database() {
    Trust& t = trust();
    const std::lock_guard lock(t.mutex);
    return GObjectPtr<GTlsDatabase>::ref(t.database.get());
}

// Cancels `cancellable` when `limit` has passed, so a time-out bounds the whole request:
// resolving, connecting, the handshake, and every read of the body.
class Deadline {
public:
    Deadline(GCancellable* cancellable, std::optional<std::chrono::milliseconds> limit) {
        if (!limit) {
            return;
        }
        m_thread = std::thread([this, cancellable, limit = *limit] {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_for(lock, limit, [this] { return m_done; })) {
                m_expired = true;
                g_cancellable_cancel(cancellable);
            }
        });
    }
    ~Deadline() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] bool expired() const { return m_expired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_expired = false;
    std::thread m_thread;
};

// A main context of this request's own, the thread default while it runs: the session and
// its connections attach their sources there, never to the main thread's context.
class OwnContext {
public:
    OwnContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~OwnContext() {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

private:
    GMainContext* m_context;
};

// What the certificate decision needs, and what it saw for the error text.
struct CertificatePolicy {
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    SoupSession* session = nullptr;  // its database is asked for only when needed: loading the
                                     // system store costs memory a plain http request never needs
    GCancellable* cancellable = nullptr;
    GTlsCertificateFlags refused = static_cast<GTlsCertificateFlags>(0);
};

gboolean on_accept_certificate(SoupMessage* /*message*/, GTlsCertificate* peer, GTlsCertificateFlags errors,
                               gpointer user) {
    auto& policy = *static_cast<CertificatePolicy*>(user);
    policy.refused = errors;
    if (policy.accept_invalid_certs) {
        return TRUE;
    }
    GTlsDatabase* database =
        policy.accept_invalid_hostnames ? soup_session_get_tls_database(policy.session) : nullptr;
    if (database == nullptr) {
        return FALSE;
    }
    // The connection's flags may be incomplete (GIO says so), so "only the host name is wrong"
    // is not read from them: the chain is verified here against the same store, without an
    // identity, and must hold in every other respect (issuer, dates, algorithms).
    GError* raw = nullptr;
    const GTlsCertificateFlags chain =
        g_tls_database_verify_chain(database, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, policy.cancellable, &raw);
    const GErrorPtr error(raw);
    if (error) {
        return FALSE;
    }
    policy.refused = chain;
    return chain == 0 ? TRUE : FALSE;
}

std::string describe_certificate_errors(GTlsCertificateFlags flags, std::string_view host) {
    static constexpr std::array<std::pair<GTlsCertificateFlags, std::string_view>, 7> k_texts = {{
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "the certificate's issuer is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "the certificate does not match the host name {}"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "the certificate is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "the certificate has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "the certificate has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "the certificate uses an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "the certificate could not be checked"},
    }};
    std::string out;
    for (const auto& [flag, text] : k_texts) {
        if ((flags & flag) != 0) {
            out += out.empty() ? "" : "; ";
            out += fmt::format(fmt::runtime(text), host);
        }
    }
    return out;
}

void collect_header(const char* name, const char* value, gpointer user) {
    static_cast<std::vector<Header>*>(user)->emplace_back(name, value);
}

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme of an absolute http(s) URL, or an error naming what is wrong with it.
Result<std::string> http_scheme(std::string_view url) {
    auto parsed = parse_absolute_url(url);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return fail(fmt::format("unsupported scheme `{}`", parsed->scheme));
    }
    if (parsed->host.empty()) {
        return fail("the URL has no host");
    }
    return std::move(parsed->scheme);
}

// The proxy the session uses: none (direct) with the no-proxy switch, the given URL for all
// traffic, else GIO's default resolver (the desktop's settings, as for the pages).
Result<GObjectPtr<GProxyResolver>> proxy_resolver(const ClientSettings& settings) {
    if (settings.no_proxy) {
        return GObjectPtr<GProxyResolver>();
    }
    if (!settings.proxy) {
        return GObjectPtr<GProxyResolver>::ref(g_proxy_resolver_get_default());
    }
    ZARN_TRY(check_proxy_url(*settings.proxy));
    std::string uri = *settings.proxy;
    if (const auto parsed = parse_absolute_url(uri); parsed && parsed->scheme == "socks5h") {
        // GIO's SOCKS5 hands host names to the proxy, as socks5h means; it knows only "socks5".
        const std::size_t colon = uri.find(':');
        uri = "socks5" + uri.substr(colon);
    }
    return GObjectPtr<GProxyResolver>::adopt(g_simple_proxy_resolver_new(uri.c_str(), nullptr));
}

template <class Fn>
auto contained(Fn&& fn) -> decltype(fn()) {
    // The handlers keep the body in memory, sized by what the server announces: running out of
    // memory (or anything else they throw) ends this transfer with an error.
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to hold the response");
    } catch (const std::exception& error) {
        return fail(std::string("the response could not be handled: ") + error.what());
    } catch (...) {
        return fail("the response could not be handled");
    }
}

class Request {
public:
    Request(const std::string& url, const ClientSettings& settings, const HeadHandler& on_head,
            const BodyHandler& on_body)
        : m_url(url),
          m_settings(settings),
          m_on_head(on_head),
          m_on_body(on_body),
          m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

    Result<ResponseHead> run() {
        const OwnContext context;
        auto resolver = proxy_resolver(m_settings);
        if (!resolver) {
            return std::unexpected(std::move(resolver.error()));
        }
        auto session = GObjectPtr<SoupSession>::adopt(soup_session_new());
        // The caller's time-out is the whole request's; without one, libsoup's own limit on a
        // silent connection keeps a stalled server from holding the thread for ever.
        if (m_settings.timeout) {
            soup_session_set_timeout(session.get(), 0);
        }
        soup_session_set_proxy_resolver(session.get(), resolver->get());
        // Bytes exactly as sent: the package is verified as it was signed.
        soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
        if (auto database = trusted_database()) {
            soup_session_set_tls_database(session.get(), database.get());
        }
        m_policy.accept_invalid_certs = m_settings.accept_invalid_certs;
        m_policy.accept_invalid_hostnames = m_settings.accept_invalid_hostnames;
        m_policy.session = session.get();
        m_policy.cancellable = m_cancellable.get();

        const Deadline deadline(m_cancellable.get(), m_settings.timeout);
        auto result = follow(session.get());
        // Whatever is left of a body is not read: the connection goes with the session.
        g_cancellable_cancel(m_cancellable.get());
        if (!result && deadline.expired() && !m_handler_stopped) {
            return fail(fmt::format("request to {} failed: the request timed out after {} ms", m_url,
                                    m_settings.timeout->count()));
        }
        return result;
    }

private:
    Result<ResponseHead> follow(SoupSession* session) {
        std::string current = m_url;
        for (int redirects = 0;; ++redirects) {
            auto scheme = http_scheme(current);
            if (!scheme) {
                return failed(scheme.error().message);
            }
            GError* raw = nullptr;
            const UriPtr uri(g_uri_parse(current.c_str(), k_uri_flags, &raw));
            if (!uri) {
                const GErrorPtr error(raw);
                return failed(error_message(error.get()));
            }
            const auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri("GET", uri.get()));
            soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
            set_request_headers(message.get());
            g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate),
                             &m_policy);

            const auto stream = GObjectPtr<GInputStream>::adopt(
                soup_session_send(session, message.get(), m_cancellable.get(), &raw));
            if (!stream) {
                const GErrorPtr error(raw);
                return failed(send_error_text(error.get(), uri.get()));
            }
            const unsigned status = soup_message_get_status(message.get());
            const char* location =
                soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
            if (!is_redirect(status) || location == nullptr || *location == '\0') {
                return deliver(message.get(), stream.get());
            }
            // A redirect: followed here, so that the https rule is ours.
            const UriPtr target(g_uri_parse_relative(uri.get(), location, k_uri_flags, &raw));
            if (!target) {
                const GErrorPtr error(raw);
                return failed(fmt::format("it was redirected to {}, which is not a URL", location));
            }
            const platform::GCharPtr target_text(g_uri_to_string(target.get()));
            const std::string next = target_text.get();
            const auto next_scheme = http_scheme(next);
            if (*scheme == "https" && (!next_scheme || *next_scheme != "https")) {
                return failed(fmt::format("it was redirected to {}, which is not https", next));
            }
            if (!next_scheme) {
                return failed(fmt::format("it was redirected to {}: {}", next, next_scheme.error().message));
            }
            if (redirects + 1 > k_max_redirects) {
                return failed(fmt::format("more than {} redirects", k_max_redirects));
            }
            current = next;
        }
    }

    void set_request_headers(SoupMessage* message) const {
        SoupMessageHeaders* headers = soup_message_get_request_headers(message);
        for (const auto& [name, value] : m_settings.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        if (!has_header(m_settings.headers, "User-Agent")) {
            soup_message_headers_replace(headers, "User-Agent", m_settings.user_agent.c_str());
        }
    }

    std::string send_error_text(const GError* error, GUri* uri) const {
        std::string text = error_message(error);
        if (error != nullptr && error->domain == G_TLS_ERROR && m_policy.refused != 0) {
            const char* host = g_uri_get_host(uri);
            text += " (" + describe_certificate_errors(m_policy.refused, host != nullptr ? host : "") + ")";
        }
        return text;
    }

    Result<ResponseHead> deliver(SoupMessage* message, GInputStream* stream) {
        ResponseHead head;
        head.status = soup_message_get_status(message);
        soup_message_headers_foreach(soup_message_get_response_headers(message), collect_header,
                                     &head.headers);
        auto use = contained([&] { return m_on_head(head); });
        if (!use) {
            return stopped(std::move(use.error()));
        }
        if (*use == BodyUse::skip) {
            return head;
        }
        std::vector<std::uint8_t> buffer(k_read_size);
        for (;;) {
            GError* raw = nullptr;
            const gssize count =
                g_input_stream_read(stream, buffer.data(), buffer.size(), m_cancellable.get(), &raw);
            if (count < 0) {
                const GErrorPtr error(raw);
                return failed(error_message(error.get()));
            }
            if (count == 0) {
                return head;
            }
            const std::span bytes(buffer.data(), static_cast<std::size_t>(count));
            if (auto ok = contained([&] { return m_on_body(bytes); }); !ok) {
                return stopped(std::move(ok.error()));
            }
        }
    }

    Result<ResponseHead> failed(std::string_view detail) const {
        return fail(fmt::format("request to {} failed: {}", m_url, detail));
    }

    // A handler's own error is what the request returns, word for word.
    Result<ResponseHead> stopped(Error error) {
        m_handler_stopped = true;
        return std::unexpected(std::move(error));
    }

    const std::string& m_url;
    const ClientSettings& m_settings;
    const HeadHandler& m_on_head;
    const BodyHandler& m_on_body;
    GObjectPtr<GCancellable> m_cancellable;
    CertificatePolicy m_policy;
    bool m_handler_stopped = false;
};

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    return find_header(headers, name);
}

Result<ResponseHead> http_get(const std::string& url, const ClientSettings& settings,
                              const HeadHandler& on_head, const BodyHandler& on_body) {
    Request request(url, settings, on_head, on_body);
    return request.run();
}

Result<void> check_proxy_url(std::string_view proxy) {
    auto parsed = parse_absolute_url(proxy);
    if (!parsed) {
        return fail(fmt::format("invalid proxy URL `{}`: {}", proxy, parsed.error().message));
    }
    static constexpr std::string_view k_schemes[] = {"http",    "https",  "socks4",
                                                     "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(k_schemes), std::end(k_schemes), parsed->scheme) == std::end(k_schemes)) {
        return fail(fmt::format("invalid proxy URL `{}`: unsupported scheme `{}`", proxy, parsed->scheme));
    }
    if (parsed->host.empty()) {
        return fail(fmt::format("invalid proxy URL `{}`: no host", proxy));
    }
    return {};
}

Result<void> trust_only_authorities(const std::string& ca_file) {
    GError* raw = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(ca_file.c_str(), &raw);
    if (database == nullptr) {
        const GErrorPtr error(raw);
        return fail(
            fmt::format("cannot read the CA certificates in {}: {}", ca_file, error_message(error.get())));
    }
    Trust& t = trust();
    const std::lock_guard lock(t.mutex);
    t.database = GObjectPtr<GTlsDatabase>::adopt(database);
    return {};
}

}  // namespace zarn::update
