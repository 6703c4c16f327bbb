/*
 * Copies a finished download from its temporary file to its target, and counts the saves under
 * way. SaveInFlight raises the count when constructed and lowers it when destroyed, and
 * wait_for_all blocks until it is zero. A mutex guards the count, so saves may begin and end on
 * different threads.
 */
#include "desktop/download_save.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <span>

#include "base/atomic_file.hpp"
#include "platform/glib_util.hpp"

namespace zarn::desktop {

using platform::error_message;
using platform::GErrorPtr;

Result<void> save_download(const std::string& temporary, const std::string& target,
                           const std::function<void()>& release_partial) {
    GError* raw = nullptr;
    GMappedFile* mapped = g_mapped_file_new(temporary.c_str(), FALSE, &raw);
    if (mapped == nullptr) {
        GErrorPtr error(raw);
        return fail(error_message(error.get()));
    }
    release_partial();
    const auto* data = reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(mapped));
    // An empty file maps to a null pointer, which becomes an empty span, so an empty target is
    // still written.
    const std::span<const std::uint8_t> bytes(data, data == nullptr ? 0 : g_mapped_file_get_length(mapped));
    // The result is kept until the mapping is released, because ZARN_TRY may return early on
    // failure.
    auto written = write_file_atomic(target, bytes);
    g_mapped_file_unref(mapped);
    static_cast<void>(ZARN_TRY(std::move(written)));
    return {};
}

bool is_special_file(const std::string& target) {
    // A target that cannot be examined, such as one that does not exist yet, counts as not
    // special.
    GStatBuf info{};
    return g_stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

SavesInFlight& SavesInFlight::shared() {
    // Never destroyed: a pool worker may still end a save as the process ends.
    static auto* saves = new SavesInFlight();
    return *saves;
}

void SavesInFlight::begin() {
    const std::lock_guard lock(m_mutex);
    ++m_count;
}

void SavesInFlight::end() {
    {
        const std::lock_guard lock(m_mutex);
        --m_count;
    }
    m_done.notify_all();
}

void SavesInFlight::wait_for_all() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_count == 0; });
}

}  // namespace zarn::desktop
