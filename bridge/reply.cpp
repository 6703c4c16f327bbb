/*
 * Gives a request one answer slot that all copies of its handle share. The convenience methods
 * build a Response and pass it to `send`, which empties the slot under the lock and then runs the
 * taken function on the main thread. Command name and ids are set only in the constructor, so
 * their getters need no lock.
 */
#include "bridge/reply.hpp"

#include <mutex>
#include <optional>

#include "base/json_util.hpp"
#include "platform/main_thread.hpp"

namespace zarn::bridge {

struct Reply::State {
    std::string command;
    std::uint32_t success_id = 0;
    std::uint32_t error_id = 0;
    mutable std::mutex lock;
    std::optional<ReplySink> sink;

    ~State() {
        // An unanswered sink may own engine objects: release it on the main thread.
        if (sink && !platform::on_main_thread()) {
            platform::post_to_main([dropped = std::move(*sink)]() mutable { (void)dropped; });
        }
    }
};

Reply::Reply(std::string command, std::uint32_t success_id, std::uint32_t error_id, ReplySink sink)
    : m_state(std::make_shared<State>()) {
    m_state->command = std::move(command);
    m_state->success_id = success_id;
    m_state->error_id = error_id;
    m_state->sink.emplace(std::move(sink));
}

bool Reply::send(Response response) const {
    std::optional<ReplySink> sink;
    {
        const std::lock_guard lock(m_state->lock);
        // Swapping with an empty optional claims the slot: of two threads answering together, one
        // gets the sink and the other returns false. The lock ends with this block, so a sink may
        // call `answered` or `send` without deadlock.
        sink.swap(m_state->sink);
    }
    if (!sink) {
        return false;
    }
    if (platform::on_main_thread()) {
        (*sink)(std::move(response));
    } else {
        platform::post_to_main([sink = std::move(*sink), response = std::move(response)]() mutable {
            sink(std::move(response));
        });
    }
    return true;
}

bool Reply::ok(const boost::json::value& value) const {
    return send(Response::json(to_json(value)));
}
bool Reply::ok_json(std::string json_text) const {
    return send(Response::json(std::move(json_text)));
}
bool Reply::ok_bytes(Bytes data) const {
    return send(Response::raw(std::move(data)));
}
bool Reply::error(std::string_view message) const {
    return send(Response::error(message));
}

// Turns true once `send` has claimed the sink, which can be before a posted answer has run.
bool Reply::answered() const {
    const std::lock_guard lock(m_state->lock);
    return !m_state->sink.has_value();
}

const std::string& Reply::command() const noexcept {
    return m_state->command;
}
std::uint32_t Reply::success_id() const noexcept {
    return m_state->success_id;
}
std::uint32_t Reply::error_id() const noexcept {
    return m_state->error_id;
}

}  // namespace zarn::bridge
