#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/channel_queue.hpp"
#include "bridge/reply.hpp"

namespace zarn::bridge {

/// A page-registered callback through which a running command streams values. Copies share
/// one handle; when the last copy is dropped the page receives the end marker
/// {end: true, index: <values sent>}. Usable from any thread.
class Channel {
public:
    Channel(std::uint32_t id, ScriptSink scripts, ChannelDataQueue& queue = ChannelDataQueue::shared());

    void send(const boost::json::value& value) const;

    [[nodiscard]] std::uint32_t id() const noexcept;
    /// Values sent so far.
    [[nodiscard]] std::uint32_t sent() const noexcept;

private:
    struct State;
    void send_payload(ChannelPayload&& payload) const;
    std::shared_ptr<State> m_state;
};

}  // namespace zarn::bridge
