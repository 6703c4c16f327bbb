/*
 * Checks version parsing and two orderings. The parse table pairs inputs with a normal form or
 * part of an error. The two order tables share one row type but ask different things: `Precedence`
 * rows must be ordered alike by both comparisons, while `BuildOrder` rows tie in precedence and
 * are separated only by `compare_with_build`. A last test looks at the parsed fields themselves.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>

#include "tests/support/row_name.hpp"

namespace {

struct ParseCase {
    const char* name;
    std::string input;
    bool ok;
    // Refused rows match by substring, so a row need only give the part that tells its fault from
    // others.
    std::string expected;  // normal form when ok, else a part of the error text
};

class ParseSemVer : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSemVer, AcceptsStrictFormsOnly) {
    const ParseCase& c = GetParam();
    const auto result = zarn::parse_semver(c.input);
    if (c.ok) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->to_string(), c.expected);
    } else {
        ASSERT_FALSE(result.has_value()) << c.input << " parsed as " << result->to_string();
        EXPECT_NE(result.error().message.find(c.expected), std::string::npos) << result.error().message;
        // The error must also quote the input unchanged, so stray spaces such as the one in "1.2.3
        // " stay visible.
        EXPECT_NE(result.error().message.find("\"" + c.input + "\""), std::string::npos)
            << result.error().message;
    }
}

// Leading zeros are judged by place: "01" is refused as a version number or numeric pre-release
// identifier, but "0A" passes because it is alphanumeric, and "007" passes as build text. The
// largest major accepted is 2^64 - 1; one more is reported as too large. Empty identifiers are
// refused wherever they stand, even between "-" and "+".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSemVer,
    testing::Values(
        ParseCase{"normal", "0.2.6", true, "0.2.6"},
        ParseCase{"prerelease", "1.2.3-alpha.1", true, "1.2.3-alpha.1"},
        ParseCase{"build", "1.2.3+build.007", true, "1.2.3+build.007"},
        ParseCase{"hyphens_in_prerelease_and_build", "1.0.0-x-y-z.--+a-b", true, "1.0.0-x-y-z.--+a-b"},
        ParseCase{"leading_zero_in_alphanumeric_identifier", "1.0.0-0A.is.legal", true, "1.0.0-0A.is.legal"},
        ParseCase{"largest_major", "18446744073709551615.0.0", true, "18446744073709551615.0.0"},
        ParseCase{"empty", "", false, "empty text"},
        ParseCase{"two_numbers", "1.2", false, "expected MAJOR.MINOR.PATCH"},
        ParseCase{"four_numbers", "1.2.3.4", false, "expected MAJOR.MINOR.PATCH"},
        ParseCase{"v_prefix", "v1.2.3", false, "major version number is not a decimal number"},
        ParseCase{"leading_space", " 1.2.3", false, "major version number is not a decimal number"},
        ParseCase{"trailing_space", "1.2.3 ", false, "patch version number is not a decimal number"},
        ParseCase{"leading_zero_major", "01.2.3", false, "major version number has a leading zero"},
        ParseCase{"leading_zero_minor", "1.02.3", false, "minor version number has a leading zero"},
        ParseCase{"empty_minor", "1..3", false, "empty minor version number"},
        ParseCase{"major_beyond_u64", "18446744073709551616.0.0", false, "major version number is too large"},
        ParseCase{"empty_prerelease", "1.2.3-", false, "empty pre-release identifier"},
        ParseCase{"empty_prerelease_identifier", "1.2.3-a..b", false, "empty pre-release identifier"},
        ParseCase{"leading_zero_numeric_prerelease", "1.2.3-01", false,
                  "numeric pre-release identifier \"01\" has a leading zero"},
        ParseCase{"underscore_in_prerelease", "1.2.3-a_b", false,
                  "pre-release identifier \"a_b\" holds a character"},
        ParseCase{"empty_build", "1.2.3+", false, "empty build identifier"},
        ParseCase{"plus_in_build", "1.2.3+a+b", false, "build identifier \"a+b\" holds a character"},
        ParseCase{"empty_prerelease_before_build", "1.2.3-+a", false, "empty pre-release identifier"}),
    zarn::test::NameField{});

// `lower` must sort strictly before `higher`; which comparison has to see the difference depends
// on the fixture using the row.
struct OrderCase {
    const char* lower;
    const char* higher;
};

// A fixture of its own, since GoogleTest ties a table to the fixture's name and `BuildOrder` needs
// other rows of the same type.
class Precedence : public testing::TestWithParam<OrderCase> {};

TEST_P(Precedence, OrdersBothWays) {
    const auto lower = zarn::parse_semver(GetParam().lower);
    const auto higher = zarn::parse_semver(GetParam().higher);
    // Both results are dereferenced below, so a version that fails to parse has to end the test
    // here.
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(zarn::compare_precedence(*lower, *higher), std::strong_ordering::less);
    EXPECT_EQ(zarn::compare_precedence(*higher, *lower), std::strong_ordering::greater);
    // Where precedence already decides, taking the build into account must not change the answer.
    EXPECT_EQ(zarn::compare_with_build(*lower, *higher), std::strong_ordering::less);
    EXPECT_EQ(zarn::compare_with_build(*higher, *lower), std::strong_ordering::greater);
}

// The chain from SemVer 2.0.0 section 11, plus numeric fields compared as numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, Precedence,
    testing::Values(OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                    OrderCase{"1.0.0-alpha.beta", "1.0.0-beta"}, OrderCase{"1.0.0-beta", "1.0.0-beta.2"},
                    OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"},
                    OrderCase{"1.0.0-rc.1", "1.0.0"}, OrderCase{"1.0.0", "2.0.0"},
                    OrderCase{"2.0.0", "2.1.0"}, OrderCase{"2.1.0", "2.1.1"}, OrderCase{"1.9.0", "1.10.0"},
                    OrderCase{"1.0.0-9", "1.0.0-10"}, OrderCase{"1.0.0-99", "1.0.0-a"},
                    OrderCase{"1.0.0-Z", "1.0.0-a"}),
    [](const testing::TestParamInfo<OrderCase>& row) {
        // Both versions go into the name because GoogleTest needs unique names within a table, and
        // "1.0.0-a" is the higher side of two rows.
        return zarn::test::row_name(std::string(row.param.lower) + " before " + row.param.higher);
    });

class BuildOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(BuildOrder, BreaksPrecedenceTiesOnly) {
    const auto lower = zarn::parse_semver(GetParam().lower);
    const auto higher = zarn::parse_semver(GetParam().higher);
    ASSERT_TRUE(lower && higher);
    // Precedence ignores build identifiers, so "1.2.3+2" and "1.2.3+10" are equal here, and only
    // the next two checks tell them apart.
    EXPECT_EQ(zarn::compare_precedence(*lower, *higher), std::strong_ordering::equal);
    EXPECT_EQ(zarn::compare_with_build(*lower, *higher), std::strong_ordering::less);
    EXPECT_EQ(zarn::compare_with_build(*higher, *lower), std::strong_ordering::greater);
}

// The rows fix the tie-break: no build sorts before any build, 2 before 10 as numbers, "1" before
// the longer "1.0", and a number before letters. "1" and "01" have the same numeric value but
// still must not compare equal; the one with the leading zero comes later.
INSTANTIATE_TEST_SUITE_P(Table, BuildOrder,
                         testing::Values(OrderCase{"1.2.3", "1.2.3+2"}, OrderCase{"1.2.3+2", "1.2.3+10"},
                                         OrderCase{"1.2.3+1", "1.2.3+1.0"}, OrderCase{"1.2.3+9", "1.2.3+a"},
                                         OrderCase{"1.2.3+1", "1.2.3+01"},
                                         OrderCase{"1.2.3-rc.1", "1.2.3-rc.1+x"}),
                         [](const testing::TestParamInfo<OrderCase>& row) {
                             // "1.2.3+1" is the lower side of two rows, so the name needs the
                             // higher side as well.
                             return zarn::test::row_name(std::string(row.param.lower) + " before " +
                                                         row.param.higher);
                         });

TEST(SemVer, EqualOnlyWhenEveryFieldIsEqual) {
    const auto a = zarn::parse_semver("1.2.3-rc.1+b.5");
    const auto b = zarn::parse_semver("1.2.3-rc.1+b.5");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Equality and the build-aware order must agree: equal fields leave no tie to break.
    EXPECT_EQ(zarn::compare_with_build(*a, *b), std::strong_ordering::equal);
    EXPECT_EQ(a->major, 1U);
    EXPECT_EQ(a->minor, 2U);
    EXPECT_EQ(a->patch, 3U);
    // Identifiers are split at the dots and kept as text, so the numeric "1" is still a string.
    EXPECT_EQ(a->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(a->build, (std::vector<std::string>{"b", "5"}));
}

}  // namespace
