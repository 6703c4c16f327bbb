/*
 * Performs HTTP GET requests through the libcurl table from curl_library and streams each response
 * to two handlers; the rest are helpers for headers, proxies, sizes and status texts. While
 * easy_perform runs, on_header_line collects the headers in a Transfer, and on_body_data delivers
 * the head before the first body bytes. A handler's error is kept in the Transfer and the callback
 * returns 0, which makes libcurl give up, so http_get looks at the Transfer before it trusts
 * libcurl's code. prepare_tls_environment sets the certificate variables that http_get reads on
 * each request, so it has to run first.
 */
#include "update/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "update/curl_library.hpp"

namespace zarn::update {
namespace {

constexpr std::string_view k_system_cert_file = "/etc/ssl/certs/ca-certificates.crt";
constexpr std::string_view k_system_cert_dir = "/etc/ssl/certs";

// Line ends are cut only at the back, where libcurl's header lines carry them: ` text/html\r\n`
// becomes `text/html`. The result is a view into the input and lives no longer than it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The state of one http_get call, which lives on that call's stack and reaches the C callbacks as
// their user pointer. The handlers are borrowed, so they must outlive easy_perform and the head
// delivery after it.
struct Transfer {
    const CurlLibrary* curl = nullptr;
    CURL* easy = nullptr;
    const HeadHandler* on_head = nullptr;
    const BodyHandler* on_body = nullptr;
    ResponseHead head;
    bool head_delivered = false;
    bool body_skipped = false;     // the head handler wanted no body
    std::optional<Error> stopped;  // the handler's error that ended the transfer

    // Delivers the head once; false when the transfer is to stop here.
    bool deliver_head() {
        // Set before the handler runs, so a handler that fails or skips the body is not called a
        // second time by http_get after the transfer.
        head_delivered = true;
        curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        auto use = contained([&] { return (*on_head)(head); });
        if (!use) {
            stopped = std::move(use.error());
            return false;
        }
        // Skipping is a success, yet it returns false like an error does; callers tell the two
        // apart by `stopped`, which stays empty here.
        body_skipped = *use == BodyUse::skip;
        return !body_skipped;
    }

    // Runs a handler. The handlers keep the body in memory, sized by what the server announces;
    // running out of memory (or anything else they throw) must end this transfer with an
    // error, not unwind through libcurl's C frames.
    template <class Fn>
    static auto contained(Fn&& fn) -> decltype(fn()) {
        // std::bad_alloc derives from std::exception and must be caught first to get its own
        // message. A Result that the handler returns, error or not, passes through unchanged.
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
};

// libcurl passes one whole header line per call, without a terminating zero, so its length comes
// from the two counts. Returning anything but that length would abort the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): its headers count.
        transfer.head.headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        transfer.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.head_delivered && !transfer.deliver_head()) {
        // A short count makes libcurl end the transfer with a write error; http_get returns the
        // handler's error, or the head when the body was skipped, in its place.
        return 0;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), size * count);
    if (auto ok = Transfer::contained([&] { return (*transfer.on_body)(bytes); }); !ok) {
        transfer.stopped = std::move(ok.error());
        return 0;
    }
    return size * count;
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    return find_header(headers, name);
}

// Blocks until the transfer ends, with both handlers called on this thread. A status such as 404
// is no error here: it comes back in the head for the caller to judge. On failure `on_body` may
// already have received part of the body, which the caller must then discard.
Result<ResponseHead> http_get(const std::string& url, const ClientSettings& settings,
                              const HeadHandler& on_head, const BodyHandler& on_body) {
    const CurlLibrary* curl = ZARN_TRY(curl_library());
    const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl->easy_init(), curl->easy_cleanup);
    if (!easy) {
        return fail("cannot create an HTTP client");
    }
    CURL* h = easy.get();
    Transfer transfer;
    transfer.curl = curl;
    transfer.easy = h;
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // libcurl does not copy this list, so it has to stay alive until easy_perform has returned.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(nullptr, curl->slist_free_all);
    for (const auto& [name, value] : settings.headers) {
        // "Name;" sends a header with an empty value; "Name:" alone would remove it.
        std::string line = name;
        if (value.empty()) {
            line += ';';
        } else {
            line.append(": ").append(value);
        }
        // On failure append returns null and leaves the old list intact, still owned by
        // `header_list`, so the early return frees it.
        curl_slist* appended = curl->slist_append(header_list.get(), line.c_str());
        if (appended == nullptr) {
            return fail("cannot allocate request headers");
        }
        (void)header_list.release();
        // Once the list has an entry, append returns the same head again. Ownership is given up
        // before this line because reset alone would free the very list it is about to hold.
        header_list.reset(appended);
    }

    curl->easy_setopt(h, CURLOPT_URL, url.c_str());
    curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for time-outs, which would affect the whole process when
    // requests run on other threads.
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // libcurl may be built with other schemes, such as file or ftp; those are refused here.
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https request stays on https: a redirect must not take it (or the package it
    // fetches) to a plain http address.
    const bool secure =
        url.size() >= 8 && equal_ignoring_ascii_case(std::string_view(url).substr(0, 8), "https://");
    // A plain http request may be redirected to either scheme, so moving up to https still works.
    curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails the request, which ends redirect loops.
    curl->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl->easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl->easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    // Large reads keep a loopback or LAN download from being bound by per-call overhead.
    curl->easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (settings.timeout) {
        // libcurl reads 0 as "no limit", but a time-out of zero allows no time at all: it becomes
        // the shortest limit libcurl knows.
        const auto milliseconds =
            std::clamp<std::chrono::milliseconds::rep>(settings.timeout->count(), 1, LONG_MAX);
        // The limit covers the whole transfer, body and redirects included, not just the
        // connection. Clamping to LONG_MAX first means the cast cannot change the value.
        curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
    }
    // `no_proxy` wins when both settings are present. With neither, libcurl picks a proxy from the
    // environment.
    if (settings.no_proxy) {
        curl->easy_setopt(h, CURLOPT_PROXY, "");  // "" turns off the environment's proxies too
    } else if (settings.proxy) {
        curl->easy_setopt(h, CURLOPT_PROXY, settings.proxy->c_str());
        // Overrides the environment's list of hosts that bypass the proxy, so the configured proxy
        // is used for every host.
        curl->easy_setopt(h, CURLOPT_NOPROXY, "");
    }
    // The two checks are independent: accepting an invalid certificate still leaves the host name
    // compared, and the other way round. For the host name, 2 is the value that turns the
    // comparison on.
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings.accept_invalid_certs ? 0L : 1L);
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings.accept_invalid_hostnames ? 0L : 2L);
    // libcurl itself does not read these variables, so they are handed over here. An empty one
    // counts as unset and leaves libcurl's built-in location in place.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        curl->easy_setopt(h, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        curl->easy_setopt(h, CURLOPT_CAPATH, dir);
    }

    const CURLcode code = curl->easy_perform(h);
    // This comes before any look at `code`, since an error from a handler shows up there only as a
    // general write error.
    if (transfer.stopped) {
        return std::unexpected(std::move(*transfer.stopped));
    }
    // The write error that a skipped body causes is the expected end, so the head is returned as a
    // success.
    if (transfer.body_skipped) {
        return std::move(transfer.head);
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure) {
        // The refused redirect's own headers are the last ones read.
        if (const auto target = transfer.head.header("Location");
            target && target->size() >= 5 && equal_ignoring_ascii_case(target->substr(0, 5), "http:")) {
            return fail(fmt::format("request to {} failed: it was redirected to {}, which is not https", url,
                                    *target));
        }
    }
    // The error buffer holds the details of this transfer and is preferred; it stays empty when
    // libcurl wrote none, and then the general text for the code is used.
    if (code != CURLE_OK) {
        const std::string_view detail =
            error_buffer[0] != '\0' ? std::string_view(error_buffer) : curl->easy_strerror(code);
        return fail(fmt::format("request to {} failed: {}", url, detail));
    }
    // A response without body bytes, such as a 204, never reaches on_body_data, so its head is
    // delivered here. When the handler asks to skip, false comes back without an error and the
    // head is returned as usual.
    if (!transfer.head_delivered && !transfer.deliver_head() && transfer.stopped) {
        return std::unexpected(std::move(*transfer.stopped));
    }
    return std::move(transfer.head);
}

// The limit itself is allowed: with max_bytes 100, a size of 100 passes and 101 fails.
Result<void> check_body_size(const BodyLimit& limit, std::uint64_t size) {
    if (size > limit.max_bytes) {
        return fail(fmt::format("The {} is larger than the limit of {} bytes.", limit.what, limit.max_bytes));
    }
    return {};
}

Result<void> check_proxy_url(std::string_view proxy) {
    // Proxy schemes (socks5h, ...) are not URL schemes libcurl fetches; they are judged below.
    const auto reading = ZARN_TRY(read_url(proxy, true));
    // ZARN_TRY has already passed on failures of the library itself; an error inside the reading
    // means that the proxy text is at fault.
    if (reading.error) {
        return fail(fmt::format("invalid proxy URL `{}`: {}", proxy, *reading.error));
    }
    if (!reading.scheme) {
        return fail(fmt::format("invalid proxy URL `{}`: no scheme", proxy));
    }
    const std::string& scheme_text = *reading.scheme;
    static constexpr std::string_view k_schemes[] = {"http",    "https",  "socks4",
                                                     "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(k_schemes), std::end(k_schemes), scheme_text) == std::end(k_schemes)) {
        return fail(fmt::format("invalid proxy URL `{}`: unsupported scheme `{}`", proxy, scheme_text));
    }
    return {};
}

// Replaces every header whose name matches in any letter case and puts the new one last. Both
// checks come before the first change, so a refused header leaves the list as it was. `name` and
// `value` must not point into `headers`, because the erase runs before they are copied.
Result<void> set_header(std::vector<Header>& headers, std::string_view name, std::string_view value) {
    if (!is_token(name)) {
        return fail(fmt::format("invalid HTTP header name `{}`", name));
    }
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
        // unsigned they pass, so UTF-8 text is accepted. Refusing CR and LF keeps a value from
        // starting another header line.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return fail(fmt::format("invalid HTTP header value for `{}`", name));
        }
    }
    std::erase_if(headers, [&](const Header& h) { return equal_ignoring_ascii_case(h.first, name); });
    headers.emplace_back(std::string(name), std::string(value));
    return {};
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return equal_ignoring_ascii_case(h.first, name); });
}

// Accepts decimal digits after at most one `+`, and gives nullopt for anything else: `+42` is 42,
// while `+`, `-1` and `12, 12` are refused, as is a number above 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) {
        return std::nullopt;
    }
    if (value.front() == '+') {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen. After 1844674407370955161, a digit 5 gives the
        // bound 1844674407370955161 and is accepted as the 64-bit maximum; a digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (total > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        total = total * 10 + digit;
    }
    return total;
}

// Derives the text from the number and not from the response, since HTTP/2 and later send no
// phrase. The views point to string literals, so they stay valid.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            // A number without an entry, such as 306 or 599, gives an empty view, so a message
            // built from it has to make sense without the phrase.
            return "";
    }
}

// The final 0 tells setenv to keep an existing value, even an empty one, which http_get then
// ignores. It must run before threads start because setenv may not run alongside the getenv calls
// in http_get.
void prepare_tls_environment() {
    // Only when absent: a user's or a test's own store wins. Done once, before threads.
    ::setenv("SSL_CERT_FILE", std::string(k_system_cert_file).c_str(), 0);
    ::setenv("SSL_CERT_DIR", std::string(k_system_cert_dir).c_str(), 0);
}

}  // namespace zarn::update
