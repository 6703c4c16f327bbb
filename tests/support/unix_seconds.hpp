#pragma once

// The instant a parsed date-time names, worked out with the standard calendar, so that tests
// can check each field landed where it belongs.

#include <chrono>
#include <cstdint>

#include "base/rfc3339.hpp"

namespace zarn::test {

/// Seconds since 1970-01-01T00:00:00Z (a leap second counts as the next second).
[[nodiscard]] inline std::int64_t unix_seconds(const DateTime& time) {
    const std::chrono::sys_days day = std::chrono::year(time.year) /
                                      std::chrono::month(static_cast<unsigned>(time.month)) /
                                      std::chrono::day(static_cast<unsigned>(time.day));
    return std::int64_t{day.time_since_epoch().count()} * 86400 + std::int64_t{time.hour} * 3600 +
           std::int64_t{time.minute} * 60 + time.second - std::int64_t{time.offset_minutes} * 60;
}

}  // namespace zarn::test
