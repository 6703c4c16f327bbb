// The runtime's walk and extraction on hostile images made here: a tree packed with mksquashfs
// (metadata left uncompressed, so entry names can be rewritten in place), appended to the real
// runtime as in an AppImage. And the runtime itself passing the stop signals on to AppRun.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "runtime/squashfs_image.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "zarn-runtime-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(root_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

bool have_mksquashfs() {
    return std::system("command -v mksquashfs >/dev/null 2>&1 || test -x /usr/sbin/mksquashfs") == 0;
}

// Packs `tree` into an AppImage at `image`: the runtime, then the SquashFS image, whose names
// `from` are rewritten as `to` (same length) in the uncompressed directory table.
void make_image(const fs::path& tree, const fs::path& image,
                std::initializer_list<std::pair<std::string, std::string>> renames = {}) {
    const fs::path squashfs = image.string() + ".squashfs";
    const std::string command =
        "PATH=$PATH:/usr/sbin mksquashfs '" + tree.string() + "' '" + squashfs.string() +
        "' -noI -noD -noF -noX -no-xattrs -all-root -noappend -quiet -no-progress >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes = read_all(squashfs);
    fs::remove(squashfs);
    for (const auto& [from, to] : renames) {
        ASSERT_EQ(from.size(), to.size());
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, to.size(), to);
    }
    write_all(image, read_all(ZARN_RUNTIME_BINARY) + bytes);
    fs::permissions(image, fs::perms::owner_all);
}

struct Opened {
    zarn_image* image = nullptr;
    const char* error = nullptr;
    explicit Opened(const fs::path& path) : image(zarn_image_open(path.c_str(), -1, &error)) {}
    ~Opened() { zarn_image_close(image); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

int accept_all(void*, const char*, unsigned) {
    return 0;
}

// Entry names that would leave the tree: each rewritten into a sound image, which must then be
// refused by the walk and by extraction, with nothing written outside the target.
TEST(RuntimeExtract, NamesThatWouldEscapeAreRefused) {
    if (!have_mksquashfs()) {
        GTEST_SKIP() << "mksquashfs (squashfs-tools) is missing";
    }
    struct Row {
        const char* name;
        std::string planted;  // the file name in the tree
        std::string hostile;  // what it becomes in the image
        std::string escaped;  // where it would land, relative to the scratch folder
    };
    const Row rows[] = {
        {"up and out", "zzzoutside", "../outside", "outside"},
        {"a slash inside", "subxplanted", "sub/planted", "target/sub/planted"},
        {"an absolute name", "xtmpxzarnxout", "/tmp/zarnxout", "tmp/zarnxout"},
    };
    for (const auto& row : rows) {
        Scratch scratch;
        const fs::path tree = scratch.root() / "tree";
        fs::create_directories(tree / "keep");
        write_all(tree / row.planted, "planted\n");
        make_image(tree, scratch.root() / "hostile.AppImage", {{row.planted, row.hostile}});
        Opened opened(scratch.root() / "hostile.AppImage");
        ASSERT_NE(opened.image, nullptr) << row.name << ": " << opened.error;
        const char* error = nullptr;
        EXPECT_EQ(zarn_image_walk(opened.image, accept_all, nullptr, &error), -1) << row.name;
        EXPECT_STREQ(error, "the SquashFS image has an entry with an unsafe name") << row.name;
        const fs::path target = scratch.root() / "target";
        error = nullptr;
        EXPECT_EQ(zarn_image_extract(opened.image, target.c_str(), nullptr, 0, &error), -1) << row.name;
        EXPECT_STREQ(error, "the SquashFS image has an entry with an unsafe name") << row.name;
        if (!row.escaped.empty()) {
            EXPECT_FALSE(fs::exists(scratch.root() / row.escaped)) << row.name;
        }
    }
}

// Extraction never writes through a link: not through one the image itself made (two entries
// of one name: a link, then a directory or a file), nor through one already in the target.
TEST(RuntimeExtract, NothingIsWrittenThroughALink) {
    if (!have_mksquashfs()) {
        GTEST_SKIP() << "mksquashfs (squashfs-tools) is missing";
    }
    Scratch scratch;
    const fs::path outside = scratch.root() / "outside";
    fs::create_directories(outside);
    write_all(outside / "victim", "untouched\n");
    struct Row {
        const char* name;
        std::string link;  // a link of this name to `outside` (or to outside/victim)
        bool to_file;
        std::string entry;  // then a second entry, of the name `entry`, renamed to `link`
        bool directory;
    };
    const Row rows[] = {
        {"a directory after a link of its name", "dupdir", false, "dupdis", true},
        {"a file after a link of its name", "dupfile", true, "dupfilf", false},
    };
    for (const auto& row : rows) {
        write_all(outside / "victim", "untouched\n");
        const fs::path tree = scratch.root() / row.name;
        fs::create_directories(tree);
        fs::create_symlink(row.to_file ? outside / "victim" : outside, tree / row.link);
        if (row.directory) {
            fs::create_directories(tree / row.entry);
            write_all(tree / row.entry / "victim", "written through the link\n");
        } else {
            write_all(tree / row.entry, "written through the link\n");
        }
        const fs::path image = tree.string() + ".AppImage";
        make_image(tree, image, {{row.entry, row.link}});
        Opened opened(image);
        ASSERT_NE(opened.image, nullptr) << row.name << ": " << opened.error;
        const fs::path target = tree.string() + "-extracted";
        const char* error = nullptr;
        EXPECT_EQ(zarn_image_extract(opened.image, target.c_str(), nullptr, 0, &error), -1) << row.name;
        EXPECT_NE(error, nullptr) << row.name;
        EXPECT_EQ(read_all(outside / "victim"), "untouched\n") << row.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << row.name;
    }

    // A link left in the target by an earlier extraction, where the image has a file.
    write_all(outside / "victim", "untouched\n");
    const fs::path tree = scratch.root() / "plain";
    fs::create_directories(tree);
    write_all(tree / "AppRun", "#!/bin/sh\n");
    make_image(tree, scratch.root() / "plain.AppImage");
    const fs::path target = scratch.root() / "plain-extracted";
    fs::create_directories(target);
    fs::create_symlink(outside / "victim", target / "AppRun");
    Opened opened(scratch.root() / "plain.AppImage");
    ASSERT_NE(opened.image, nullptr) << opened.error;
    const char* error = nullptr;
    EXPECT_EQ(zarn_image_extract(opened.image, target.c_str(), nullptr, 0, &error), -1);
    EXPECT_EQ(read_all(outside / "victim"), "untouched\n");

    // A sound image still extracts, over an earlier extraction of itself too.
    const fs::path again = scratch.root() / "again";
    for (int round = 0; round < 2; ++round) {
        error = nullptr;
        EXPECT_EQ(zarn_image_extract(opened.image, again.c_str(), nullptr, 0, &error), 0) << error;
        EXPECT_EQ(read_all(again / "AppRun"), "#!/bin/sh\n");
    }
}

// The runtime passes each stop signal on to AppRun, waits for it, and ends with its status.
TEST(RuntimeSignals, StopSignalsReachAppRun) {
    if (!have_mksquashfs()) {
        GTEST_SKIP() << "mksquashfs (squashfs-tools) is missing";
    }
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        Scratch scratch;
        const fs::path tree = scratch.root() / "tree";
        fs::create_directories(tree);
        // AppRun says it is ready, then waits; the signal it receives ends it with 40 + number.
        const fs::path ready = scratch.root() / "ready";
        write_all(tree / "AppRun",
                  "#!/bin/sh\ntrap 'exit 41' HUP\ntrap 'exit 42' INT\ntrap 'exit 43' QUIT\n"
                  "trap 'exit 55' TERM\n: > '" +
                      ready.string() + "'\nwhile :; do sleep 0.05; done\n");
        fs::permissions(tree / "AppRun", fs::perms::owner_all);
        const fs::path image = scratch.root() / "signals.AppImage";
        make_image(tree, image);
        const pid_t runtime = fork();
        ASSERT_GE(runtime, 0);
        if (runtime == 0) {
            setenv("TMPDIR", scratch.root().c_str(), 1);
            execl(image.c_str(), image.c_str(), "--appimage-extract-and-run", static_cast<char*>(nullptr));
            _exit(126);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(ready)) << "AppRun did not start";
        kill(runtime, signal_number);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(runtime, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            // AppRun (the runtime's child) first, by its pid, then the runtime.
            std::ifstream children("/proc/" + std::to_string(runtime) + "/task/" + std::to_string(runtime) +
                                   "/children");
            for (pid_t child = 0; children >> child;) {
                kill(child, SIGKILL);
            }
            kill(runtime, SIGKILL);
            waitpid(runtime, &status, 0);
        }
        ASSERT_EQ(done, runtime) << "signal " << signal_number << ": the runtime is still waiting for AppRun";
        ASSERT_TRUE(WIFEXITED(status)) << signal_number;
        EXPECT_EQ(WEXITSTATUS(status), 40 + signal_number) << "signal " << signal_number;
    }
}

}  // namespace
