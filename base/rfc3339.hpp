#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn {

/// An RFC 3339 date-time as written: calendar fields in the local time of `offset_minutes`.
struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;  ///< 0..60; 60 is a leap second
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  ///< UTC offset, -1439..1439; "Z" is 0

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

/// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (RFC 3339 section 5.6). "t", "z"
/// and a space for "T" are accepted (section 5.6, note). Days are checked against the month
/// and leap years; fractions beyond nanoseconds are cut. Errors name the text and the fault.
[[nodiscard]] Result<DateTime> parse_rfc3339(std::string_view text);

/// Writes the date-time back in RFC 3339 form with its own offset ("Z" for zero), the
/// fraction with its trailing zeros removed and left out when zero. Fails with
/// "Failed to format date" for fields out of range.
[[nodiscard]] Result<std::string> format_rfc3339(const DateTime& time);

}  // namespace zarn
