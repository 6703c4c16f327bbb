/*
 * Exercises the state file on a real file system: building its path, writing it, reading it back
 * and refusing paths that are not regular files. Each test gets a fresh fixture with its own
 * scratch directory. The fixture's plain read and write helpers bypass the code under test, so the
 * bytes on disk are checked independently of read_state_file. Expected contents come from
 * serialize_state, so the tests do not fix the text format itself.
 */
#include "window_state/state_file.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/directories.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using namespace zarn::window_state;  // NOLINT: test file
using zarn::config_file_path;

class ScratchDir : public testing::Test {
protected:
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // caller goes on. Existing content is truncated.
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // readdir promises no order, so compare the result directly only when at most one entry is
    // expected. A directory that cannot be opened gives an empty list.
    std::vector<std::string> entries(const std::string& dir) const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(d);
        }
        return names;
    }
    // The process umask as the kernel reports it, without changing it.
    static mode_t current_umask() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                // For "Umask:", a tab and "0022", substr(6) leaves the tab and the digits; stoul
                // skips the tab and reads base 8, giving 022.
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            }
        }
        ADD_FAILURE() << "no Umask line";
        return 0;
    }

    zarn::test::ScratchDir m_scratch{"zarn-window-state"};
    std::string m_dir = m_scratch.string();
};

// The values all differ and x is negative, so swapped fields or a lost sign would show in the
// round trip.
StateMap sample() {
    return StateMap{
        {"main", WindowRecord{.width = 1280, .height = 860, .x = -3, .y = 40, .prev_x = 1, .prev_y = 2}}};
}

TEST_F(ScratchDir, PathJoinsConfigHomeIdentifierAndName) {
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    EXPECT_EQ(config_file_path("org.example.app", default_file_name),
              m_dir + "/org.example.app/.window-state.json");
    // An empty identifier gives no path at all, rather than a file directly in the config home.
    EXPECT_EQ(config_file_path("", default_file_name), std::nullopt);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ScratchDir, WriteCreatesMissingParentsAndLeavesNoTemporaryFile) {
    const std::string dir = m_dir + "/a/b/org.example.app";
    const std::string path = dir + "/.window-state.json";
    ASSERT_TRUE(write_state_file(path, sample()).has_value());
    EXPECT_EQ(read(path), serialize_state(sample()));
    // Listing the whole directory would reveal any leftover file, whatever its name.
    EXPECT_EQ(entries(dir), std::vector<std::string>{".window-state.json"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With a umask of 022 this expects 0644. A file created by mkstemp and merely renamed would
    // keep 0600 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~current_umask());
    const auto back = read_state_file(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, sample());
}

TEST_F(ScratchDir, WriteReplacesACorruptFileWhole) {
    const std::string path = m_dir + "/.window-state.json";
    // The junk is far longer than the serialized sample, so overwriting without truncating would
    // leave a tail of x and fail the comparison.
    write(path, std::string(10000, 'x'));
    ASSERT_FALSE(read_state_file(path).has_value());
    ASSERT_TRUE(write_state_file(path, sample()).has_value());
    EXPECT_EQ(read(path), serialize_state(sample()));
    EXPECT_EQ(entries(m_dir), std::vector<std::string>{".window-state.json"});
}

TEST_F(ScratchDir, WriteFailsWhenTheDirectoryIsAFile) {
    // A regular file in the middle of the path makes creating the parents fail even for root,
    // which a permission bit would not.
    write(m_dir + "/blocker", "not a directory");
    EXPECT_FALSE(write_state_file(m_dir + "/blocker/id/.window-state.json", sample()).has_value());
}

TEST_F(ScratchDir, SpecialFilesAreNeitherReadNorWritten) {
    // Each of these would block or never end if it were opened and read or written plainly.
    struct Case {
        const char* name;
        // An ASSERT inside these lambdas returns only from the lambda, so a failed setup is
        // recorded but the loop still goes on.
        std::function<void(const std::string&)> make;
        // For the links this is the type of the target, because the stat below follows links.
        mode_t type;  // what stays at the path
    };
    // The target of the last case's link; that lambda captures it by reference, so it must outlive
    // the loop.
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, S_IFIFO},
        {"directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, S_IFDIR},
        {"link to /dev/zero",
         [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, S_IFCHR},
        {"link to a fifo",
         [&fifo](const std::string& path) { ASSERT_EQ(::symlink(fifo.c_str(), path.c_str()), 0); }, S_IFIFO},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = m_dir + "/state-" + std::to_string(i) + ".json";
        c.make(path);
        const auto read = read_state_file(path);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, "The window-state path is not a regular file.");
        const auto written = write_state_file(path, sample());
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message, "The window-state path is not a regular file.");
        struct stat st {};
        // Had the write replaced the entry with a regular file, this would report S_IFREG instead
        // of the case's type.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
}

// A missing file is reported as an error, not as an empty map, so callers have to handle a first
// run themselves.
TEST_F(ScratchDir, ReadingAMissingFileIsAnError) {
    EXPECT_FALSE(read_state_file(m_dir + "/none.json").has_value());
}

}  // namespace
