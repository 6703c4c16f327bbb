/*
 * Pins three header helpers: which texts count as a token, how names compare without regard to
 * case, and how a lookup picks a header. The first two run over tables of rows; the lookup uses
 * one short header list.
 */
#include "base/http_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

TEST(HttpToken, AcceptsOnlyNonEmptyRunsOfTokenCharacters) {
    struct Row {
        std::string text;
        bool token;
    };
    // The row with a NUL passes its length of 3, because a plain literal would stop at "a", which
    // is a valid token.
    const std::vector<Row> rows = {
        {"Content-Type", true},
        {"x-custom_1.2", true},
        {"!#$%&'*+-.^_`|~", true},
        {"", false},
        {"Content Type", false},
        {"Content-Type:", false},
        {"a(b)", false},
        {"a\"b", false},
        {"a/b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_token(row.text), row.token) << row.text;
    }
}

// The bytes 0x89 and 0xa9 also differ by the case bit alone, yet lie outside ASCII and must stay
// unequal.
TEST(HttpFields, FoldsOnlyAsciiLettersWhenComparing) {
    struct Row {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // '@' and '`', '[' and '{' differ by the case bit alone: only letters may be folded.
    for (const auto& row :
         {Row{"Content-Type", "content-TYPE", true}, Row{"Origin", "Origin", true},
          Row{"Origin", "Origins", false}, Row{"a@b", "a`b", false}, Row{"[x]", "{x}", false},
          Row{"\xc3\x89", "\xc3\xa9", false}, Row{"", "", true}}) {
        EXPECT_EQ(equal_ignoring_ascii_case(row.a, row.b), row.equal) << row.a << " vs " << row.b;
    }
}

// "X-Prob" is a mere prefix of a present name and finds nothing, as does a search in an empty
// list.
TEST(HttpFields, FindsTheFirstHeaderOfThatNameInAnyCase) {
    const std::vector<HeaderField> headers = {
        {"Accept", "*/*"}, {"X-Probe", "first"}, {"x-probe", "second"}, {"Content-Length", "0"}};
    EXPECT_EQ(find_header(headers, "x-PROBE"), "first");
    EXPECT_EQ(find_header(headers, "content-length"), "0");
    EXPECT_EQ(find_header(headers, "X-Prob"), std::nullopt);
    EXPECT_EQ(find_header({}, "Accept"), std::nullopt);
}

}  // namespace
}  // namespace zarn
