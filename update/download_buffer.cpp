#include "update/download_buffer.hpp"

#include <sys/mman.h>

namespace zarn::update {
namespace {

// Announced sizes up to this are reserved at once; a larger claim is not trusted with memory
// up front and the buffer grows as the bytes come.
constexpr std::uint64_t k_reserve_limit = std::uint64_t{4} << 30;
// Below this the helper thread costs more than it saves.
constexpr std::uint64_t k_background_minimum = std::uint64_t{4} << 20;
// The helper is woken after this many new bytes, not for every chunk.
constexpr std::size_t k_wake_step = std::size_t{1} << 20;

// Large buffers are faulted in 2 MiB at a time where the kernel offers huge pages on request:
// for a 256 MiB package that is 128 faults instead of 65536.
void advise_huge_pages(std::vector<std::uint8_t>& buffer) {
    constexpr std::uintptr_t k_huge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end = start + buffer.capacity();
    const std::uintptr_t aligned_start = (start + k_huge - 1) & ~(k_huge - 1);
    const std::uintptr_t aligned_end = end & ~(k_huge - 1);
    if (aligned_end > aligned_start) {
        // Advice only: a kernel without huge pages says no and nothing changes.
        (void)::madvise(reinterpret_cast<void*>(aligned_start), aligned_end - aligned_start, MADV_HUGEPAGE);
    }
}

}  // namespace

DownloadBuffer::DownloadBuffer(Hashing hashing, std::optional<std::uint64_t> announced_size) {
    if (hashing == Hashing::on) {
        m_hasher.emplace();
    }
    if (announced_size && *announced_size <= k_reserve_limit) {
        m_bytes.reserve(static_cast<std::size_t>(*announced_size));
        advise_huge_pages(m_bytes);
        if (m_hasher && *announced_size >= k_background_minimum) {
            m_helper = std::thread([this] { hash_in_background(); });
        }
    }
}

DownloadBuffer::~DownloadBuffer() {
    stop_background();
}

void DownloadBuffer::append(std::span<const std::uint8_t> chunk) {
    if (m_helper.joinable() && m_bytes.size() + chunk.size() > m_bytes.capacity()) {
        // More than announced: the buffer is about to move, so the helper hands over first.
        stop_background();
    }
    const std::size_t start = m_bytes.size();
    m_bytes.insert(m_bytes.end(), chunk.begin(), chunk.end());
    if (m_helper.joinable()) {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            m_published = m_bytes.size();
            if (m_published - m_notified >= k_wake_step) {
                m_notified = m_published;
                wake = true;
            }
        }
        if (wake) {
            m_wake.notify_one();
        }
    } else if (m_hasher) {
        m_hasher->update(std::span(m_bytes).subspan(start));
    }
}

DownloadBuffer::Contents DownloadBuffer::finish() {
    stop_background();
    Contents contents;
    if (m_hasher) {
        contents.hash = m_hasher->finish();
        m_hasher.reset();
    }
    contents.bytes = std::move(m_bytes);
    return contents;
}

void DownloadBuffer::hash_in_background() {
    // Reads only bytes below m_published, which the intake wrote before publishing them, and
    // the buffer does not move while this thread runs.
    const std::uint8_t* data = m_bytes.data();
    std::size_t hashed = 0;
    while (true) {
        std::size_t upto = 0;
        bool closing = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_published > hashed || m_closing; });
            upto = m_published;
            closing = m_closing;
        }
        if (upto > hashed) {
            m_hasher->update(std::span(data + hashed, upto - hashed));
            hashed = upto;
        } else if (closing) {
            return;
        }
    }
}

void DownloadBuffer::stop_background() {
    if (!m_helper.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_helper.join();  // it hashes everything published before it returns
}

}  // namespace zarn::update
