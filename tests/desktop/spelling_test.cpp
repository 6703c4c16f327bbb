/*
 * Runs a table of locale name lists through spelling_languages: names with an encoding or a
 * modifier, C, POSIX, empty and null entries drop out, repeats collapse, and the rest keep their
 * order.
 */
#include "desktop/spelling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::desktop {
namespace {

TEST(SpellingLanguages, LocaleNamesWithoutEncodingsModifiersOrC) {
    struct Row {
        // Plain pointers, so that a row can hold a null.
        std::vector<const char*> names;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {{"en_US.UTF-8", "en_US", "en", "C"}, {"en_US", "en"}},
        {{"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "fr_CH", "fr", "C"}, {"de_CH", "de", "fr_CH", "fr"}},
        {{"sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
        {{"C", "POSIX"}, {}},
        {{"en", "en", nullptr, ""}, {"en"}},
        {{}, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(spelling_languages(row.names), row.expected);
    }
}

}  // namespace
}  // namespace zarn::desktop
