// Set-id bits across a save by an unprivileged user. Root keeps them on every write
// (CAP_FSETID), so the write runs in a forked child that has dropped to another user with
// setresuid: there the kernel clears the bits on the first write to the file, and only the
// writer's own mode change puts them back.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/atomic_file.hpp"
#include "tests/support/row_name.hpp"

namespace fs = std::filesystem;

namespace {

constexpr uid_t k_user = 65534;   // nobody
constexpr gid_t k_group = 65534;  // nogroup

struct SetIdCase {
    const char* name;
    mode_t mode;  // the existing file's, owned by the unprivileged user and its group
};

class AtomicWriteSetId : public testing::TestWithParam<SetIdCase> {};

// Exit status of the child: 0 replaced, 1 in place, 2 the write failed, 3 it could not drop
// its privileges.
int write_as_another_user(const fs::path& target) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(k_group, k_group, k_group) != 0 ||
            ::setresuid(k_user, k_user, k_user) != 0) {
            ::_exit(3);
        }
        const std::string content = "new content";
        const auto written = zarn::write_file_atomic(
            target.string(), {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
        ::_exit(!written ? 2 : (*written == zarn::WriteMethod::Replaced ? 0 : 1));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(AtomicWriteSetId, UnprivilegedSaveKeepsTheBits) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to prepare a file for another user and to drop to that user";
    }
    std::string pattern = (fs::temp_directory_path() / "zarn-setid-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.c_str(), k_user, k_group), 0);
    const fs::path target = dir / "tool";
    std::ofstream(target) << "old content";
    ASSERT_EQ(::chown(target.c_str(), k_user, k_group), 0);
    ASSERT_EQ(::chmod(target.c_str(), GetParam().mode), 0);

    const int outcome = write_as_another_user(target);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    std::ifstream in(target);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (outcome == 3) {
        GTEST_SKIP() << "could not drop to uid " << k_user;
    }
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(content, "new content");
    EXPECT_EQ(st.st_mode & 07777, GetParam().mode);
    EXPECT_EQ(st.st_uid, k_user);
    EXPECT_EQ(st.st_gid, k_group);
}

INSTANTIATE_TEST_SUITE_P(Table, AtomicWriteSetId,
                         testing::Values(SetIdCase{"SetUserId", 04755}, SetIdCase{"SetGroupId", 02775},
                                         SetIdCase{"Both", 06755}),
                         zarn::test::NameField{});

}  // namespace
