#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/response.hpp"

namespace zarn::bridge {

/// The transport's answer function. Always called on the main thread, at most once.
using ReplySink = std::move_only_function<void(Response)>;

/// Evaluates script in the page that made a request. Callable from any thread: the engine
/// side makes the call on the main thread, and a page that is gone ignores it.
using ScriptSink = std::function<void(std::string script)>;

/// The one-shot handle through which a command answers. Copies share one reply slot, so the
/// request is answered at most once whichever copy answers first. Usable from any thread;
/// the transport's function always runs on the main thread (directly when the answer is
/// given there, otherwise through `platform::post_to_main`).
class Reply {
public:
    Reply(std::string command, std::uint32_t success_id, std::uint32_t error_id, ReplySink sink);

    /// Answers with `response`; false when the request was already answered.
    bool send(Response response) const;

    bool ok(const boost::json::value& value) const;
    bool ok_json(std::string json_text) const;
    bool ok_bytes(Bytes data) const;
    /// Rejects with `message` as a JSON string.
    bool error(std::string_view message) const;

    [[nodiscard]] bool answered() const;
    [[nodiscard]] const std::string& command() const noexcept;
    [[nodiscard]] std::uint32_t success_id() const noexcept;
    [[nodiscard]] std::uint32_t error_id() const noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace zarn::bridge
