/*
 * Sends RFC 3339 texts through zarn::parse_rfc3339 and zarn::format_rfc3339. An accepted row goes
 * from text to value, is written back and compared, is converted to Unix seconds, and is then
 * parsed again to the same value. A refused row is judged by its error message. A separate test
 * hands the formatter a value that no parser has checked.
 */
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/row_name.hpp"
#include "tests/support/unix_seconds.hpp"

namespace {

struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::string expected;  // the written-back form when ok, else a part of the error text
    // Whole seconds with the offset taken out: 21:25:57+02:00 and 14:55:57-04:30 are both
    // 19:25:57Z, hence the same 1592853957. Refused rows leave it at 0 and it is not read for
    // them.
    std::int64_t unix = 0;
};

class Rfc3339 : public testing::TestWithParam<Case> {};

TEST_P(Rfc3339, ParsesAndWritesBack) {
    const Case& c = GetParam();
    const auto parsed = zarn::parse_rfc3339(c.input);
    if (!c.ok) {
        ASSERT_FALSE(parsed.has_value()) << c.input;
        EXPECT_NE(parsed.error().message.find(c.expected), std::string::npos) << parsed.error().message;
        // The message must also quote the input; for the empty row that means a bare pair of
        // quotes.
        EXPECT_NE(parsed.error().message.find("\"" + c.input + "\""), std::string::npos);
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    const auto written = zarn::format_rfc3339(*parsed);
    ASSERT_TRUE(written.has_value());
    // Compared with expected, not with the input, because writing normalises: "t" becomes "T",
    // ".500" becomes ".5" and "-00:00" becomes "Z".
    EXPECT_EQ(*written, c.expected);
    EXPECT_EQ(zarn::test::unix_seconds(*parsed), c.unix);
    // What was written back reads back as the same value.
    const auto again = zarn::parse_rfc3339(*written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed);
}

// The leap second keeps its :60 in the text but counts as 1483228800, the same number as
// 2017-01-01T00:00:00Z.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339,
    testing::Values(
        Case{"utc", "2020-06-22T19:25:57Z", true, "2020-06-22T19:25:57Z", 1592853957},
        Case{"lower_case_t_and_z", "2020-06-22t19:25:57z", true, "2020-06-22T19:25:57Z", 1592853957},
        Case{"space_for_t", "2020-06-22 19:25:57Z", true, "2020-06-22T19:25:57Z", 1592853957},
        Case{"east_offset", "2020-06-22T21:25:57+02:00", true, "2020-06-22T21:25:57+02:00", 1592853957},
        Case{"west_offset_half_hour", "2020-06-22T14:55:57-04:30", true, "2020-06-22T14:55:57-04:30",
             1592853957},
        Case{"fraction_written_short", "2020-06-22T19:25:57.500Z", true, "2020-06-22T19:25:57.5Z",
             1592853957},
        Case{"beyond_nanoseconds_truncated", "2020-06-22T19:25:57.1234567891Z", true,
             "2020-06-22T19:25:57.123456789Z", 1592853957},
        Case{"minus_zero_offset", "2020-06-22T19:25:57-00:00", true, "2020-06-22T19:25:57Z", 1592853957},
        Case{"leap_day", "2024-02-29T00:00:00Z", true, "2024-02-29T00:00:00Z", 1709164800},
        Case{"before_the_epoch", "1969-12-31T23:59:59Z", true, "1969-12-31T23:59:59Z", -1},
        Case{"leap_second", "2016-12-31T23:59:60Z", true, "2016-12-31T23:59:60Z", 1483228800},
        Case{"no_leap_day", "2023-02-29T00:00:00Z", false, "day out of range"},
        Case{"month_13", "2020-13-01T00:00:00Z", false, "month out of range"},
        Case{"date_only", "2020-06-22", false, "expected \"T\""},
        Case{"one_digit_month", "2020-6-22T19:25:57Z", false, "expected a full date"},
        Case{"hour_24", "2020-06-22T24:00:00Z", false, "time out of range"},
        Case{"no_seconds", "2020-06-22T19:25Z", false, "expected a time HH:MM:SS"},
        Case{"no_offset", "2020-06-22T19:25:57", false, "expected a time offset"},
        Case{"offset_without_colon", "2020-06-22T19:25:57+0200", false, "expected a time offset HH:MM"},
        Case{"dot_without_digits", "2020-06-22T19:25:57.Z", false, "expected digits after"},
        Case{"trailing_space", "2020-06-22T19:25:57Z ", false, "unexpected text"},
        Case{"empty", "", false, "expected a full date"}),
    zarn::test::NameField{});

TEST(Rfc3339Format, RefusesFieldsOutOfRange) {
    zarn::DateTime t;
    // Set by hand, so the formatter has to do its own range check instead of printing a month 13.
    t.month = 13;
    const auto written = zarn::format_rfc3339(t);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "Failed to format date");
}

}  // namespace
