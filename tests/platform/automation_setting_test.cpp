// WEBVIEW_AUTOMATION turns remote automation on only when it holds exactly "true".
#include <gtest/gtest.h>

#include <optional>

#include "platform/application.hpp"
#include "tests/support/row_name.hpp"

namespace {

// One row of the table: the raw setting and the answer it must give.
struct AutomationCase {
    const char* name;
    const char* value;  // null: unset
    bool allowed;
};

class AutomationSetting : public testing::TestWithParam<AutomationCase> {};

// The value goes in as an argument, so no case has to change the process environment.
TEST_P(AutomationSetting, OnlyExactlyTrue) {
    EXPECT_EQ(zarn::platform::automation_requested(GetParam().value), GetParam().allowed);
}

// The refused rows are near misses: a comparison that ignored case, trimmed spaces or looked only
// at the first four characters would accept "TRUE", "true " or "trueish". gtest needs a unique
// name for each row, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AutomationSetting,
    testing::Values(AutomationCase{"Unset", nullptr, false}, AutomationCase{"True", "true", true},
                    AutomationCase{"Empty", "", false}, AutomationCase{"Capitalised", "True", false},
                    AutomationCase{"UpperCase", "TRUE", false}, AutomationCase{"One", "1", false},
                    AutomationCase{"Yes", "yes", false}, AutomationCase{"TrailingSpace", "true ", false},
                    AutomationCase{"LeadingSpace", " true", false},
                    AutomationCase{"TrailingNewline", "true\n", false},
                    AutomationCase{"Longer", "trueish", false}, AutomationCase{"Shorter", "tru", false},
                    AutomationCase{"False", "false", false}),
    zarn::test::NameField{});

}  // namespace
