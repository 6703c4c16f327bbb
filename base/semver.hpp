#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn {

/// A semantic version (SemVer 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  ///< dot-separated identifiers after "-", in order
    std::vector<std::string> build;        ///< dot-separated identifiers after "+", in order

    /// The normal form: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.7".
    [[nodiscard]] std::string to_string() const;

    /// Field-by-field equality, build identifiers included.
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

/// Parses a strict SemVer 2.0.0 text: no leading "v", no surrounding spaces, no leading
/// zeros in numbers or numeric pre-release identifiers, no empty identifiers, and numbers
/// that fit 64 bits. Errors name the text and what is wrong with it.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

/// SemVer 2.0.0 precedence: build identifiers are ignored, so 1.0.0+a and 1.0.0+b are equivalent.
[[nodiscard]] std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

/// Precedence, then, when that is equal, the build identifiers: an absent build part ranks
/// lowest (1.2.3 < 1.2.3+1), identifiers are compared one by one (numeric ones by value and
/// below alphanumeric ones, alphanumeric ones by ASCII order), and a shorter list that is a
/// prefix of a longer one ranks lower. Two versions compare equal only when every field is equal.
[[nodiscard]] std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

}  // namespace zarn
