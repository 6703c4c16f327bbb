#include "bridge/channel.hpp"

#include <atomic>

#include "base/json_util.hpp"
#include "bridge/encoding.hpp"

namespace zarn::bridge {

struct Channel::State {
    std::uint32_t id = 0;
    ScriptSink scripts;
    ChannelDataQueue* queue = nullptr;
    std::atomic<std::uint32_t> counter{0};

    // After three sends the values carried indexes 0 to 2 and the end marker carries 3.
    ~State() {
        if (scripts) {
            scripts(channel_end_script(id, counter.load(std::memory_order_relaxed)));
        }
    }
};

Channel::Channel(std::uint32_t id, ScriptSink scripts, ChannelDataQueue& queue)
    : m_state(std::make_shared<State>()) {
    m_state->id = id;
    m_state->scripts = std::move(scripts);
    m_state->queue = &queue;
}

void Channel::send_payload(ChannelPayload&& payload) const {
    // The atomic increment gives concurrent senders distinct indexes, but their scripts can reach
    // the sink in another order, so the index is what records the sequence.
    const std::uint32_t index = m_state->counter.fetch_add(1, std::memory_order_relaxed);
    m_state->scripts(channel_value_script(m_state->id, std::move(payload), index, *m_state->queue));
}

void Channel::send(const boost::json::value& value) const {
    send_payload(ChannelPayload(to_json(value)));
}

std::uint32_t Channel::id() const noexcept {
    return m_state->id;
}
std::uint32_t Channel::sent() const noexcept {
    return m_state->counter.load(std::memory_order_relaxed);
}

}  // namespace zarn::bridge
