// The release rules an offered update passes before it is offered: the version its signature's
// trusted comment names, the staged rollout's percentage and bucket, and the installation
// identifier file the bucket is drawn from.
#include "update/release_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <random>
#include <set>

#include "base/base64.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/update/files_support.hpp"
#include "update/installation_id.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = zarn::update;

zarn::SemVer version(std::string_view text) {
    auto parsed = zarn::parse_semver(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(zarn::SemVer{});
}

TEST(SignedVersion, TrustedCommentsTable) {
    struct Case {
        const char* comment;
        const char* offered;
        bool accepted;
        const char* text;  // the refusal, in full
    };
    const std::vector<Case> cases = {
        // What the release tool writes, and the same with the version elsewhere.
        {"timestamp:1797815387\tfile:Zarn-0.3.0-x86_64.AppImage\tversion:0.3.0\thashed", "0.3.0", true, ""},
        {"version:0.3.0\ttimestamp:1", "0.3.0", true, ""},
        {"timestamp:1 file:Zarn.AppImage version:0.3.0", "0.3.0", true, ""},
        // No version named: packages signed by other tools, accepted as before.
        {"timestamp:1797815387\tfile:Zarn-0.3.0-x86_64.AppImage\thashed", "0.3.0", true, ""},
        {"test package", "0.3.0", true, ""},
        {"", "0.3.0", true, ""},
        {"subversion:0.2.7\tfile:version:0.2.7.AppImage", "0.3.0", true, ""},
        // A leading "v" is removed as the feed reader removes it.
        {"version:v0.3.0", "0.3.0", true, ""},
        {"version:vv0.3.0\tfile:x", "0.3.0", true, ""},
        // Build metadata counts, as the feed reader's comparison counts it.
        {"version:0.3.0+5", "0.3.0+5", true, ""},
        {"version:0.3.0-rc.1", "0.3.0-rc.1", true, ""},
        {"version:0.3.0", "0.3.0+5", false,
         "The update's signature is for version 0.3.0, but the feed offers version 0.3.0+5"},
        {"version:0.3.0+5", "0.3.0", false,
         "The update's signature is for version 0.3.0+5, but the feed offers version 0.3.0"},
        {"version:0.3.0-rc.1", "0.3.0", false,
         "The update's signature is for version 0.3.0-rc.1, but the feed offers version 0.3.0"},
        // The relabelled rollback.
        {"timestamp:1\tfile:Zarn-0.2.7-x86_64.AppImage\tversion:0.2.7\thashed", "0.3.0", false,
         "The update's signature is for version 0.2.7, but the feed offers version 0.3.0"},
        // Malformed versions and contradictions are refused, never read as "no version".
        {"version:", "0.3.0", false,
         "The update's signature names the version ``, which is not a semantic version"},
        {"version:0.3", "0.3.0", false,
         "The update's signature names the version `0.3`, which is not a semantic version"},
        {"version:0.3.0\x01", "0.3.0", false,
         "The update's signature names the version `0.3.0\x01`, which is not a semantic version"},
        {"version:0.3.0\tversion:0.2.7", "0.3.0", false,
         "The update's signature names two versions, 0.3.0 and 0.2.7"},
        {"version:0.3.0 version:v0.3.0", "0.3.0", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        const auto checked = update::check_signed_version(c.comment, version(c.offered));
        EXPECT_EQ(checked.has_value(), c.accepted) << (checked ? "" : checked.error().message);
        if (!c.accepted && !checked) {
            EXPECT_EQ(checked.error().message, c.text);
        }
    }
}

// The check reads the comment through the real signature: signed by minisign with a chosen
// trusted comment, verified with the key before anything is downloaded.
TEST(SignedVersion, ReadFromARealSignatureWithTheUpdaterKey) {
    zarn::test::ScratchDir dir;
    const auto key = zarn::test::make_minisign_key(dir.path(), "main");
    const auto other = zarn::test::make_minisign_key(dir.path(), "other");
    const auto package = dir.path() / "package";
    zarn::test::write_text(package, "old package bytes");
    const auto relabelled =
        zarn::test::sign_file(key, package, zarn::test::SignatureForm::prehashed,
                              "timestamp:1\tfile:Zarn-0.2.7.AppImage\tversion:0.2.7\thashed");
    const auto right =
        zarn::test::sign_file(key, package, zarn::test::SignatureForm::legacy, "version:0.3.0");

    EXPECT_EQ(update::verified_trusted_comment(relabelled, key.public_key_base64).value_or(""),
              "timestamp:1\tfile:Zarn-0.2.7.AppImage\tversion:0.2.7\thashed");
    const auto refused = update::check_signed_offer(relabelled, key.public_key_base64, version("0.3.0"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "The update's signature is for version 0.2.7, but the feed offers version 0.3.0");
    EXPECT_TRUE(update::check_signed_offer(relabelled, key.public_key_base64, version("0.2.7")).has_value());
    EXPECT_TRUE(update::check_signed_offer(right, key.public_key_base64, version("0.3.0")).has_value());

    // A comment that another key signed, or one changed after signing, is not read at all.
    const auto other_key = update::check_signed_offer(relabelled, other.public_key_base64, version("0.2.7"));
    ASSERT_FALSE(other_key.has_value());
    EXPECT_EQ(other_key.error().message,
              "The signature was created with a different key than the one provided");
    const auto decoded = zarn::decode_base64(relabelled).value_or(std::vector<std::uint8_t>{});
    std::string text(decoded.begin(), decoded.end());
    text.replace(text.find("version:0.2.7"), 13, "version:0.3.0");
    const auto forged =
        zarn::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const auto tampered = update::check_signed_offer(forged, key.public_key_base64, version("0.3.0"));
    ASSERT_FALSE(tampered.has_value());
    EXPECT_EQ(tampered.error().message, "The signature verification failed");
}

TEST(Rollout, PercentTable) {
    struct Case {
        const char* feed;
        std::optional<double> percent;
    };
    const std::vector<Case> cases = {
        {R"({"rollout_percent": 0})", 0.0},
        {R"({"rollout_percent": 1})", 1.0},
        {R"({"rollout_percent": 99})", 99.0},
        {R"({"rollout_percent": 100})", 100.0},
        {R"({"rollout_percent": 12.5})", 12.5},
        {R"({"rollout_percent": 100.0})", 100.0},
        {R"({})", std::nullopt},
        {R"({"rollout_percent": null})", std::nullopt},
        {R"({"rollout_percent": -1})", std::nullopt},
        {R"({"rollout_percent": -0.5})", std::nullopt},
        {R"({"rollout_percent": 101})", std::nullopt},
        {R"({"rollout_percent": 100.5})", std::nullopt},
        {R"({"rollout_percent": 1e300})", std::nullopt},
        {R"({"rollout_percent": 18446744073709551615})", std::nullopt},
        {R"({"rollout_percent": "50"})", std::nullopt},
        {R"({"rollout_percent": true})", std::nullopt},
        {R"({"rollout_percent": [50]})", std::nullopt},
        {R"({"rollout_percent": {"value": 50}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        EXPECT_EQ(update::read_rollout_percent(boost::json::parse(c.feed).as_object()), c.percent);
        // The feed reader takes it over; a bad one never fails the read.
        auto document = boost::json::parse(c.feed).as_object();
        document["version"] = "0.3.0";
        document["url"] = "https://example.invalid/p";
        document["signature"] = "c2ln";
        const auto feed = update::read_feed(document);
        ASSERT_TRUE(feed.has_value()) << feed.error().message;
        EXPECT_EQ(feed->rollout_percent, c.percent);
    }
    // Which buckets each percentage lets in.
    const std::vector<std::tuple<std::optional<double>, unsigned, bool>> rows = {
        {0.0, 0, false},   {1.0, 0, true},          {1.0, 1, false},          {99.0, 98, true},
        {99.0, 99, false}, {100.0, 99, true},       {100.0, 0, true},         {12.5, 12, true},
        {12.5, 13, false}, {std::nullopt, 0, true}, {std::nullopt, 99, true},
    };
    for (const auto& [percent, bucket, inside] : rows) {
        EXPECT_EQ(update::in_rollout(percent, bucket), inside) << percent.value_or(-1) << " " << bucket;
    }
}

TEST(Rollout, BucketsAreStablePerVersionAndSpreadEvenly) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const auto first = update::rollout_bucket(id, version("0.3.0"));
    EXPECT_LT(first, 100U);
    EXPECT_EQ(update::rollout_bucket(id, version("0.3.0")), first);
    // The normal form is hashed, so the feed's "v0.3.0" draws the same bucket.
    EXPECT_EQ(update::rollout_bucket(id, *zarn::parse_semver("0.3.0")), first);

    // Each release draws a fresh sample: across versions one identifier lands in many buckets.
    std::set<unsigned> across_versions;
    for (int minor = 0; minor < 50; ++minor) {
        across_versions.insert(update::rollout_bucket(id, version("0." + std::to_string(minor) + ".0")));
    }
    EXPECT_GT(across_versions.size(), 25U);
    EXPECT_NE(update::rollout_bucket(id, version("0.3.0")), update::rollout_bucket(id, version("0.3.0+1")));

    // 5,000 identifiers from a fixed seed: every bucket gets its share (50 on average; a
    // uniform draw stays within 20..90 with overwhelming odds), and a 10 % rollout about 10 %.
    std::mt19937_64 seed(20270103);
    std::array<int, 100> counts{};
    int in_ten_percent = 0;
    constexpr int k_ids = 5000;
    for (int i = 0; i < k_ids; ++i) {
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(seed()),
                      static_cast<unsigned long long>(seed()));
        const auto bucket = update::rollout_bucket(text, version("1.0.0"));
        ASSERT_LT(bucket, 100U);
        ++counts[bucket];
        in_ten_percent += update::in_rollout(10.0, bucket) ? 1 : 0;
    }
    for (std::size_t bucket = 0; bucket < counts.size(); ++bucket) {
        EXPECT_GE(counts[bucket], 20) << "bucket " << bucket;
        EXPECT_LE(counts[bucket], 90) << "bucket " << bucket;
    }
    EXPECT_GT(in_ten_percent, 400);
    EXPECT_LT(in_ten_percent, 600);
}

class InstallationId : public testing::Test {
protected:
    fs::path file() const { return m_dir.path() / "org.example.app" / ".installation-id"; }
    zarn::test::ScratchDir m_dir;
};

TEST_F(InstallationId, MadeOnceAndKeptAloneInItsFile) {
    const auto made = update::installation_id_at(file().string());
    EXPECT_TRUE(update::valid_installation_id(made)) << made;
    EXPECT_EQ(zarn::test::read_text(file()), made + "\n");
    EXPECT_EQ(update::installation_id_at(file().string()), made);
    EXPECT_NE(update::new_installation_id(), update::new_installation_id());
    // Nothing else is left in the directory (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);

    // From the environment: the configuration directory of the application identifier.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    EXPECT_EQ(update::installation_id("org.example.app"), made);
    if (saved != nullptr) {
        ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(InstallationId, ACorruptFileIsMadeAnew) {
    const std::vector<std::string> corrupt = {
        "",
        "0123456789abcdef0123456789abcde",     // one digit short
        "0123456789abcdef0123456789abcdef0",   // one digit long
        "0123456789ABCDEF0123456789ABCDEF",    // not the form we write
        "0123456789abcdef0123456789abcdeg\n",  // not hexadecimal
        "0123456789abcdef0123456789abcdef\n\n",
        std::string(5000, 'a'),
    };
    fs::create_directories(file().parent_path());
    for (const auto& text : corrupt) {
        SCOPED_TRACE(text.substr(0, 40));
        zarn::test::write_text(file(), text);
        const auto made = update::installation_id_at(file().string());
        EXPECT_TRUE(update::valid_installation_id(made));
        EXPECT_EQ(zarn::test::read_text(file()), made + "\n");
    }
    // Our own form, with or without its line feed, is kept.
    zarn::test::write_text(file(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(update::installation_id_at(file().string()), "00112233445566778899aabbccddeeff");
}

TEST_F(InstallationId, ASpecialFileCountsAsAbsentAndIsNotWritten) {
    fs::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opened for reading, a FIFO without a writer would block: the call must come back.
    auto done =
        std::async(std::launch::async, [this] { return update::installation_id_at(file().string()); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked on the FIFO";
    const auto first = done.get();
    EXPECT_TRUE(update::valid_installation_id(first));
    EXPECT_TRUE(fs::is_fifo(file()));
    // Not kept anywhere, so the next call draws another.
    EXPECT_NE(update::installation_id_at(file().string()), first);

    // A link to a FIFO, and a directory at the path, likewise.
    const auto link = m_dir.path() / "link";
    fs::create_symlink(file(), link);
    EXPECT_TRUE(update::valid_installation_id(update::installation_id_at(link.string())));
    EXPECT_TRUE(fs::is_symlink(link) && fs::is_fifo(file()));
    const auto directory = m_dir.path() / "dir-id";
    fs::create_directory(directory);
    EXPECT_TRUE(update::valid_installation_id(update::installation_id_at(directory.string())));
    EXPECT_TRUE(fs::is_directory(directory) && fs::is_empty(directory));
}

TEST_F(InstallationId, AnUnwritablePlaceStillGivesAnIdentifier) {
    // The configuration directory's place is a file: nothing can be made there.
    zarn::test::write_text(m_dir.path() / "org.example.app", "not a directory");
    const auto made = update::installation_id_at(file().string());
    EXPECT_TRUE(update::valid_installation_id(made));
    EXPECT_EQ(zarn::test::read_text(m_dir.path() / "org.example.app"), "not a directory");
}

}  // namespace
