#pragma once

// Ends GLib's idle worker-pool threads before a test process exits.
//
// GIO runs blocking work (name resolution, proxy look-ups, glib-networking's TLS handshakes)
// in GTask's shared thread pool, whose idle threads wait up to 15 s for more work and so are
// still alive at exit. Those threads have touched the thread-local storage of libraries loaded
// with dlopen (glib-networking's TLS module brings in GnuTLS and p11-kit). GCC 12's LeakSanitizer records
// such dynamic TLS blocks by a heuristic on the block's address that glibc 2.36's blocks can satisfy by
// chance; it then reads a made-up range for that thread and its tracer crashes while scanning it ("Tracer
// caught signal 11"). A thread that has exited is neither recorded nor scanned, so a test
// binary whose requests go through GIO ends these threads and waits for them to be gone.

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace zarn::test {

/// The number of this process' threads that are GLib pool workers ("pool" or "pool-<name>";
/// the pool's spawner thread, which never ends, is not counted).
inline int glib_pool_thread_count() {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("pool") && name != "pool-spawner") {
            ++count;
        }
    }
    return count;
}

/// Lets no idle pool thread wait for more work and waits, up to `limit`, until every pool
/// thread has ended. False when some are still running then (a GTask still busy).
inline bool end_glib_pool_threads(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Left at 0: the process is about to exit. (g_thread_pool_stop_unused_threads restores
    // the old limit at once, and a thread that wakes after that goes back to waiting.)
    g_thread_pool_set_max_unused_threads(0);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (glib_pool_thread_count() > 0) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zarn::test
