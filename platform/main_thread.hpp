#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace zarn::platform {

/// Records the calling thread as the GUI thread. Called once by the application before
/// the event loop starts.
void mark_main_thread() noexcept;

/// True on the thread that runs GTK and the event loop.
[[nodiscard]] bool on_main_thread() noexcept;

/// Runs `fn` on the main thread from the GLib main loop (an idle source of default
/// priority). Safe from any thread. The callable is destroyed on the main thread after it
/// ran, or with the main context if the loop never runs it.
void post_to_main(std::move_only_function<void()> fn);

/// From a pool thread: runs `fn` on the main thread and waits for its result.
/// Must not be called on the main thread (the main thread never waits for the pool).
template <class Fn>
[[nodiscard]] auto run_on_main_and_wait(Fn&& fn) -> std::invoke_result_t<Fn&> {
    using R = std::invoke_result_t<Fn&>;
    std::promise<R> promise;
    auto future = promise.get_future();
    post_to_main([&promise, &fn]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

}  // namespace zarn::platform
