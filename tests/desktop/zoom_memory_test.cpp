/*
 * Drives the zoom level file through real files in a scratch directory. A written level must read
 * back as the same number, while a path that holds no usable level must give nullopt instead of an
 * error or a wait.
 */
#include "desktop/zoom_memory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.hpp"

namespace {

using zarn::desktop::read_zoom_file;
using zarn::desktop::write_zoom_file;

class ZoomFile : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    void write_text(const std::string& name, const std::string& text) const {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and closed before a test reads it.
        std::ofstream(path(name), std::ios::binary) << text;
    }

    zarn::test::ScratchDir m_scratch{"zarn-zoom"};
    // Initialised from m_scratch, so it must stay declared after it.
    std::string m_dir = m_scratch.string();
};

TEST_F(ZoomFile, WrittenIntoMissingDirectoriesAndReadBack) {
    const std::string file = path("config/example.zarn.app.desktop/.zoom-level");
    ASSERT_TRUE(write_zoom_file(file, 1.25));
    std::ifstream in(file);
    // Compares the raw bytes: the number alone, with no newline after it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1.25");
    EXPECT_EQ(read_zoom_file(file), 1.25);
    // Replaced whole, no temporary left beside it.
    ASSERT_TRUE(write_zoom_file(file, 0.9));
    EXPECT_EQ(read_zoom_file(file), 0.9);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ZoomFile, AnythingButALevelIsNoLevel) {
    EXPECT_EQ(read_zoom_file(path("missing")), std::nullopt);
    write_text("garbage", "large");
    EXPECT_EQ(read_zoom_file(path("garbage")), std::nullopt);
    // A well-formed number, so only a range check can refuse it.
    write_text("out_of_range", "12");
    EXPECT_EQ(read_zoom_file(path("out_of_range")), std::nullopt);
    // A level followed by more than a small file holds.
    write_text("long", "1.5" + std::string(100, ' '));
    EXPECT_EQ(read_zoom_file(path("long")), std::nullopt);
    std::filesystem::create_directory(path("directory"));
    EXPECT_EQ(read_zoom_file(path("directory")), std::nullopt);
}

TEST_F(ZoomFile, FifoIsNotWaitedFor) {
    // Opening a FIFO for reading blocks until a writer comes, unless it is opened non-blocking.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_zoom_file(path("fifo")), std::nullopt);
}

TEST_F(ZoomFile, WriteFailureIsAnError) {
    write_text("plain", "x");
    // "plain" is a regular file, so no directory can be made below it, whoever runs the test.
    EXPECT_FALSE(write_zoom_file(path("plain/inside/.zoom-level"), 1.1));
}

}  // namespace
