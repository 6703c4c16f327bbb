#include <gtest/gtest.h>

#include <compare>

#include "config/build_config.hpp"

namespace zarn::config {
namespace {

// The next-version test shell differs from the test shell in its settings library only: its
// record carries that library's version, newer than the package version.
TEST(NextVersionVariant, RecordCarriesTheVariantsVersion) {
    auto config = build_config();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->version_text, ZARN_EXPECTED_VERSION);
    auto package = parse_semver(ZARN_PACKAGE_VERSION);
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(compare_with_build(config->version, *package), std::strong_ordering::greater);
}

}  // namespace
}  // namespace zarn::config
