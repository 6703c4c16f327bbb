/*
 * Checks zarn::glob_match against a table of pattern, text and expected answer, all run through
 * one parameterised body. Rows carry no name of their own, so the test name is built from their
 * contents. The answer has to cover the whole text, not just a prefix of it.
 */
#include "base/glob.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/row_name.hpp"

namespace {

struct GlobCase {
    std::string pattern;
    std::string text;
    bool matches;
};

class GlobMatch : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeTextCaseSensitively) {
    const auto& c = GetParam();
    EXPECT_EQ(zarn::glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    testing::Values(
        // "*" runs across "/" because no FNM_PATHNAME is given.
        GlobCase{"https://*", "https://app.zarn.example/a/b?c=d#e", true},
        GlobCase{"https://*", "https://", true}, GlobCase{"https://*", "HTTPS://app.zarn.example/", false},
        GlobCase{"https://*", "xhttps://app", false}, GlobCase{"https://*", " https://app", false},
        GlobCase{"mailto:*", "mailto:someone@example.org", true}, GlobCase{"a?c", "abc", true},
        GlobCase{"a?c", "a/c", true}, GlobCase{"a?c", "ac", false}, GlobCase{"[ab]x", "bx", true},
        GlobCase{"[ab]x", "cx", false}, GlobCase{"[!ab]x", "cx", true},
        // A leading dot is an ordinary character without FNM_PERIOD.
        GlobCase{"*", ".hidden", true},
        // Exact text, and the whole text must match.
        GlobCase{"tel:123", "tel:123", true}, GlobCase{"tel:123", "tel:1234", false},
        // Embedded NUL never lets a prefix decide.
        GlobCase{"https://*", std::string("https://a\0b", 11), false},
        GlobCase{"https://a", std::string("https://a\0b", 11), false},
        GlobCase{std::string("main\0*", 6), "main", false}),
    [](const testing::TestParamInfo<GlobCase>& row) {
        // gtest wants parameter names that are unique and free of characters such as "*" and "/",
        // so the joined text goes through row_name.
        return zarn::test::row_name(std::string(row.param.pattern) +
                                    (row.param.matches ? " matches " : " misses ") + row.param.text);
    });

}  // namespace
