/*
 * Hands out a static table of three embedded PNG icons with their scales, smallest first; the span
 * stays valid for the whole run.
 */
#include "desktop/offline_icons.hpp"

#include <array>

#include "embedded/offline_icon_128_png.hpp"
#include "embedded/offline_icon_256_png.hpp"
#include "embedded/offline_icon_64_png.hpp"

namespace zarn::desktop {

std::span<const ScaledIcon> offline_page_icons() noexcept {
    static const std::array<ScaledIcon, 3> icons{{
        {1, embedded::offline_icon_64_png::bytes},
        {2, embedded::offline_icon_128_png::bytes},
        {4, embedded::offline_icon_256_png::bytes},
    }};
    return icons;
}

}  // namespace zarn::desktop
