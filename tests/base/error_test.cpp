/*
 * Checks how `ZARN_TRY` unwraps a result or leaves the enclosing function with its error.
 * `describe` chains two fallible helpers and counts in `steps` how far it got, so the tests can
 * tell an early return from a late one.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zarn {
namespace {

Result<std::unique_ptr<int>> make_number(bool ok) {
    if (!ok) {
        return fail("no number");
    }
    // The value is move-only, so `ZARN_TRY` must hand it on without copying.
    return std::make_unique<int>(7);
}

Result<void> check(bool ok) {
    if (!ok) {
        return fail("check failed");
    }
    return {};
}

// The enclosing function's value type differs from the forwarded one's.
Result<std::string> describe(bool number_ok, bool check_ok, int& steps) {
    auto number = ZARN_TRY(make_number(number_ok));
    ++steps;
    ZARN_TRY(check(check_ok));
    ++steps;
    return std::to_string(*number);
}

TEST(ZarnTry, YieldsTheValueAndGoesOn) {
    int steps = 0;
    auto text = describe(true, true, steps);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "7");
    EXPECT_EQ(steps, 2);
}

TEST(ZarnTry, ForwardsTheFirstErrorAndStopsThere) {
    struct Row {
        bool number_ok;
        bool check_ok;
        const char* message;
        int steps;
    };
    // In the second row the number succeeds and `steps` becomes 1, then the check fails before the
    // second increment. With both failing, the first error wins.
    for (const Row& row : {Row{false, true, "no number", 0}, Row{true, false, "check failed", 1},
                           Row{false, false, "no number", 0}}) {
        int steps = 0;
        auto text = describe(row.number_ok, row.check_ok, steps);
        ASSERT_FALSE(text.has_value()) << row.message;
        EXPECT_EQ(text.error().message, row.message);
        EXPECT_EQ(steps, row.steps) << row.message;
    }
}

TEST(ZarnTry, EvaluatesTheExpressionOnce) {
    int calls = 0;
    auto count = [&]() -> Result<int> { return ++calls; };
    auto twice = [&]() -> Result<int> { return ZARN_TRY(count()) + ZARN_TRY(count()); };
    // The two calls yield 1 and 2, so the sum is 3 in either order of evaluation.
    EXPECT_EQ(twice().value_or(0), 3);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zarn
