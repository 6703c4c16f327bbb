#pragma once

#include "platform/geometry.hpp"

namespace zarn::platform {

/// What happened to a window. Delivered to every service on the main thread.
enum class WindowEventKind {
    close_requested,  ///< the user asked to close the window; it is destroyed right after
    moved,            ///< the outer position changed; `position` holds the new one
    resized,          ///< the inner size changed; `size` holds the new one
};

/// A window event. Only the field that belongs to `kind` is meaningful.
struct WindowEvent {
    WindowEventKind kind = WindowEventKind::close_requested;
    PhysicalPosition position;  ///< for `moved`: the new outer position (physical pixels)
    PhysicalSize size;          ///< for `resized`: the new inner size (physical pixels)

    [[nodiscard]] static WindowEvent close_requested() { return {}; }
    [[nodiscard]] static WindowEvent moved(PhysicalPosition to) {
        WindowEvent event;
        event.kind = WindowEventKind::moved;
        event.position = to;
        return event;
    }
    [[nodiscard]] static WindowEvent resized(PhysicalSize to) {
        WindowEvent event;
        event.kind = WindowEventKind::resized;
        event.size = to;
        return event;
    }
};

}  // namespace zarn::platform
