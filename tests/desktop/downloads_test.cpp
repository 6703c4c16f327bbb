/*
 * Checks two download helpers against tables of literal paths: one builds the template for a
 * temporary file's path, the other takes the extension from a suggested name.
 */
#include "desktop/downloads.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::desktop {
namespace {

// The directory is kept and only the last component changes. A bare name gets "./" in front, and a
// name that already starts with a dot gets a second one.
TEST(Downloads, TemporaryFileSitsBesideTheTarget) {
    const struct {
        const char* target;
        const char* expected;
    } cases[] = {
        {"/home/u/Documents/report.csv", "/home/u/Documents/.report.csv.XXXXXX.part"},
        {"/report.csv", "/.report.csv.XXXXXX.part"},
        {"relative/name", "relative/.name.XXXXXX.part"},
        {"bare", "./.bare.XXXXXX.part"},
        {"/home/u/.hidden", "/home/u/..hidden.XXXXXX.part"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_temp_template(c.target), c.expected) << c.target;
    }
}

// Only what follows the last dot of the last path component counts, so "dir.d/file" gives nothing.
// A leading dot, as in ".bashrc", does not start an extension.
TEST(Downloads, ExtensionOfTheSuggestedName) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"report.csv", "csv"}, {"archive.tar.gz", "gz"}, {"README", ""},          {".bashrc", ""},
        {"trailing.", ""},     {"dir.d/file", ""},       {"dir/file.pdf", "pdf"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suggested_extension(c.name), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zarn::desktop
