#include "update/curl_library.hpp"

#include <dlfcn.h>

#include <memory>
#include <string>

namespace zarn::update {
namespace {

// libcurl's soname has been 4 since 2006; its ABI promise is kept under that name.
constexpr const char* k_soname = "libcurl.so.4";

// Points `slot` at the library's function `name`; false when it has none.
template <class Function>
bool bind(void* library, const char* name, Function*& slot) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        return false;
    }
    // POSIX guarantees that a function's address from dlsym converts to a function pointer.
    slot = reinterpret_cast<Function*>(symbol);
    return true;
}

Result<const CurlLibrary*> load() {
    // Local: nothing else in the process resolves symbols against libcurl's dependencies.
    void* library = ::dlopen(k_soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return fail(std::string("the HTTP client library could not be loaded: ") +
                    (why != nullptr ? why : k_soname));
    }
    static CurlLibrary curl{};
    const bool complete =
        bind(library, "curl_global_init", curl.global_init) &&
        bind(library, "curl_easy_init", curl.easy_init) &&
        bind(library, "curl_easy_setopt", curl.easy_setopt) &&
        bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
        bind(library, "curl_easy_perform", curl.easy_perform) &&
        bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
        bind(library, "curl_easy_strerror", curl.easy_strerror) &&
        bind(library, "curl_slist_append", curl.slist_append) &&
        bind(library, "curl_slist_free_all", curl.slist_free_all) && bind(library, "curl_url", curl.url) &&
        bind(library, "curl_url_cleanup", curl.url_cleanup) && bind(library, "curl_url_set", curl.url_set) &&
        bind(library, "curl_url_get", curl.url_get) &&
        bind(library, "curl_url_strerror", curl.url_strerror) && bind(library, "curl_free", curl.free);
    if (!complete) {
        return fail(std::string("the HTTP client library ") + k_soname +
                    " lacks a function the updater needs");
    }
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return fail(std::string("the HTTP client library could not start (code ") + std::to_string(code) +
                    ")");
    }
    return &curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    // A function-local static is initialised once, by the first caller, while the others wait.
    static const Result<const CurlLibrary*> loaded = load();
    return loaded;
}

Result<UrlReading> read_url(std::string_view text, bool any_scheme) {
    const CurlLibrary* curl = ZARN_TRY(curl_library());
    CURLU* parsed = curl->url();
    if (parsed == nullptr) {
        return fail("cannot allocate a URL");
    }
    const std::unique_ptr<CURLU, void (*)(CURLU*)> owner(parsed, curl->url_cleanup);
    const std::string copy(text);
    UrlReading reading;
    if (const CURLUcode code =
            curl->url_set(parsed, CURLUPART_URL, copy.c_str(), any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
        code != CURLUE_OK) {
        reading.error = curl->url_strerror(code);
        return reading;
    }
    char* scheme = nullptr;
    if (curl->url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
        reading.scheme = scheme;
    }
    curl->free(scheme);
    return reading;
}

}  // namespace zarn::update
