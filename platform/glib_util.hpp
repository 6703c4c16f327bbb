#pragma once

#include <glib.h>

#include <memory>
#include <string>

namespace zarn::platform {

struct GFreeDeleter {
    void operator()(void* p) const noexcept { g_free(p); }
};
/// A string allocated by GLib, freed with g_free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

/// The message of a GError, or `fallback` when there is none; frees nothing.
[[nodiscard]] inline std::string error_message(const GError* error, const char* fallback = "unknown error") {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

}  // namespace zarn::platform
