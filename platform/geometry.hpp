#pragma once

#include <cstdint>

namespace zarn::platform {

/// A size in physical pixels (logical pixels times the window's scale factor).
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

/// A position in physical pixels, relative to the top-left corner of the screen.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

/// A rectangle in physical pixels (a monitor's area).
struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

}  // namespace zarn::platform
