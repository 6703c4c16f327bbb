#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn::update {

/// The libcurl functions the updater calls, from the library loaded at first use.
///
/// The shell checks for an update once per start, on the pool, and fetches nothing else
/// through libcurl. Linked in, libcurl and what it brings (two TLS stacks, SSH, LDAP, RTMP)
/// were loaded and relocated on the main thread before the first window, and GnuTLS ran its
/// initialisation there too; loaded here, that work happens on the thread of the first
/// request. The library stays loaded: a transfer that ends while libcurl's resolver thread
/// still runs leaves that thread running libcurl's code.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    CURLcode (*easy_perform)(CURL* easy);
    void (*easy_cleanup)(CURL* easy);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU* url);
    CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
    const char* (*url_strerror)(CURLUcode code);
    void (*free)(void* pointer);
};

/// Any thread: libcurl, loaded and globally initialised on the first call; the same table on
/// every later call. Fails, on every call, with the loader's text when libcurl is missing.
[[nodiscard]] Result<const CurlLibrary*> curl_library();

/// What libcurl's URL parser makes of a text: the parser's error text when it refuses it,
/// otherwise its scheme (when the parser gives one).
struct UrlReading {
    std::optional<std::string> error;
    std::optional<std::string> scheme;
};

/// Any thread: reads `text` with libcurl's URL parser, the one that fetches it later.
/// `any_scheme` lets schemes libcurl does not fetch parse too (proxies' socks5h, say).
/// Fails only when libcurl cannot be loaded or a URL cannot be allocated.
[[nodiscard]] Result<UrlReading> read_url(std::string_view text, bool any_scheme);

}  // namespace zarn::update
