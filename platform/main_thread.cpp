/*
 * Queues callables for GLib's default main context and remembers which thread counts as the main
 * one.
 */
#include "platform/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/contained.hpp"

namespace zarn::platform {
namespace {

// Matches no running thread until mark_main_thread stores an id, so on_main_thread is false
// everywhere before that.
std::atomic<std::thread::id> g_main_thread_id{};

using Task = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
    contained("a main-thread task", [data] { (*static_cast<Task*>(data))(); });
    return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
    delete static_cast<Task*>(data);
}

}  // namespace

void mark_main_thread() noexcept {
    g_main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() noexcept {
    return g_main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::move_only_function<void()> fn) {
    // Default priority runs tasks ahead of idle work; destroy_task frees the callable after its
    // single run, or if the source is destroyed unrun.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), destroy_task);
}

}  // namespace zarn::platform
