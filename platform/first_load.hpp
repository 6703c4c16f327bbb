#pragma once

#include <functional>

#include "platform/web_view.hpp"

namespace zarn::platform {

/// Main thread: runs `done` once, when the first load of `view` from now on has finished.
/// The engine finishes every load, also one that failed (the offline page follows it), so
/// `done` runs after a failure too; it never runs if the view goes first.
void on_first_load_finished(WebView& view, std::move_only_function<void()> done);

}  // namespace zarn::platform
