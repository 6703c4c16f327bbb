#pragma once

#include <span>

#include "desktop/offline_page.hpp"

namespace zarn::desktop {

/// The product's artwork for the offline page at scales 1, 2 and 4 (64, 128 and 256 px),
/// compiled in: the 64 px one is made from the artwork at build time.
[[nodiscard]] std::span<const ScaledIcon> offline_page_icons() noexcept;

}  // namespace zarn::desktop
