/*
 * Parses, prints and orders semantic versions. `parse_semver` cuts off the build part, then the
 * pre-release part, and checks the three numbers before either identifier list, returning the
 * first error it meets. Both orderings rest on `compare_lists`, which walks two identifier lists
 * through `compare_identifier`; `compare_with_build` consults the build lists only when precedence
 * is equal.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <compare>

namespace zarn {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so callers that need a digit must rule out emptiness first.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

std::unexpected<Error> bad(std::string_view text, std::string_view reason) {
    std::string message = "invalid semantic version \"";
    message += text;
    message += "\": ";
    message += reason;
    return fail(std::move(message));
}

Result<std::uint64_t> parse_number(std::string_view whole, std::string_view part, std::string_view name) {
    if (part.empty()) {
        return bad(whole, std::string("empty ") + std::string(name) + " version number");
    }
    if (!all_digits(part)) {
        return bad(whole, std::string(name) + " version number is not a decimal number");
    }
    if (part.size() > 1 && part[0] == '0') {
        return bad(whole, std::string(name) + " version number has a leading zero");
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so
        // far, a next digit 5 reaches exactly `UINT64_MAX` and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return bad(whole, std::string(name) + " version number is too large");
        }
        value = value * 10 + digit;
    }
    return value;
}

enum class IdentifierKind { pre_release, build };

Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view part,
                                                   IdentifierKind kind) {
    const std::string_view name = kind == IdentifierKind::pre_release ? "pre-release" : "build";
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    // Each dot leads to another round, so a trailing dot, as in "rc.", yields an empty identifier
    // and fails. An empty `part`, as in "1.0.0-", fails in the first round.
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id =
            part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) {
            return bad(whole, std::string("empty ") + std::string(name) + " identifier");
        }
        if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
            return bad(whole, std::string(name) + " identifier \"" + std::string(id) +
                                  "\" holds a character other than [0-9A-Za-z-]");
        }
        // "0" passes and "01" is refused, while "01a" passes because it is not numeric.
        if (kind == IdentifierKind::pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return bad(whole,
                       "numeric pre-release identifier \"" + std::string(id) + "\" has a leading zero");
        }
        identifiers.emplace_back(id);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return identifiers;
}

// Numeric identifiers by value (leading zeros, allowed only in build identifiers, are ignored
// for the value and then break ties by length so the order stays total), numeric below
// alphanumeric, alphanumeric by ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Strips leading zeros. For all zeros `find_first_not_of` returns `npos`, which `min`
        // turns into the full length, leaving an empty value instead of a `substr` out of range.
        const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        // Without leading zeros the longer number is the larger one, so identifiers of any length
        // compare without being converted: "9" ranks below "10".
        if (const auto c = a_value.size() <=> b_value.size(); std::is_neq(c)) {
            return c;
        }
        if (const auto c = a_value.compare(b_value) <=> 0; std::is_neq(c)) {
            return c;
        }
        // Equal values can still differ in zeros: "1" ranks below "01".
        return a.size() <=> b.size();
    }
    if (a_num != b_num) {
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto c = compare_identifier(a[i], b[i]); std::is_neq(c)) {
            return c;
        }
    }
    // When one list is a prefix of the other, the shorter ranks lower, so an empty list comes
    // first.
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) {
            out += '.';
        }
        out += ids[i];
    }
    return out;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        out += '-';
        out += join(pre_release);
    }
    if (!build.empty()) {
        out += '+';
        out += join(build);
    }
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) {
        return bad(text, "empty text");
    }
    std::string_view rest = text;
    std::string_view build_part;
    bool has_build = false;
    // The build part is cut off first because it may hold hyphens: "1.0.0+a-b" has no pre-release
    // part.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        // An empty view cannot tell "1.0.0+" from "1.0.0"; the flag makes the first one fail on
        // its empty identifier.
        has_build = true;
    }
    std::string_view pre_part;
    bool has_pre = false;
    // The first hyphen separates the parts and later ones belong to the identifiers: "1.0.0-a-b"
    // has the pre-release "a-b".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    const std::size_t dot1 = rest.find('.');
    // Skips the second search when there is no first dot, since `npos + 1` would wrap to 0.
    const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot1 == std::string_view::npos || dot2 == std::string_view::npos ||
        rest.find('.', dot2 + 1) != std::string_view::npos) {
        return bad(text, "expected MAJOR.MINOR.PATCH");
    }
    SemVer version;
    auto major = ZARN_TRY(parse_number(text, rest.substr(0, dot1), "major"));
    auto minor = ZARN_TRY(parse_number(text, rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor"));
    auto patch = ZARN_TRY(parse_number(text, rest.substr(dot2 + 1), "patch"));
    version.major = major;
    version.minor = minor;
    version.patch = patch;
    if (has_pre) {
        version.pre_release = ZARN_TRY(parse_identifiers(text, pre_part, IdentifierKind::pre_release));
    }
    if (has_build) {
        version.build = ZARN_TRY(parse_identifiers(text, build_part, IdentifierKind::build));
    }
    return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (const auto c = a.major <=> b.major; std::is_neq(c)) {
        return c;
    }
    if (const auto c = a.minor <=> b.minor; std::is_neq(c)) {
        return c;
    }
    if (const auto c = a.patch <=> b.patch; std::is_neq(c)) {
        return c;
    }
    // A version with a pre-release part ranks below the same version without one.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Here both lists are empty, which compares equal, or both have identifiers.
    return compare_lists(a.pre_release, b.pre_release);
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b) {
    if (const auto c = compare_precedence(a, b); std::is_neq(c)) {
        return c;
    }
    // An empty build list ranks lowest through the length rule alone, the opposite of an absent
    // pre-release part.
    return compare_lists(a.build, b.build);
}

}  // namespace zarn
