/*
 * Checks how access to powers such as the camera is decided and remembered. A page is first
 * classed as the service's own or foreign; that class and a stored answer give grant, deny or ask.
 * Stored answers are keyed by origin and power, written as one text line each, and parsed back
 * strictly. The store tests run the same format through real files, including damaged and special
 * ones, and expect those to hold no answers.
 */
#include "desktop/permission_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/permission_store.hpp"

namespace {

using zarn::desktop::Answer;
using zarn::desktop::Decision;
using zarn::desktop::Power;
using zarn::desktop::RememberedAnswers;

// Origin and host are passed to is_service_page separately and must describe the same service. The
// rows below depend on both.
constexpr const char* service_origin = "https://app.zarn.example";
constexpr const char* service_host = "app.zarn.example";

// The scheme, host and port must all fit, with a dot required before the service's host in a
// subdomain. The parent domain "zarn.example" is not enough, and a host that merely begins with
// the service's name does not count.
TEST(PermissionRules, WhichPagesAreTheServices) {
    struct Row {
        const char* uri;
        bool service;
    };
    const std::vector<Row> rows{
        {"https://app.zarn.example/dashboard", true},
        {"https://app.zarn.example:443/dashboard?x#y", true},
        {"https://a.b.app.zarn.example/page", true},
        {"shell://localhost/index.html", true},
        // Another scheme or port is another origin, on the host and on its subdomains.
        {"http://app.zarn.example/dashboard", false},
        {"https://app.zarn.example:8443/dashboard", false},
        {"http://sub.app.zarn.example/page", false},
        {"https://evilapp.zarn.example/", false},
        {"https://app.zarn.example.evil.example/", false},
        {"https://zarn.example/", false},
        {"https://app.zarn.example@evil.example/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zarn::desktop::is_service_page(row.uri, service_origin, service_host), row.service)
            << row.uri;
    }
    // A development origin with a port: the port is part of the origin, for subdomains too.
    EXPECT_TRUE(zarn::desktop::is_service_page("http://localhost:47300/dashboard", "http://localhost:47300",
                                               "localhost"));
    EXPECT_TRUE(zarn::desktop::is_service_page("http://sub.localhost:47300/x", "http://localhost:47300",
                                               "localhost"));
    EXPECT_FALSE(zarn::desktop::is_service_page("http://localhost:47301/dashboard", "http://localhost:47300",
                                                "localhost"));
}

// The page class outranks the stored answer: a foreign page is denied even when Answer::allow is
// passed with it. Only the service's page without an answer leads to a question.
TEST(PermissionRules, DecisionByPageClassAndRememberedAnswer) {
    struct Row {
        bool service;
        std::optional<Answer> remembered;
        Decision expected;
    };
    const std::vector<Row> rows{
        {true, std::nullopt, Decision::ask},
        {true, Answer::allow, Decision::grant},
        {true, Answer::block, Decision::deny},
        // A foreign page is never asked about and never inherits an answer.
        {false, std::nullopt, Decision::deny},
        {false, Answer::allow, Decision::deny},
        {false, Answer::block, Decision::deny},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zarn::desktop::decide(row.service, row.remembered), row.expected)
            << row.service << " " << row.remembered.has_value();
    }
}

// The text returned here is the form used as a key for stored answers, so different spellings of
// one origin must give the same text. Pages without an origin give nullopt.
TEST(PermissionRules, OriginsOfPages) {
    EXPECT_EQ(zarn::desktop::page_origin("https://App.Zarn.Example:443/a?b#c"), "https://app.zarn.example");
    EXPECT_EQ(zarn::desktop::page_origin("http://localhost:47300/dashboard"), "http://localhost:47300");
    EXPECT_EQ(zarn::desktop::page_origin("shell://localhost/index.html"), "shell://localhost");
    EXPECT_EQ(zarn::desktop::page_origin("about:blank"), std::nullopt);
    EXPECT_EQ(zarn::desktop::page_origin("not a url"), std::nullopt);
}

// Lines come out in key order and not in the order listed here: "http:" sorts before "https:"
// because ":" is less than "s". Powers are not sorted by their written names, since geolocation
// comes before clipboard-read. Empty text is valid input, unlike a lone newline.
TEST(PermissionFile, FormatReadsBack) {
    const RememberedAnswers answers{
        {{"https://app.zarn.example", Power::geolocation}, Answer::allow},
        {{"https://app.zarn.example", Power::clipboard_read}, Answer::block},
        {{"http://localhost:47300", Power::camera}, Answer::allow},
        {{"http://localhost:47300", Power::microphone}, Answer::block},
    };
    const std::string text = zarn::desktop::format_answers(answers);
    EXPECT_EQ(text,
              "http://localhost:47300 camera allow\n"
              "http://localhost:47300 microphone block\n"
              "https://app.zarn.example geolocation allow\n"
              "https://app.zarn.example clipboard-read block\n");
    auto parsed = zarn::desktop::parse_answers(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, answers);
    EXPECT_TRUE(zarn::desktop::parse_answers("").has_value());
}

// One bad line refuses the whole text, even after a good one, so a damaged file never yields part
// of its answers. Origins must already be in their normal form, without a final slash or capitals,
// and exactly one space separates the fields. Two lines for the same origin and power are refused
// too, since neither could be preferred.
TEST(PermissionFile, AnythingButWellFormedLinesIsRefused) {
    const std::vector<const char*> corrupt{
        "https://app.zarn.example geolocation allow",  // no final newline: a cut-off write
        "https://app.zarn.example geolocation maybe\n",
        "https://app.zarn.example teleport allow\n",
        "https://app.zarn.example geolocation\n",
        "https://app.zarn.example geolocation allow extra\n",
        "https://app.zarn.example  geolocation allow\n",
        "https://app.zarn.example/ geolocation allow\n",
        "https://APP.zarn.example geolocation allow\n",
        "app.zarn.example geolocation allow\n",
        "\n",
        "https://app.zarn.example geolocation allow\r\n",
        "https://app.zarn.example camera allow\nhttps://app.zarn.example camera block\n",
        "https://app.zarn.example camera allow\ngarbage\n",
    };
    for (const char* text : corrupt) {
        EXPECT_FALSE(zarn::desktop::parse_answers(text).has_value()) << text;
    }
}

// Gives each test a new directory of its own and removes it with its contents afterwards, so files
// from one test cannot affect another.
class PermissionStore : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to be a writable array: mkdtemp replaces the X characters in place, and the
        // result is the path kept in m_dir.
        char pattern[] = "/tmp/zarn-permissions-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(PermissionStore, AnswersAreMergedIntoTheFileAndReadBack) {
    // Neither of the two parent directories exists yet, so the first call has to create them.
    const std::string file = path("config/example.zarn.app.desktop/.permissions");
    ASSERT_TRUE(
        zarn::desktop::remember_answer(file, "https://app.zarn.example", Power::camera, Answer::allow));
    ASSERT_TRUE(
        zarn::desktop::remember_answer(file, "https://app.zarn.example", Power::geolocation, Answer::block));
    // A later answer for the same origin and power replaces the earlier one.
    ASSERT_TRUE(
        zarn::desktop::remember_answer(file, "https://app.zarn.example", Power::camera, Answer::block));
    // Three calls leave two entries: the second call kept the camera answer already in the file,
    // and the third changed it from allow to block.
    const RememberedAnswers expected{
        {{"https://app.zarn.example", Power::geolocation}, Answer::block},
        {{"https://app.zarn.example", Power::camera}, Answer::block},
    };
    EXPECT_EQ(zarn::desktop::read_permission_file(file), expected);
    // Replaced whole: nothing left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(PermissionStore, CorruptOrSpecialFilesHoldNothing) {
    EXPECT_TRUE(zarn::desktop::read_permission_file(path("missing")).empty());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. The first line is well formed, yet the result must be empty because
    // of the second.
    std::ofstream(path("corrupt")) << "https://app.zarn.example camera allow\n\x01\x02 junk\n";
    EXPECT_TRUE(zarn::desktop::read_permission_file(path("corrupt")).empty());
    // This writes 70 * 1024 = 71680 bytes.
    std::ofstream(path("large")) << std::string(70 * 1024, '\n');
    EXPECT_TRUE(zarn::desktop::read_permission_file(path("large")).empty());
    std::filesystem::create_directory(path("directory"));
    EXPECT_TRUE(zarn::desktop::read_permission_file(path("directory")).empty());
    // This device never reports an end of file, so reading until the end would not return.
    EXPECT_TRUE(zarn::desktop::read_permission_file("/dev/zero").empty());
    // A FIFO with no writer: the read returns at once instead of waiting for one.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until something opens it for writing. The steady
    // clock is used because changes to the system time do not affect it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(zarn::desktop::read_permission_file(path("fifo")).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Answering over a FIFO writes nothing into it and fails.
    EXPECT_FALSE(zarn::desktop::remember_answer(path("fifo"), "https://app.zarn.example", Power::camera,
                                                Answer::allow));
    // A corrupt file is replaced by the new answer alone: nothing of the junk is kept.
    ASSERT_TRUE(zarn::desktop::remember_answer(path("corrupt"), "https://app.zarn.example", Power::camera,
                                               Answer::block));
    // The outer parentheses keep the preprocessor from treating the commas inside the braces as
    // separators between macro arguments.
    EXPECT_EQ(zarn::desktop::read_permission_file(path("corrupt")),
              (RememberedAnswers{{{"https://app.zarn.example", Power::camera}, Answer::block}}));
}

}  // namespace
