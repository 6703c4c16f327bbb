#pragma once

// Reading a custom-scheme request whole, for tests and benchmarks: the product never needs
// it, since the bridge parses the body while it reads.

#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http_fields.hpp"
#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/uri_scheme.hpp"

namespace zarn::test {

/// The whole body of a custom-scheme request, read straight into one buffer that grows
/// geometrically; empty when the request has none. Main thread.
inline Result<std::string> read_request_body(WebKitURISchemeRequest* request) {
    auto stream = platform::GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    std::string out;
    if (!stream) {
        return out;
    }
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            out.resize(std::max<std::size_t>(out.size() * 2, 4096));
        }
        GError* raw = nullptr;
        const gssize got =
            g_input_stream_read(stream.get(), out.data() + used, out.size() - used, nullptr, &raw);
        if (got < 0) {
            platform::GErrorPtr error(raw);
            return fail(platform::error_message(error.get(), "could not read the request body"));
        }
        if (got == 0) {
            out.resize(used);
            return out;
        }
        used += static_cast<std::size_t>(got);
    }
}

/// The first value of the request's header `name` (ASCII case-insensitive), if any.
inline std::optional<std::string> request_header(const platform::UriSchemeRequest& request,
                                                 std::string_view name) {
    const auto headers = request.headers();
    const auto value = find_header(headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace zarn::test
