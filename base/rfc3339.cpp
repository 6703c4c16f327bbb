#include "base/rfc3339.hpp"

#include <fmt/format.h>

namespace zarn {
namespace {

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be in 1..12 because it indexes the table; both callers test it before they call.
int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : k_days[month - 1];
}

// A cursor over the text, which must outlive it. `digits` and `take` move only on success, so
// alternatives can be tried in turn at the same position.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Exactly `count` digits.
    bool digits(std::size_t count, int& value) {
        if (m_pos + count > m_text.size()) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        return true;
    }
    bool take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    [[nodiscard]] char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    [[nodiscard]] bool at_end() const { return m_pos == m_text.size(); }
    void skip() { ++m_pos; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

std::unexpected<Error> bad(std::string_view text, std::string_view reason) {
    return fail(fmt::format("invalid RFC 3339 date-time \"{}\": {}", text, reason));
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader in(text);
    DateTime t;
    if (!in.digits(4, t.year) || !in.take('-') || !in.digits(2, t.month) || !in.take('-') ||
        !in.digits(2, t.day)) {
        return bad(text, "expected a full date YYYY-MM-DD");
    }
    if (t.month < 1 || t.month > 12) {
        return bad(text, "month out of range");
    }
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
        return bad(text, "day out of range for its month");
    }
    if (!(in.take('T') || in.take('t') || in.take(' '))) {
        return bad(text, "expected \"T\" between date and time");
    }
    if (!in.digits(2, t.hour) || !in.take(':') || !in.digits(2, t.minute) || !in.take(':') ||
        !in.digits(2, t.second)) {
        return bad(text, "expected a time HH:MM:SS");
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 60) {
        return bad(text, "time out of range");
    }
    if (in.take('.')) {
        int digit_count = 0;
        std::uint32_t nanos = 0;
        while (in.peek() >= '0' && in.peek() <= '9') {
            // Digits after the ninth are counted but not stored, which also keeps `nanos` within
            // 32 bits.
            if (digit_count < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            }
            ++digit_count;
            in.skip();
        }
        if (digit_count == 0) {
            return bad(text, "expected digits after \".\"");
        }
        // Scales short fractions to nanoseconds: ".5" has one digit, so 5 is multiplied by ten
        // eight times to give 500000000.
        for (int i = digit_count; i < 9; ++i) {
            nanos *= 10;
        }
        t.nanosecond = nanos;
    }
    if (in.take('Z') || in.take('z')) {
        t.offset_minutes = 0;
    } else {
        int sign = 0;
        if (in.take('+')) {
            sign = 1;
        } else if (in.take('-')) {
            sign = -1;
        } else {
            return bad(text, "expected a time offset (\"Z\", \"+HH:MM\" or \"-HH:MM\")");
        }
        int hours = 0;
        int minutes = 0;
        if (!in.digits(2, hours) || !in.take(':') || !in.digits(2, minutes)) {
            return bad(text, "expected a time offset HH:MM");
        }
        if (hours > 23 || minutes > 59) {
            return bad(text, "time offset out of range");
        }
        // The sign covers hours and minutes together: "-05:30" becomes -330. "-00:00" becomes 0
        // and is later written as "Z".
        t.offset_minutes = sign * (hours * 60 + minutes);
    }
    if (!in.at_end()) {
        return bad(text, "unexpected text after the time offset");
    }
    return t;
}

Result<std::string> format_rfc3339(const DateTime& t) {
    if (t.year < 0 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > days_in_month(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 60 || t.nanosecond > 999'999'999 ||
        t.offset_minutes < -1439 || t.offset_minutes > 1439) {
        return fail("Failed to format date");
    }
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                                  t.minute, t.second);
    if (t.nanosecond != 0) {
        // Padding to nine digits keeps the leading zeros: 5000000 becomes "005000000", then "005".
        // The value is not zero, so the trimming stops before the string is empty.
        std::string fraction = fmt::format("{:09}", t.nanosecond);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        out += '.';
        out += fraction;
    }
    if (t.offset_minutes == 0) {
        out += 'Z';
    } else {
        // Split as a positive number, since `/` and `%` would both give negative parts for -330.
        const int magnitude = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
        out += fmt::format("{}{:02}:{:02}", t.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return out;
}

}  // namespace zarn
