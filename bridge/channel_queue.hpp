#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "bridge/request.hpp"

namespace zarn::bridge {

/// A channel value: JSON text or raw bytes.
using ChannelPayload = std::variant<std::string, Bytes>;

/// Channel values waiting for the page to fetch them, by data id. Ids come from one counter
/// that starts at 0 and wraps at 2^32. Safe from any thread.
class ChannelDataQueue {
public:
    /// The process-wide queue.
    [[nodiscard]] static ChannelDataQueue& shared();

    /// Parks `payload` under the next data id and returns that id.
    [[nodiscard]] std::uint32_t push(ChannelPayload payload);

    /// Removes and returns the payload under `id`, if there is one.
    [[nodiscard]] std::optional<ChannelPayload> take(std::uint32_t id);

    /// Number of payloads waiting.
    [[nodiscard]] std::size_t size() const;

    ChannelDataQueue() = default;
    explicit ChannelDataQueue(std::uint32_t first_id) noexcept : m_next(first_id) {}

private:
    std::atomic<std::uint32_t> m_next{0};
    mutable std::mutex m_lock;
    std::unordered_map<std::uint32_t, ChannelPayload> m_entries;
};

}  // namespace zarn::bridge
