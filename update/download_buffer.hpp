#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "update/minisign.hpp"

namespace zarn::update {

/// The package as it arrives: appended chunk by chunk into one buffer in memory and, when
/// asked, hashed with BLAKE2b-512 on the way, so the prehashed signature form needs no second
/// pass over the bytes.
///
/// When the announced size is known the buffer is reserved once and a helper thread hashes
/// what has arrived while the transfer goes on; the buffer never moves while it does. A body
/// longer than announced, or one without an announced size, is hashed on the calling thread.
class DownloadBuffer {
public:
    enum class Hashing { off, on };

    DownloadBuffer(Hashing hashing, std::optional<std::uint64_t> announced_size);
    ~DownloadBuffer();
    DownloadBuffer(const DownloadBuffer&) = delete;
    DownloadBuffer& operator=(const DownloadBuffer&) = delete;

    void append(std::span<const std::uint8_t> chunk);

    /// Ends the intake; the hash is present when hashing was on.
    struct Contents {
        std::vector<std::uint8_t> bytes;
        std::optional<PackageHash> hash;
    };
    [[nodiscard]] Contents finish();

private:
    void hash_in_background();
    void stop_background();

    std::vector<std::uint8_t> m_bytes;
    std::optional<PackageHasher> m_hasher;
    // Shared with the helper thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::size_t m_published = 0;  // bytes the helper may hash
    bool m_closing = false;
    std::size_t m_notified = 0;  // m_published when the helper was last woken
    std::thread m_helper;
};

}  // namespace zarn::update
