#include "src/config_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zarn::shell {
namespace {

TEST(ConfigThread, RunsTheBuilderOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::string name;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    auto config = build_on_config_thread([&]() -> Result<config::BuildConfig> {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        other_thread = pthread_equal(caller, pthread_self()) == 0;
        return config::build_config();
    });
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack, k_config_thread_stack);
    EXPECT_EQ(name, "zarn-config");
    EXPECT_EQ(config.version_text, ZARN_EXPECTED_VERSION);
}

TEST(ConfigThreadDeathTest, FailingBuilderEndsTheProcessWith101) {
    EXPECT_EXIT(
        static_cast<void>(build_on_config_thread(
            []() -> Result<config::BuildConfig> { return fail("version text is not a semantic version"); })),
        ::testing::ExitedWithCode(101),
        "building the generated configuration panicked during creation: version text is not a semantic "
        "version");
}

TEST(ConfigThreadDeathTest, ThreadThatCannotBeCreatedPanics) {
    // With the address space capped a little above what the process already maps, small
    // allocations still work but the kernel cannot map the 8 MiB stack, so pthread_create
    // fails for real. The child re-runs the test binary ("threadsafe" style), so it has no
    // cached thread stack from the tests before it that glibc could hand out instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ifstream statm("/proc/self/statm");
            unsigned long pages = 0;
            statm >> pages;
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (2UL << 20);
            setrlimit(RLIMIT_AS, &limit);
            static_cast<void>(build_on_config_thread(
                []() -> Result<config::BuildConfig> { return config::build_config(); }));
        },
        ::testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: .*\\(os error [0-9]+\\)");
}

}  // namespace
}  // namespace zarn::shell
