#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/http_fields.hpp"

namespace zarn::update {

using Header = HeaderField;

/// Everything that shapes an update request: the same for the feed check and the download.
struct ClientSettings {
    std::vector<Header> headers;
    std::optional<std::chrono::milliseconds> timeout;  ///< limits each whole request
    std::optional<std::string> proxy;                  ///< all traffic through this proxy
    bool no_proxy = false;                             ///< no proxy at all, not even from the environment
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    std::string user_agent;
};

/// The final response's status line and headers, known before the first body byte.
struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;  ///< names as sent, values without surrounding white space

    /// The first value of the header `name` (ASCII case-insensitive), if any.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

/// What the head handler wants done with the body.
enum class BodyUse {
    read,  ///< deliver it to the body handler
    skip,  ///< end the transfer here; the request still answers with the head
};

/// Called once with the head before any body bytes (or at the end for an empty body); an
/// error stops the transfer and is what the request returns.
using HeadHandler = std::function<Result<BodyUse>(const ResponseHead&)>;
/// Called for each piece of the body as it arrives; an error stops the transfer likewise.
using BodyHandler = std::function<Result<void>(std::span<const std::uint8_t>)>;

/// Sends one GET on a libsoup session made for this request, blocking the calling thread (a
/// pool thread; never the main thread). Certificates are checked against the TLS backend's
/// default database, the store the engine's pages are checked against, unless
/// `trust_only_authorities` named another. Without a proxy URL or the no-proxy switch, the
/// desktop's proxy settings apply (GIO's default resolver: GNOME's settings, else the
/// environment). Redirects are followed here, not by the library (at most 10): from an http
/// URL to http and https, from an https URL to https only, so a redirect to plain http fails
/// the request. The time-out limits the whole request, body included. A request that fails
/// (connection, TLS, time-out, reading) gives "request to URL failed: " and libsoup's or
/// GIO's text. Whatever a handler throws ends the transfer with an error.
[[nodiscard]] Result<ResponseHead> http_get(const std::string& url, const ClientSettings& settings,
                                            const HeadHandler& on_head, const BodyHandler& on_body);

/// Checks a proxy URL the way the client is built: "scheme://host[:port]" with a scheme of
/// http, https, socks4, socks4a, socks5 or socks5h (GIO's SOCKS5 already lets the proxy
/// resolve host names, which is what socks5h asks for).
[[nodiscard]] Result<void> check_proxy_url(std::string_view proxy);

/// From now on, certificates are checked against the CA certificates in the PEM file
/// `ca_file` alone, in place of the system's store. For tests and benchmarks that run a
/// server with a throw-away CA; the shell itself never calls it.
[[nodiscard]] Result<void> trust_only_authorities(const std::string& ca_file);

/// Sets `name: value`, replacing a header of the same name (ASCII case-insensitive).
/// Fails for a name that is not an HTTP token or a value holding control characters.
[[nodiscard]] Result<void> set_header(std::vector<Header>& headers, std::string_view name,
                                      std::string_view value);

/// True when `headers` holds `name` (ASCII case-insensitive).
[[nodiscard]] bool has_header(const std::vector<Header>& headers, std::string_view name);

/// The announced body length: the Content-Length value when it is visible ASCII and reads as
/// a non-negative decimal integer with at most one leading "+"; otherwise none.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

/// A cap on how many body bytes a request keeps, with the name of what the body is for the
/// error text ("update feed", "update package").
struct BodyLimit {
    std::uint64_t max_bytes = 0;
    std::string_view what;
};

/// Fails when `size` bytes (announced or received so far) are more than `limit` allows, with
/// "The <what> is larger than the limit of <max> bytes."
[[nodiscard]] Result<void> check_body_size(const BodyLimit& limit, std::uint64_t size);

/// The standard reason phrase of an HTTP status ("Not Found" for 404), or empty.
[[nodiscard]] std::string_view reason_phrase(long status);

}  // namespace zarn::update
