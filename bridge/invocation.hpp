#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/args.hpp"
#include "bridge/channel.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "config/access_rules.hpp"

struct _WebKitWebView;

namespace zarn::bridge {

class AccessAuthority;

/// The page that made a request.
struct Caller {
    std::string window_label;
    std::string webview_label;
    /// The calling web view. Valid on the main thread while the handler runs synchronously;
    /// a handler that keeps it must take its own reference.
    _WebKitWebView* web_view = nullptr;
    /// Evaluates script in the calling page (any thread).
    ScriptSink scripts;
};

/// Everything a handler receives: the request, its reply handle, the caller, the grants
/// that permitted the call and the authority (for scopes). Movable, so a handler can carry it
/// to the task pool and answer from there.
struct Invocation {
    Request request;
    Reply reply;
    Caller caller;
    std::string handler;  ///< operation name of a service command, or the shell command's name
    std::vector<config::Grant> grants;
    const AccessAuthority* authority = nullptr;

    /// The argument reader over the request body.
    [[nodiscard]] ArgumentReader args() const noexcept { return ArgumentReader(handler, request.body); }

    /// A channel argument as a live channel handle.
    [[nodiscard]] Result<Channel> channel(std::string_view key) const;

    /// Answers with the handler's outcome: the JSON value, or the error text as a JSON string.
    void finish(Result<boost::json::value> outcome) const;
};

/// Runs `work` on the shared task pool with the invocation moved there; the handler answers
/// through `invocation.reply` when it is done. If `work` throws before it answered, the page
/// gets the pool's error text instead.
void run_on_pool(Invocation&& invocation, std::move_only_function<void(Invocation&)> work);

}  // namespace zarn::bridge
