#pragma once

#include <functional>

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

}  // namespace zarn::platform
