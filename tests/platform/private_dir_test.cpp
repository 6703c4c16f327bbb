/*
 * Runs ensure_private_directory against real directories and checks the mode it leaves on its
 * target, whatever the umask or the earlier mode, and the error text it returns. Each test starts
 * with an empty root under the temporary directory, named after the process id, and a umask of
 * 022; teardown puts the old umask back and removes the root.
 */
#include "platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the set-id and sticky bits along with the permission bits, so a stray one fails the
    // comparison too.
    return info.st_mode & 07777;
}

class PrivateDir : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("zarn-private-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // The umask belongs to the whole process, so it is pinned here: a parent requested with
        // 0777 then comes out as 0755.
        m_old_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(m_old_umask);
        fs::permissions(m_root, fs::perms::owner_all);
        fs::remove_all(m_root);
    }
    fs::path m_root;
    mode_t m_old_umask = 0;
};

TEST_F(PrivateDir, CreatesParentsWithUmaskAndTheDirectoryWith0700) {
    const auto dir = m_root / "share" / "example.zarn.app.desktop";
    ASSERT_TRUE(ensure_private_directory(dir.string()));
    EXPECT_EQ(mode_of(dir), 0700U);
    EXPECT_EQ(mode_of(m_root / "share"), 0755U);
}

TEST_F(PrivateDir, TightensAnExistingDirectory) {
    const auto dir = m_root / "open";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    ASSERT_TRUE(ensure_private_directory(dir.string() + "/"));
    EXPECT_EQ(mode_of(dir), 0700U);
}

// Under umask 0777 a plain mkdir yields mode 0000, so 0700 can only come from setting the mode
// explicitly.
TEST_F(PrivateDir, UmaskThatRemovesOwnerBitsStillGives0700) {
    ::umask(0777);
    const auto dir = m_root / "strict";
    ASSERT_TRUE(ensure_private_directory(dir.string()));
    EXPECT_EQ(mode_of(dir), 0700U);
}

TEST_F(PrivateDir, FailuresCarryTheSystemText) {
    std::ofstream(m_root / "file") << "x";
    struct Case {
        fs::path path;
        const char* message;
    };
    const Case cases[] = {
        {m_root / "file", "Not a directory (os error 20)"},
        {m_root / "file" / "below", "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto made = ensure_private_directory(c.path.string());
        ASSERT_FALSE(made) << c.path;
        EXPECT_EQ(made.error().message, c.message) << c.path;
    }
    if (::geteuid() != 0) {
        // Root ignores directory permissions, so this row only means something for others.
        const auto locked = m_root / "locked";
        // Teardown can still delete this directory: it stays empty, so only the root needs write
        // permission.
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0500);
        auto made = ensure_private_directory((locked / "inner").string());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, "Permission denied (os error 13)");
    }
}

}  // namespace
}  // namespace zarn::platform
