/*
 * Feeds a known byte pattern to the buffer in chunks and checks that finish() returns the same
 * bytes, plus a matching hash when hashing is on. The announced size varies from absent to absurd,
 * because it must not affect the result. The expected hash comes from one direct pass over the
 * whole input, so chunking cannot influence it.
 */
#include "update/download_buffer.hpp"

#include <gtest/gtest.h>

#include "tests/update/files_support.hpp"

namespace {

using zarn::update::DownloadBuffer;

zarn::update::PackageHash direct_hash(std::span<const std::uint8_t> bytes) {
    zarn::update::PackageHasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

TEST(DownloadBuffer, KeepsEveryByteAndHashesThemWhateverWasAnnounced) {
    const auto bytes = zarn::test::pattern_bytes((6 << 20) + 12345, 11);
    struct Case {
        const char* name;
        DownloadBuffer::Hashing hashing;
        std::optional<std::uint64_t> announced;
        std::size_t chunk;
    };
    // The body is 6 MiB + 12345 bytes, so it overruns the 5 MiB announcement and falls short of
    // the 8 MiB one. Reserving 2^60 bytes as announced could not succeed.
    const std::vector<Case> cases = {
        {"exact size, helper thread", DownloadBuffer::Hashing::on, bytes.size(), 16384},
        {"odd chunks", DownloadBuffer::Hashing::on, bytes.size(), 777},
        {"more than announced", DownloadBuffer::Hashing::on, std::uint64_t{5} << 20, 65536},
        {"less than announced", DownloadBuffer::Hashing::on, std::uint64_t{8} << 20, 65536},
        {"nothing announced", DownloadBuffer::Hashing::on, std::nullopt, 65536},
        {"small announcement", DownloadBuffer::Hashing::on, std::uint64_t{1000}, 65536},
        {"absurd announcement", DownloadBuffer::Hashing::on, std::uint64_t{1} << 60, 65536},
        {"no hashing", DownloadBuffer::Hashing::off, bytes.size(), 65536},
    };
    const auto expected_hash = direct_hash(bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadBuffer buffer(c.hashing, c.announced);
        for (std::size_t at = 0; at < bytes.size(); at += c.chunk) {
            // The minimum trims the last piece: chunks of 65536 give 96 full ones and a final
            // 12345 bytes.
            buffer.append(std::span(bytes).subspan(at, std::min(c.chunk, bytes.size() - at)));
        }
        const auto contents = buffer.finish();
        EXPECT_EQ(contents.bytes, bytes);
        if (c.hashing == DownloadBuffer::Hashing::on) {
            // ASSERT ends the test here, before an empty optional would be dereferenced.
            ASSERT_TRUE(contents.hash.has_value());
            EXPECT_EQ(*contents.hash, expected_hash);
        } else {
            EXPECT_FALSE(contents.hash.has_value());
        }
    }
}

TEST(DownloadBuffer, EmptyBodyHashesToTheEmptyHash) {
    // Announces 8 MiB but appends nothing, so any space set aside must not show up as content.
    DownloadBuffer buffer(DownloadBuffer::Hashing::on, std::uint64_t{8} << 20);
    const auto contents = buffer.finish();
    EXPECT_TRUE(contents.bytes.empty());
    ASSERT_TRUE(contents.hash.has_value());
    EXPECT_EQ(*contents.hash, direct_hash({}));
}

}  // namespace
