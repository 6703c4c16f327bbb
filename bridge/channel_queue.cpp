/*
 * Parks channel payloads under numeric ids until they are taken, each at most once. A mutex guards
 * the map, while the ids come from an atomic counter outside the lock.
 */
#include "bridge/channel_queue.hpp"

namespace zarn::bridge {

ChannelDataQueue& ChannelDataQueue::shared() {
    static ChannelDataQueue queue;
    return queue;
}

std::uint32_t ChannelDataQueue::push(ChannelPayload payload) {
    // Unsigned arithmetic wraps at 2^32, which is the counter's defined behaviour.
    const std::uint32_t id = m_next.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(m_lock);
    // If an id recurs after a wrap, the new payload replaces one still parked under it.
    m_entries.insert_or_assign(id, std::move(payload));
    return id;
}

std::optional<ChannelPayload> ChannelDataQueue::take(std::uint32_t id) {
    const std::lock_guard lock(m_lock);
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    ChannelPayload payload = std::move(it->second);
    m_entries.erase(it);
    return payload;
}

std::size_t ChannelDataQueue::size() const {
    const std::lock_guard lock(m_lock);
    return m_entries.size();
}

}  // namespace zarn::bridge
